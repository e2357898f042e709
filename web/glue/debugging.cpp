// The C functions behind the page's debugger: one stepping session of the
// debugger's core at a time, driven a step or a slice of steps per call so
// that the worker can take the page's messages in between.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "debugger/session.h"
#include "frontend/dump.h"
#include "frontend/loader.h"
#include "interpreter/streams.h"

namespace {

using xbf::debug::DebugSession;
using xbf::debug::StopInfo;

void outputLost(int) {}

// Everything the session writes goes to file descriptor 1, the page's output
// device, as the runs' output does.
xbf::Output output = xbf::Output::toDescriptor(1, true, outputLost);

void toOutput(std::string_view bytes) { output.write(bytes); }

// Before the first start a session on the empty text, already ended, so
// that no call finds none.
std::unique_ptr<DebugSession> session =
    std::make_unique<DebugSession>(xbf::ProgramText{}, xbf::debug::Switches{}, toOutput);
StopInfo lastStop;
std::string lastText;  // the last string handed to the page

// Comment bytes are passed over in single steps, which is dull to watch: a
// step goes on to the next instruction byte, a breakpoint, or the end.
void passComments() {
    const auto& text = session->text();
    while (session->ending() == xbf::debug::Ending::Running) {
        const auto position = session->position();
        const auto byte = static_cast<std::uint8_t>(text[position - 1]);
        if (DebugSession::isInstruction(byte) || session->breakpointAt(position) != 0) return;
        const StopInfo more = session->step(1);
        lastStop.steps += more.steps;
        if (more.reason != xbf::debug::StopReason::StepsDone) {
            lastStop.reason = more.reason;
            return;
        }
    }
}

std::string lastError;  // why the last breakpoint or watch was refused

int added(const xbf::debug::Added& result) {
    lastError = result.error;
    return result.id;
}

const char* handOver(std::string text) {
    lastText = std::move(text);
    return lastText.c_str();
}

}  // namespace

extern "C" {

// Starts a session on /program.xbf, loaded as xbf loads it (up to its first
// zero byte), and the input bytes; switches: bit 0 -w, bit 1 -s, bit 2 -d,
// bit 3 -h. It stands before the first instruction byte. False when the
// file cannot be loaded.
EMSCRIPTEN_KEEPALIVE int xbf_debug_start(const char* input, int inputLength, int switches) {
    auto text = xbf::loadProgram("/program.xbf");
    if (!text) return 0;
    const xbf::debug::Switches chosen{(switches & 1) != 0, (switches & 2) != 0, (switches & 4) != 0,
                                      (switches & 8) != 0};
    session = std::make_unique<DebugSession>(std::move(*text), chosen, toOutput);
    session->setInput(std::string(input, static_cast<std::size_t>(inputLength)));
    lastStop = {};
    passComments();
    output.flush();
    return 1;
}

// One instruction; the reason it stopped, as StopReason's number.
EMSCRIPTEN_KEEPALIVE int xbf_debug_step() {
    lastStop = session->step(1);
    if (lastStop.reason == xbf::debug::StopReason::StepsDone) passComments();
    output.flush();
    return static_cast<int>(lastStop.reason);
}

// Runs until a breakpoint, a watch or the end, but at most maxSteps steps.
EMSCRIPTEN_KEEPALIVE int xbf_debug_continue(double maxSteps) {
    lastStop = session->continueRun(nullptr, static_cast<std::uint64_t>(maxSteps));
    output.flush();
    return static_cast<int>(lastStop.reason);
}

EMSCRIPTEN_KEEPALIVE double xbf_debug_position() { return static_cast<double>(session->position()); }
EMSCRIPTEN_KEEPALIVE int xbf_debug_ending() { return static_cast<int>(session->ending()); }
EMSCRIPTEN_KEEPALIVE double xbf_debug_steps_taken() { return static_cast<double>(session->stepsTaken()); }
EMSCRIPTEN_KEEPALIVE double xbf_debug_last_steps() { return static_cast<double>(lastStop.steps); }
EMSCRIPTEN_KEEPALIVE int xbf_debug_last_breakpoint() { return lastStop.breakpoint; }
EMSCRIPTEN_KEEPALIVE int xbf_debug_hit_count() { return static_cast<int>(lastStop.watchHits.size()); }
// Field 0 the watch's id, 1 the old value, 2 the new one.
EMSCRIPTEN_KEEPALIVE int xbf_debug_hit(int index, int field) {
    const auto& hit = lastStop.watchHits.at(static_cast<std::size_t>(index));
    return field == 0 ? hit.id : field == 1 ? hit.oldValue : hit.newValue;
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* xbf_debug_memory() { return session->machine().memory.data(); }
EMSCRIPTEN_KEEPALIVE int xbf_debug_pointer() { return session->machine().pointer; }
EMSCRIPTEN_KEEPALIVE int xbf_debug_page() { return session->machine().page; }
EMSCRIPTEN_KEEPALIVE const char* xbf_debug_dump(int hexadecimal) {
    return handOver(xbf::formatMemoryPage(session->machine(), hexadecimal != 0));
}

// Breakpoints and watches: the id, or 0 with the reason in xbf_debug_error.
EMSCRIPTEN_KEEPALIVE int xbf_debug_break_at(double position) {
    return added(session->breakAt(static_cast<xbf::debug::Position>(position)));
}
EMSCRIPTEN_KEEPALIVE int xbf_debug_watch_cell(int index) {
    return added(session->watchCell(static_cast<std::size_t>(index)));
}
EMSCRIPTEN_KEEPALIVE int xbf_debug_watch_page() { return added(session->watchPage()); }
EMSCRIPTEN_KEEPALIVE int xbf_debug_watch_pointer(int value) {
    return added(session->watchPointer(static_cast<std::uint8_t>(value)));
}
EMSCRIPTEN_KEEPALIVE int xbf_debug_remove(int id) { return session->remove(id) ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE const char* xbf_debug_error() { return lastError.c_str(); }

}  // extern "C"
