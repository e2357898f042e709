// Parsing and running the debugger's commands.
#include "debugger/commands.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "debugger/arguments.h"
#include "debugger/format.h"
#include "frontend/dump.h"

namespace xbf::debug {

namespace {

constexpr std::uint64_t kDefaultTraceSteps = 100'000;
constexpr std::uint64_t kMaxTraceSteps = 100'000'000;
// Positions a breakpoint lists when it is set; the rest are counted.
constexpr std::size_t kPositionsListed = 10;

std::string positionList(const std::vector<Position>& positions) {
    std::string out;
    for (std::size_t i = 0; i < positions.size() && i < kPositionsListed; ++i) {
        out += (i == 0 ? "" : ", ") + std::to_string(positions[i]);
    }
    if (positions.size() > kPositionsListed) {
        out += " and " + std::to_string(positions.size() - kPositionsListed) + " more";
    }
    return out;
}

std::string plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string describeBreakpoint(const Breakpoint& b) {
    switch (b.kind) {
        case Breakpoint::Kind::Position: return "break at " + std::to_string(b.positions.front());
        case Breakpoint::Kind::Text:
            return "break on /" + escapeBytes(b.bytes, "/") + "/ at " + positionList(b.positions);
        case Breakpoint::Kind::Instruction:
            return "break on every " + quotedByte(static_cast<std::uint8_t>(b.bytes[0])) + " at " +
                   positionList(b.positions);
    }
    return {};
}

std::string describeWatch(const Watch& w) {
    switch (w.kind) {
        case Watch::Kind::Cell: return "watch cell " + cellAddress(w.cell);
        case Watch::Kind::Page: return "watch page";
        case Watch::Kind::Pointer: return "watch pointer " + std::to_string(w.value);
    }
    return {};
}

// Escaped output, broken into lines after each line break it shows.
std::string escapedLines(std::string_view bytes) {
    std::string out;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const auto end = bytes.find('\n', start);
        const auto piece = bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end + 1 - start);
        out += escapeBytes(piece) + "\n";
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

struct CommandInterpreter::Command {
    std::string_view name;
    std::string_view shortName;
    void (CommandInterpreter::*run)(std::string_view);
};

CommandInterpreter::CommandInterpreter(DebugSession& session, Sink messages, Sink programOutput,
                                       std::atomic<bool>* interrupt)
    : session_(session),
      messages_(std::move(messages)),
      programOutput_(std::move(programOutput)),
      interrupt_(interrupt) {}

CommandInterpreter::~CommandInterpreter() { session_.stopTrace(); }

void CommandInterpreter::say(const std::string& text) { messages_(text + "\n"); }

bool CommandInterpreter::takesNothing(std::string_view name, std::string_view args) {
    if (args.empty()) return true;
    say(std::string(name) + ": takes no argument.");
    return false;
}



std::string_view CommandInterpreter::helpText() {
    return "Commands, with their short forms:\n"
           "  step [N]            s   run N steps (1 when not given)\n"
           "  next                n   on a bracket, run until the position leaves its loop; else one step\n"
           "  continue            c   run until a breakpoint, a watch, the end or Ctrl-C\n"
           "  finish              f   run until the innermost loop around the position exits\n"
           "  run                 r   start again from position 1 and continue\n"
           "  restart             re  start again from position 1 and stop there\n"
           "  break POS           b   stop before the byte at POS\n"
           "  break /TEXT/            stop at each place the text holds TEXT (\\\\ \\/ \\n \\r \\t \\xHH)\n"
           "  break OP                stop before every instruction OP, as in: break $\n"
           "  delete [ID]         d   delete a breakpoint or watch, or all of them\n"
           "  info breaks         i   list the breakpoints and watches\n"
           "  watch PAGE:CELL     wa  stop when the cell changes\n"
           "  watch page              stop when the page register changes\n"
           "  watch pointer N         stop when the pointer becomes N\n"
           "  where               w   the position, the text around it, the next step, the registers\n"
           "  print [PAGE] [hex]  p   a page as the dump shows it (the current page when not given)\n"
           "  print PAGE:CELL[..CELL] the values of cells\n"
           "  set PAGE:CELL VALUE se  change a cell\n"
           "  set pointer N           change the pointer\n"
           "  set page N              change the page\n"
           "  output              o   what the program has written so far\n"
           "  input               in  what remains of the input\n"
           "  trace [N] FILE      t   write the next N steps (100000 when not given) to FILE, one line each\n"
           "  trace off               stop writing the trace\n"
           "  help                h   this list\n"
           "  quit                q   leave the debugger\n"
           "Numbers are decimal, or hexadecimal after 0x. Positions count from 1.\n";
}

bool CommandInterpreter::execute(std::string_view line) {
    static const Command commands[] = {
        {"step", "s", &CommandInterpreter::cmdStep},         {"next", "n", &CommandInterpreter::cmdNext},
        {"continue", "c", &CommandInterpreter::cmdContinue}, {"finish", "f", &CommandInterpreter::cmdFinish},
        {"run", "r", &CommandInterpreter::cmdRun},           {"restart", "re", &CommandInterpreter::cmdRestart},
        {"break", "b", &CommandInterpreter::cmdBreak},       {"delete", "d", &CommandInterpreter::cmdDelete},
        {"info", "i", &CommandInterpreter::cmdInfo},         {"watch", "wa", &CommandInterpreter::cmdWatch},
        {"where", "w", &CommandInterpreter::cmdWhere},       {"print", "p", &CommandInterpreter::cmdPrint},
        {"set", "se", &CommandInterpreter::cmdSet},          {"output", "o", &CommandInterpreter::cmdOutput},
        {"input", "in", &CommandInterpreter::cmdInput},      {"trace", "t", &CommandInterpreter::cmdTrace},
        {"help", "h", &CommandInterpreter::cmdHelp},
    };
    const auto [word, args] = splitWord(line);
    if (word.empty() || word.front() == '#') return true;
    if (word == "quit" || word == "q") return false;
    for (const Command& c : commands) {
        if (word == c.name || word == c.shortName) {
            // A command that asks for more memory than there is (a
            // breakpoint on every byte of a huge text) fails alone; the
            // session and what it held before go on.
            try {
                (this->*c.run)(args);
            } catch (const std::bad_alloc&) {
                say(std::string(c.name) + ": not enough memory for that.");
            } catch (const std::length_error&) {
                say(std::string(c.name) + ": not enough memory for that.");
            }
            return true;
        }
    }
    say("Unknown command \"" + escapeBytes(word) + "\"; \"help\" lists the commands.");
    return true;
}

void CommandInterpreter::finishTrace(const char* how) {
    if (!traceFile_) return;
    traceFile_->flush();
    const bool ok = static_cast<bool>(*traceFile_);
    traceFile_.reset();
    say(std::string(how) + plural(traceWritten_, "step", "steps") + " written to " + escapeBytes(traceName_) +
        (ok ? "." : ", but writing the file failed."));
}

void CommandInterpreter::afterRun() {
    if (traceFile_ && !session_.tracing()) finishTrace("Trace complete: ");
}

void CommandInterpreter::reportStop(const StopInfo& info) {
    for (const WatchHit& hit : info.watchHits) {
        const auto w = std::find_if(session_.watches().begin(), session_.watches().end(),
                                    [&](const Watch& x) { return x.id == hit.id; });
        std::string what = "Watch " + std::to_string(hit.id) + ": ";
        switch (w->kind) {
            case Watch::Kind::Cell: what += "cell " + cellAddress(w->cell) + " changed"; break;
            case Watch::Kind::Page: what += "page changed"; break;
            case Watch::Kind::Pointer:
                say(what + "pointer became " + std::to_string(hit.newValue) + " (was " + std::to_string(hit.oldValue) +
                    ").");
                continue;
        }
        say(what + " from " + std::to_string(hit.oldValue) + " to " + std::to_string(hit.newValue) + ".");
    }
    afterRun();
    switch (info.reason) {
        case StopReason::NotRunning:
            say("The program is not running: it has ended. \"run\" or \"restart\" starts it again.");
            return;
        case StopReason::Ended:
            say(describeEnding(session_));
            if (session_.ending() == Ending::Completed && session_.switches().dump) {
                programOutput_(formatMemoryPage(session_.machine(), session_.switches().hexadecimal));
            }
            return;
        case StopReason::Breakpoint: say("Breakpoint " + std::to_string(info.breakpoint) + "."); break;
        case StopReason::Interrupted:
            say("Interrupted after " + plural(info.steps, "step", "steps") + ".");
            break;
        case StopReason::StepsDone:
        case StopReason::Watch:
        case StopReason::LeftRange: break;
    }
    say(locationLine(session_));
}

void CommandInterpreter::cmdStep(std::string_view args) {
    std::uint64_t count = 1;
    if (!args.empty()) {
        const auto n = parseNumber(args);
        if (!n || *n == 0) {
            say("step: N is a number of steps from 1 up, not \"" + escapeBytes(args) + "\".");
            return;
        }
        count = *n;
    }
    reportStop(session_.step(count, interrupt_));
}

void CommandInterpreter::cmdNext(std::string_view args) {
    if (!takesNothing("next", args)) return;
    reportStop(session_.next(interrupt_));
}

void CommandInterpreter::cmdContinue(std::string_view args) {
    if (!takesNothing("continue", args)) return;
    reportStop(session_.continueRun(interrupt_));
}

void CommandInterpreter::cmdFinish(std::string_view args) {
    if (!takesNothing("finish", args)) return;
    const auto info = session_.finish(interrupt_);
    if (!info) {
        say("finish: the position is in no loop.");
        return;
    }
    reportStop(*info);
}

void CommandInterpreter::cmdRun(std::string_view args) {
    if (!takesNothing("run", args)) return;
    say("Starting again from position 1.");
    session_.restart();
    // A breakpoint on position 1 stops the run before its first step.
    if (session_.ending() == Ending::Running) {
        if (const int id = session_.breakpointAt(session_.position()); id != 0) {
            StopInfo info;
            info.reason = StopReason::Breakpoint;
            info.breakpoint = id;
            reportStop(info);
            return;
        }
    }
    reportStop(session_.continueRun(interrupt_));
}

void CommandInterpreter::cmdRestart(std::string_view args) {
    if (!takesNothing("restart", args)) return;
    say("Starting again from position 1.");
    session_.restart();
    reportStart();
}

void CommandInterpreter::reportStart() {
    if (session_.ending() == Ending::Running) {
        say(locationLine(session_));
        return;
    }
    StopInfo ended;
    ended.reason = StopReason::Ended;
    reportStop(ended);
}

void CommandInterpreter::cmdBreak(std::string_view args) {
    if (args.empty()) {
        say("break: give a position, a /TEXT/ or an instruction character.");
        return;
    }
    Added added;
    std::string what;
    if (args.front() == '/') {
        std::string error;
        const auto bytes = parseSlashed(args, error);
        if (!bytes) {
            say("break: " + error + ".");
            return;
        }
        added = session_.breakOnText(*bytes);
        what = "/" + escapeBytes(*bytes, "/") + "/";
        if (added.id == 0) added.error = "the program text holds no " + what;
    } else if (args.size() == 1 && DebugSession::isInstruction(static_cast<std::uint8_t>(args[0]))) {
        added = session_.breakOnInstruction(static_cast<std::uint8_t>(args[0]));
        what = "every " + quotedByte(static_cast<std::uint8_t>(args[0]));
        if (added.id == 0) added.error = "the program text holds no " + quotedByte(static_cast<std::uint8_t>(args[0]));
    } else if (const auto position = parseNumber(args)) {
        added = session_.breakAt(static_cast<Position>(std::min<std::uint64_t>(*position, INT64_MAX)));
    } else {
        say("break: \"" + escapeBytes(args) +
            "\" is neither a position, nor a /TEXT/, nor one of the instructions ><+-.,=@\\$/*|&^~[]\"(.");
        return;
    }
    if (added.id == 0) {
        say("break: " + added.error + ".");
        return;
    }
    const Breakpoint& b = session_.breakpoints().back();
    if (b.kind == Breakpoint::Kind::Position) {
        say("Breakpoint " + std::to_string(b.id) + " at " + std::to_string(b.positions.front()) + ".");
    } else {
        say("Breakpoint " + std::to_string(b.id) + " on " + what + " at " +
            plural(b.positions.size(), "position", "positions") + ": " + positionList(b.positions) + ".");
    }
}

void CommandInterpreter::cmdDelete(std::string_view args) {
    if (args.empty()) {
        session_.removeAll();
        say("Deleted every breakpoint and watch.");
        return;
    }
    const auto id = parseNumber(args);
    if (!id || *id > INT32_MAX || !session_.remove(static_cast<int>(*id))) {
        say("delete: no breakpoint or watch " + escapeBytes(args) + ".");
        return;
    }
    say("Deleted " + std::to_string(*id) + ".");
}

void CommandInterpreter::cmdInfo(std::string_view args) {
    if (args != "breaks" && args != "b" && args != "watches" && !args.empty()) {
        say("info: \"info breaks\" lists the breakpoints and watches.");
        return;
    }
    std::vector<std::pair<int, std::string>> lines;
    for (const Breakpoint& b : session_.breakpoints()) lines.emplace_back(b.id, describeBreakpoint(b));
    for (const Watch& w : session_.watches()) lines.emplace_back(w.id, describeWatch(w));
    if (lines.empty()) {
        say("No breakpoints or watches.");
        return;
    }
    std::sort(lines.begin(), lines.end());
    for (const auto& [id, text] : lines) say(std::to_string(id) + "  " + text);
}

void CommandInterpreter::cmdWatch(std::string_view args) {
    const auto [word, rest] = splitWord(args);
    Added added;
    std::string what;
    const Machine& m = session_.machine();
    if (word == "page" && rest.empty()) {
        added = session_.watchPage();
        what = "page (now " + std::to_string(m.page) + ")";
    } else if (word == "pointer") {
        const auto value = parseByte(rest);
        if (!value) {
            say("watch: \"watch pointer N\" takes a value N from 0 to 255.");
            return;
        }
        added = session_.watchPointer(*value);
        what = "pointer becoming " + std::to_string(*value) + " (now " + std::to_string(m.pointer) + ")";
    } else if (const auto cell = rest.empty() ? parseCell(word) : std::nullopt) {
        added = session_.watchCell(*cell);
        what = "cell " + cellAddress(*cell) + " (now " + std::to_string(m.memory[*cell]) + ")";
    } else {
        say("watch: give PAGE:CELL, \"page\" or \"pointer N\", each number from 0 to 255.");
        return;
    }
    say("Watch " + std::to_string(added.id) + ": " + what + ".");
}

void CommandInterpreter::cmdWhere(std::string_view args) {
    if (!takesNothing("where", args)) return;
    messages_(describeWhere(session_));
}

void CommandInterpreter::cmdPrint(std::string_view args) {
    const Machine& m = session_.machine();
    bool hex = session_.switches().hexadecimal;
    auto [word, rest] = splitWord(args);
    if (word.find(':') != std::string_view::npos && rest.empty()) {
        const auto dots = word.find("..");
        const auto first = parseCell(word.substr(0, dots));
        std::optional<std::size_t> last = first;
        if (first && dots != std::string_view::npos) {
            const auto end = parseByte(word.substr(dots + 2));
            last = end ? std::optional<std::size_t>(*first / kPageSize * kPageSize + *end) : std::nullopt;
        }
        if (!first || !last || *last < *first) {
            say("print: give PAGE:CELL or PAGE:CELL..CELL, the last cell not before the first, each from 0 to 255.");
            return;
        }
        if (*first == *last) {
            const std::uint8_t v = m.memory[*first];
            char hexText[8];
            std::snprintf(hexText, sizeof hexText, "x%02X", v);
            say(cellAddress(*first) + " = " + std::to_string(v) + " (" + hexText + ", " + quotedByte(v) + ")");
            return;
        }
        for (std::size_t row = *first; row <= *last; row += 16) {
            char address[16];
            std::snprintf(address, sizeof address, "%7s:", cellAddress(row).c_str());
            std::string line = address;
            for (std::size_t i = row; i <= *last && i < row + 16; ++i) {
                char cell[8];
                std::snprintf(cell, sizeof cell, hex ? " x%02X" : " %03d", m.memory[i]);
                line += cell;
            }
            say(line);
        }
        return;
    }
    std::uint8_t page = m.page;
    if (!word.empty() && word != "hex" && word != "dec") {
        const auto p = parseByte(word);
        if (!p) {
            say("print: \"" + escapeBytes(word) + "\" is no page from 0 to 255, nor PAGE:CELL.");
            return;
        }
        page = *p;
        std::tie(word, rest) = splitWord(rest);
    }
    if (word == "hex" || word == "dec") {
        hex = word == "hex";
        std::tie(word, rest) = splitWord(rest);
    }
    if (!word.empty()) {
        say("print: unexpected \"" + escapeBytes(word) + "\"; the form is print [PAGE] [hex|dec].");
        return;
    }
    messages_(formatPage(m, page, hex));
}

void CommandInterpreter::cmdSet(std::string_view args) {
    const auto [target, rest] = splitWord(args);
    const auto [valueText, extra] = splitWord(rest);
    const auto value = parseByte(valueText);
    if (target.empty() || !value || !extra.empty()) {
        say("set: the forms are set PAGE:CELL VALUE, set pointer N and set page N, each number from 0 to 255.");
        return;
    }
    const Machine& m = session_.machine();
    if (target == "pointer") {
        const int was = m.pointer;
        session_.setPointer(*value);
        say("Pointer " + std::to_string(*value) + " (was " + std::to_string(was) + ").");
    } else if (target == "page") {
        const int was = m.page;
        session_.setPage(*value);
        say("Page " + std::to_string(*value) + " (was " + std::to_string(was) + ").");
    } else if (const auto cell = parseCell(target)) {
        const int was = m.memory[*cell];
        session_.setCell(*cell, *value);
        say("Cell " + cellAddress(*cell) + " = " + std::to_string(*value) + " (was " + std::to_string(was) + ").");
    } else {
        say("set: \"" + escapeBytes(target) + "\" is none of PAGE:CELL, pointer and page.");
    }
}

void CommandInterpreter::cmdOutput(std::string_view args) {
    if (!takesNothing("output", args)) return;
    const std::uint64_t total = session_.outputSize();
    const std::string& kept = session_.output();
    if (total == 0) {
        say("Output: nothing yet.");
        return;
    }
    if (kept.size() < total) {
        say("Output: " + plural(total, "byte", "bytes") + ", the last " + std::to_string(kept.size()) + " shown:");
    } else {
        say("Output: " + plural(total, "byte", "bytes") + ":");
    }
    messages_(escapedLines(kept));
}

void CommandInterpreter::cmdInput(std::string_view args) {
    if (!takesNothing("input", args)) return;
    const auto remaining = session_.inputRemaining();
    if (!remaining) {
        say("Input: standard input, " + plural(session_.inputRead(), "byte", "bytes") + " read so far.");
        return;
    }
    const std::uint64_t total = session_.inputRead() + remaining->size();
    std::string line = "Input: " + std::to_string(session_.inputRead()) + " of " + plural(total, "byte", "bytes") +
                       " read; ";
    if (remaining->empty()) {
        say(line + "nothing remains.");
        return;
    }
    say(line + plural(remaining->size(), "byte remains:", "bytes remain:"));
    messages_(escapedLines(*remaining));
}

void CommandInterpreter::cmdTrace(std::string_view args) {
    if (args == "off") {
        if (!traceFile_) {
            say("trace: no trace is being written.");
            return;
        }
        session_.stopTrace();
        finishTrace("Trace stopped: ");
        return;
    }
    if (!filesAllowed_) {
        say("trace: this debugger writes no files.");
        return;
    }
    auto [first, rest] = splitWord(args);
    std::uint64_t limit = kDefaultTraceSteps;
    if (const auto n = parseNumber(first); n && !rest.empty()) {
        if (*n == 0 || *n > kMaxTraceSteps) {
            say("trace: N is a number of steps from 1 to " + std::to_string(kMaxTraceSteps) + ".");
            return;
        }
        limit = *n;
        first = rest;
        rest = {};
    }
    const std::string_view name = rest.empty() ? first : args;
    if (name.empty()) {
        say("trace: give the file to write, as in: trace 1000 steps.txt");
        return;
    }
    if (traceFile_) {
        session_.stopTrace();
        finishTrace("Trace stopped: ");
    }
    auto file = std::make_unique<std::ofstream>(std::string(name), std::ios::binary | std::ios::trunc);
    if (!*file) {
        say("trace: cannot write " + escapeBytes(name) + ".");
        return;
    }
    *file << "# position byte pointer page cell\n";
    traceFile_ = std::move(file);
    traceName_ = std::string(name);
    traceWritten_ = 0;
    session_.startTrace(
        [this](const TraceRecord& r) {
            *traceFile_ << traceLine(r);
            ++traceWritten_;
        },
        limit);
    say("Tracing the next " + plural(limit, "step", "steps") + " to " + escapeBytes(name) + ".");
}

void CommandInterpreter::cmdHelp(std::string_view) { messages_(helpText()); }

}  // namespace xbf::debug
