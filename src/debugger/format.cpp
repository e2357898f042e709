// Text views of the debugger's state.
#include "debugger/format.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "frontend/dump.h"

namespace xbf::debug {

namespace {

// Turns a session, a machine or single bytes into text; nothing here changes the state it shows.
// The views share a few helpers: escapedByte decides how a byte looks, lineAndColumn and registers
// give place and state, and describeWhere joins them with describeInstruction or describeEnding.
// Positions count from 1 while string offsets count from 0, so conversions by one recur
// throughout. A view that looks up the byte at the position needs that position to lie inside the
// text, which is why describeWhere deals with a completed run first.
const std::string kXbfFatal = "\nHere xbf reports \"Abnormal program termination\" and exits with status 3.";

// Bytes of context shown on each side of the position.
constexpr Position kContext = 30;

std::string hexByte(std::uint8_t byte) {
    char buffer[8];
    // Four characters and the terminator fit the buffer; byte 10 comes out as \x0A.
    std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
    return buffer;
}

// The fixed escapes are tried first, so a backslash is doubled once even if alsoEscape names it
// too.
std::string escapedByte(std::uint8_t byte, std::string_view alsoEscape) {
    switch (byte) {
        case '\\': return "\\\\";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: break;
    }
    if (byte < 32 || byte > 126) return hexByte(byte);
    // The braces build a string of two characters; with parentheses the backslash would be taken
    // as a repeat count.
    if (alsoEscape.find(static_cast<char>(byte)) != std::string_view::npos) return std::string{'\\', static_cast<char>(byte)};
    return std::string(1, static_cast<char>(byte));
}

// The position must be from 1 to the text's size, as nothing is checked here: 0 would wrap to a
// huge index.
std::uint8_t byteAt(const ProgramText& text, Position position) {
    return static_cast<std::uint8_t>(text[static_cast<std::size_t>(position - 1)]);
}

std::string lineAndColumn(const ProgramText& text, Position position) {
    // The byte at the position is left out, so a line break still belongs to the line it ends.
    const auto before = std::string_view(text).substr(0, static_cast<std::size_t>(position - 1));
    const auto line = std::count(before.begin(), before.end(), '\n') + 1;
    const auto lastBreak = before.rfind('\n');
    const auto column = lastBreak == std::string_view::npos ? position : static_cast<Position>(before.size() - lastBreak);
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string registers(const Machine& m) {
    return "pointer " + std::to_string(m.pointer) + ", page " + std::to_string(m.page) + ", cell " +
           std::to_string(m.memory[m.currentIndex()]);
}

std::string combineText(const Machine& m, const char* verb) {
    // The target may lie on the following page: from the last cell of page 0 it is 1:0. Just the
    // very last cell of memory has none.
    const std::size_t next = m.currentIndex() + 1;
    std::string target = next < kCellCount ? "cell " + cellAddress(next) : std::string("no cell (past the last page)");
    return std::string(verb) + " the cell (" + std::to_string(m.memory[m.currentIndex()]) + ") into " + target +
           ", then moves the pointer right";
}

}  // namespace

std::string escapeBytes(std::string_view bytes, std::string_view alsoEscape) {
    std::string out;
    for (const char c : bytes) out += escapedByte(static_cast<std::uint8_t>(c), alsoEscape);
    return out;
}

std::string quotedByte(std::uint8_t byte) {
    std::string out(1, '\'');
    // The quote itself gets a backslash, so that it cannot be taken for the closing one.
    out += escapedByte(byte, "'");
    out += '\'';
    return out;
}

std::string cellAddress(std::size_t index) {
    return std::to_string(index / kPageSize) + ":" + std::to_string(index % kPageSize);
}

std::string locationLine(const DebugSession& session) {
    const Position p = session.position();
    return "At " + std::to_string(p) + " (" + lineAndColumn(session.text(), p) + ") " +
           quotedByte(byteAt(session.text(), p)) + ": " + registers(session.machine());
}

// Reads the state before the step, so the values shown are the operands the instruction is about
// to use.
std::string describeInstruction(const DebugSession& session) {
    const ProgramText& text = session.text();
    const Machine& m = session.machine();
    const Position p = session.position();
    const auto length = static_cast<Position>(text.size());
    const std::uint8_t cell = m.memory[m.currentIndex()];
    // The page number times the page size is the index of the page's first cell: on page 2 it is
    // cell 2:0, wherever the pointer stands.
    const std::uint8_t first = m.memory[std::size_t{m.page} * kPageSize];
    switch (byteAt(text, p)) {
        case '>': return "moves the pointer right";
        case '<': return "moves the pointer left";
        case '+': return "adds 1 to the cell";
        case '-': return "subtracts 1 from the cell";
        case '.': return "writes the cell (" + std::to_string(cell) + ") to the output";
        case ',': return "reads a byte of input into the cell";
        case '=': return "copies the page's first cell (" + std::to_string(first) + ") into the cell";
        case '@': return "copies the cell (" + std::to_string(cell) + ") into the page's first cell";
        case '\\': return "sets the pointer to the cell (" + std::to_string(cell) + ")";
        case '$': return "sets the page to the cell (" + std::to_string(cell) + ")";
        case '/': return "shifts the cell right by one bit";
        case '*': return "shifts the cell left by one bit";
        case '|': return combineText(m, "ORs");
        case '&': return combineText(m, "ANDs");
        case '^': return combineText(m, "XORs");
        case '~': return "complements the cell";
        case '[': {
            if (cell != 0) return "enters the loop (the cell is not 0)";
            const auto end = session.partner(p);
            // The forward scan for a missing partner stops on the last byte, and going on from
            // there leaves the text.
            if (!end) return "has no matching ']': the run ends (the cell is 0)";
            return "jumps past its ']' at " + std::to_string(*end) + " (the cell is 0)";
        }
        case ']': {
            if (cell == 0) return "leaves the loop (the cell is 0)";
            const auto start = session.partner(p);
            // The backward scan for a missing partner stops on the first byte, and the run resumes
            // just after it, hence position 2.
            if (!start) return "has no matching '[': goes on at position 2 (the cell is not 0)";
            return "jumps back past its '[' at " + std::to_string(*start) + " (the cell is not 0)";
        }
        case '"': {
            // Position p used as an offset is already the byte after the opening quote, so the
            // search cannot find that quote again.
            const auto close = text.find('"', static_cast<std::size_t>(p));
            if (close == std::string::npos) {
                return "string literal without a closing quote: writes the " + std::to_string(length - p) +
                       " remaining bytes, then the run ends";
            }
            // The offset found is turned into a position by adding 1. An opening quote at 3 and a
            // closing one at offset 7, position 8, give 8 - 3 - 1 = 4 bytes.
            return "string literal to " + std::to_string(close + 1) + ": writes " +
                   std::to_string(static_cast<Position>(close + 1) - p - 1) + " bytes";
        }
        case '(': {
            const auto close = text.find(')', static_cast<std::size_t>(p));
            if (close == std::string::npos) return "number literal without a closing ')'";
            return "number literal to " + std::to_string(close + 1);
        }
        default: return "is passed over (not an instruction)";
    }
}

std::string describeEnding(const DebugSession& session) {
    const std::string steps = std::to_string(session.stepsTaken()) + (session.stepsTaken() == 1 ? " step" : " steps");
    const std::string at = "at position " + std::to_string(session.position());
    switch (session.ending()) {
        case Ending::Running: return "The program is running";
        case Ending::Completed: return "The program completed after " + steps + ".";
        case Ending::NoDigits:
            return "The program ended in a fatal stop after " + steps + ", " + at +
                   ": the number literal holds no digit." + kXbfFatal;
        case Ending::ValueTooLarge:
            return "The program ended in a fatal stop after " + steps + ", " + at +
                   ": the number literal's value is beyond the 80-bit extended range." + kXbfFatal;
    }
    // Reached only if the ending holds a value that has no case above.
    return {};
}

std::string describeWhere(const DebugSession& session) {
    const ProgramText& text = session.text();
    const Machine& m = session.machine();
    const auto length = static_cast<Position>(text.size());
    const Position p = session.position();
    std::string out;
    // Must come before the lines that look up the byte at the position, since there is none once
    // the run has completed.
    if (session.ending() == Ending::Completed) {
        out = describeEnding(session) + " The position is past the end of the text (" + std::to_string(length) +
              (length == 1 ? " byte).\n" : " bytes).\n");
        out += "Pointer " + std::to_string(m.pointer) + ", page " + std::to_string(m.page) + ", cell " +
               std::to_string(m.memory[m.currentIndex()]) + "\n";
        return out;
    }
    out = "Position " + std::to_string(p) + " of " + std::to_string(length) + " (" + lineAndColumn(text, p) +
          "), after " + std::to_string(session.stepsTaken()) + (session.stepsTaken() == 1 ? " step\n" : " steps\n");

    // The window is cut at the ends of the text: at position 100 of 110 it runs from 70 to 110.
    const Position from = std::max<Position>(1, p - kContext);
    const Position to = std::min(length, p + kContext);
    std::string shown = "  ";
    std::size_t caret = 0;
    for (Position q = from; q <= to; ++q) {
        // The caret is measured in characters shown, not in bytes, because an escape takes
        // several. After the indent, a line break and a plus it is 2 + 2 + 1 = 5, and it points at
        // the first character of an escape.
        if (q == p) caret = shown.size();
        shown += escapedByte(byteAt(text, q), {});
    }
    out += shown + "\n" + std::string(caret, ' ') + "^\n";
    // A fatal stop keeps a position in the text but has no next step, so its ending is shown
    // instead.
    if (session.ending() == Ending::Running) {
        out += "Next: " + quotedByte(byteAt(text, p)) + " " + describeInstruction(session) + "\n";
    } else {
        out += describeEnding(session) + "\n";
    }
    out += "Pointer " + std::to_string(m.pointer) + ", page " + std::to_string(m.page) + ", cell " +
           cellAddress(m.currentIndex()) + " = " + std::to_string(m.memory[m.currentIndex()]) + "\n";
    return out;
}

std::string formatPage(const Machine& machine, std::uint8_t page, bool hexadecimal) {
    // On the heap: a Machine is 64 KiB.
    const auto shown = std::make_unique<Machine>(machine);
    // The dump shows the page the machine is on, so the copy is moved to the wanted page and the
    // caller's machine stays as it is.
    shown->page = page;
    std::string text = formatMemoryPage(*shown, hexadecimal);
    if (!text.empty() && text.front() == '\n') text.erase(0, 1);
    return text;
}

std::string traceLine(const TraceRecord& r) {
    // A space is written as \x20 as well, so a line always splits into five fields at its spaces.
    // A backslash stays single here, unlike in escapedByte. A space at position 7 with pointer 0,
    // page 0 and cell 5 gives "7 \x20 0 0 5".
    const std::string byte = r.byte > 32 && r.byte < 127 ? std::string(1, static_cast<char>(r.byte)) : hexByte(r.byte);
    return std::to_string(r.position) + " " + byte + " " + std::to_string(r.pointer) + " " + std::to_string(r.page) +
           " " + std::to_string(r.cell) + "\n";
}

}  // namespace xbf::debug
