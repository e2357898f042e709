// The debugger's command language on hostile lines: any command line, on any
// program, in any state, gives a message and leaves a session that can go
// on, with the position inside the text while the run is not over.
//
// The input is split like this:
//   byte 0     the switches: bit 0 -w, bit 1 -s, bit 2 -d, bit 3 -h;
//   the rest   the program text up to the first zero byte; after it the
//              command lines, and after a second zero byte the program's
//              input.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "debugger/commands.h"
#include "debugger/session.h"
#include "fuzz_support.h"

namespace {

using xbf::fuzz::check;

// Each running command stops after at most this many steps: the interrupt
// flag is raised before every line, and polled every few thousand steps.
void runLines(xbf::debug::DebugSession& session, std::string_view lines) {
    std::atomic<bool> interrupt{false};
    std::size_t messages = 0;
    xbf::debug::CommandInterpreter commands(
        session, [&](std::string_view text) { messages += text.size(); }, [](std::string_view) {}, &interrupt);
    // A trace would write a file named by the input.
    commands.allowFiles(false);
    commands.reportStart();
    std::size_t start = 0;
    while (start <= lines.size()) {
        auto end = lines.find('\n', start);
        if (end == std::string_view::npos) end = lines.size();
        const std::string_view line = lines.substr(start, end - start);
        start = end + 1;
        interrupt.store(true);
        const std::size_t before = messages;
        if (!commands.execute(line)) break;
        const bool silent = line.find_first_not_of(" \t\r\n") == std::string_view::npos ||
                            line[line.find_first_not_of(" \t\r\n")] == '#';
        check(silent || messages > before, "every command says something");
        if (session.ending() == xbf::debug::Ending::Running) {
            check(session.position() >= 1 && session.position() <= static_cast<xbf::debug::Position>(session.text().size()),
                  "a running program's position lies in its text");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto programEnd = rest.find('\0');
    const std::string_view program = rest.substr(0, programEnd);
    std::string_view lines = programEnd == std::string_view::npos ? std::string_view{} : rest.substr(programEnd + 1);
    std::string_view input;
    if (const auto linesEnd = lines.find('\0'); linesEnd != std::string_view::npos) {
        input = lines.substr(linesEnd + 1);
        lines = lines.substr(0, linesEnd);
    }
    const xbf::debug::Switches switches{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0};
    xbf::debug::DebugSession session(std::string(program), switches, [](std::string_view) {});
    session.setInput(std::string(input));
    runLines(session, lines);
    return 0;
}
