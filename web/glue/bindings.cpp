// The C functions that the page's worker calls: a whole run of the command
// line on the threaded engine, the machine it left, its dump, and the
// colouring of a program's bytes. The program arrives as the file
// /program.xbf in the module's in-memory file system, so that loading, the
// switch search, the echo and the dump are those of xbf itself.
#include <emscripten/emscripten.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/dump.h"
#include "frontend/run_sequence.h"
#include "interpreter/machine.h"
#include "interpreter/run.h"
#include "interpreter/streams.h"

namespace {

// The session of the last run, kept for the memory view after it ended.
std::unique_ptr<xbf::Session> lastSession = std::make_unique<xbf::Session>();
std::string lastDump;

void outputLost(int) {}  // the page's output device never refuses a byte

}  // namespace

extern "C" {

// Runs "xbf /program.xbf" with the given switches (a space-separated list,
// passed as separate arguments) and the input bytes. Standard output goes
// to file descriptor 1 byte by byte, as to a console, so the page shows it
// as it arrives. Returns the exit status: 0, or 3 after the fatal stop.
EMSCRIPTEN_KEEPALIVE int xbf_run(const char* switches, const char* input, int inputLength) {
    std::vector<std::string> words{"xbf", "/program.xbf"};
    for (std::string_view rest = switches; !rest.empty();) {
        const auto space = rest.find(' ');
        if (space != 0) words.emplace_back(rest.substr(0, space));
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    const std::vector<std::string_view> arguments(words.begin(), words.end());

    auto output = xbf::Output::toDescriptor(1, true, outputLost);
    auto in = xbf::Input::fromBytes(std::string_view(input, static_cast<std::size_t>(inputLength)));
    lastSession = std::make_unique<xbf::Session>();
    const auto ending =
        xbf::runCommandLineWith(arguments, *lastSession, output, in, xbf::Engine::Threaded);
    output.flush();
    return ending == xbf::Ending::Completed ? 0 : xbf::kFatalStatus;
}

EMSCRIPTEN_KEEPALIVE const char* xbf_fatal_message() { return xbf::kFatalMessage.data(); }

// The 65,536 cells of the last run's machine, page 0 first.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* xbf_memory() { return lastSession->machine.memory.data(); }
EMSCRIPTEN_KEEPALIVE int xbf_pointer() { return lastSession->machine.pointer; }
EMSCRIPTEN_KEEPALIVE int xbf_page() { return lastSession->machine.page; }

// The dump of the last run's machine, exactly as -d prints it.
EMSCRIPTEN_KEEPALIVE const char* xbf_dump(int hexadecimal) {
    lastDump = xbf::formatMemoryPage(lastSession->machine, hexadecimal != 0);
    return lastDump.c_str();
}

}  // extern "C"
