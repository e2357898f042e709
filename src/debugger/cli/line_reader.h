// Reading debugger commands from the terminal: with line editing and
// history through libedit where the build has it, plain lines otherwise.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace xbf::debug {

class LineReader {
public:
    virtual ~LineReader() = default;
    // The next line without its line break, after showing the prompt;
    // nothing at the end of the input (Ctrl-D). Ctrl-C (the interrupt flag
    // raised) drops the line being typed and asks again.
    virtual std::optional<std::string> read() = 0;

    // Reads from the controlling terminal, or nothing when there is none.
    static std::unique_ptr<LineReader> openTerminal(const std::string& prompt, std::atomic<bool>& interrupt);

    // Whether this build edits lines (libedit) or reads them plainly.
    static bool editsLines();
};

}  // namespace xbf::debug
