// The reference engine: one byte per step, every taken bracket scanning the
// text for its partner, every literal scanned anew each time it runs. It is
// slow on purpose; faster engines are checked against it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "interpreter/bracket_scan.h"
#include "interpreter/number_literal.h"
#include "interpreter/run.h"

namespace xbf {

namespace {

using Position = std::int64_t;

std::uint8_t byteAt(const ProgramText& text, Position position) {
    return static_cast<std::uint8_t>(text[static_cast<std::size_t>(position - 1)]);
}

}  // namespace

Position forwardScan(const ProgramText& text, Position position) {
    const auto length = static_cast<Position>(text.size());
    Position depth = 0;
    Position last = position;
    for (Position scan = position + 1; scan <= length; ++scan) {
        const std::uint8_t b = byteAt(text, scan);
        if (b == '[') ++depth;
        if (b == ']') {
            if (depth == 0) return scan;
            --depth;
        }
        last = scan;
    }
    return last;
}

Position backwardScan(const ProgramText& text, Position position) {
    Position depth = 0;
    Position last = position;
    for (Position scan = position - 1; scan >= 1; --scan) {
        const std::uint8_t b = byteAt(text, scan);
        if (b == ']') ++depth;
        if (b == '[') {
            if (depth == 0) return scan;
            --depth;
        }
        last = scan;
    }
    return last;
}

namespace {

struct Interpreter {
    Machine& m;
    const ProgramText& text;
    bool warnFlag;
    Output& out;
    Input& in;
    std::uint64_t budget;
    const Position length = static_cast<Position>(text.size());

    std::uint8_t byteAt(Position position) const { return xbf::byteAt(text, position); }

    // Combines the current cell into the flat following cell and steps right.
    // On the last cell of the last page there is no following cell: the
    // result is dropped.
    template <typename Combine>
    void combineIntoNext(Combine combine) {
        const std::uint8_t v = m.currentCell();
        const std::size_t next = m.currentIndex() + 1;
        if (next < kCellCount) m.memory[next] = combine(m.memory[next], v);
        ++m.pointer;
    }

    Position stringLiteral(Position position) {
        for (Position scan = position + 1; scan <= length; ++scan) {
            const std::uint8_t b = byteAt(scan);
            if (b == '"') return scan;
            m.currentCell() = b;
            ++m.pointer;
        }
        return length;
    }

    // Returns the literal's end position, or 0 when its conversion fails.
    // Leading zeros are dropped and digits past the most that a value can
    // have are not kept, so that a literal of any length fits a buffer on
    // the stack: beyond its text and machine, a run allocates nothing that
    // could run short.
    Position numberLiteral(Position position) {
        // One digit more than the largest value has tells a text too long.
        std::array<char, kMostLiteralDigits + 1> digits;
        std::size_t count = 0;
        bool zero = false;
        Position end = length;
        for (Position scan = position + 1; scan <= length; ++scan) {
            const std::uint8_t b = byteAt(scan);
            if (b == ')') {
                end = scan;
                break;
            }
            if (b == '0' && count == 0) {
                zero = true;
            } else if (b >= '0' && b <= '9') {
                if (count < digits.size()) digits[count++] = static_cast<char>(b);
            } else if (warnFlag) {
                out.write("Warning ");
                out.write(std::to_string(scan - 1));
                out.put(':');
                out.put(b);
                out.write(" is not number\n");
            }
        }
        if (zero && count == 0) digits[count++] = '0';
        const auto value = numberLiteralValue(std::string_view(digits.data(), count));
        if (!value) return 0;
        const LiteralBytes bytes = literalBytes(*value);
        for (int i = 0; i < bytes.count; ++i) {
            m.currentCell() = bytes.bytes[i];
            ++m.pointer;
        }
        return end;
    }

    RunStatus run() {
        const bool limited = budget != 0;
        for (Position position = 1; position <= length; ++position) {
            if (limited && budget-- == 0) return RunStatus::BudgetExhausted;
            std::uint8_t& cell = m.currentCell();
            switch (byteAt(position)) {
                case '>': ++m.pointer; break;
                case '<': --m.pointer; break;
                case '+': ++cell; break;
                case '-': --cell; break;
                case '.': out.put(cell); break;
                case ',': cell = static_cast<std::uint8_t>(in.get()); break;
                case '=': cell = m.firstCellOfPage(); break;
                case '@': m.firstCellOfPage() = cell; break;
                case '\\': m.pointer = cell; break;
                case '$': m.page = cell; break;
                case '/': cell = static_cast<std::uint8_t>(cell >> 1); break;
                case '*': cell = static_cast<std::uint8_t>(cell << 1); break;
                case '|': combineIntoNext([](std::uint8_t a, std::uint8_t v) { return a | v; }); break;
                case '&': combineIntoNext([](std::uint8_t a, std::uint8_t v) { return a & v; }); break;
                case '^': combineIntoNext([](std::uint8_t a, std::uint8_t v) { return a ^ v; }); break;
                case '~': cell = static_cast<std::uint8_t>(~cell); break;
                case '[':
                    if (cell == 0) position = forwardScan(text, position);
                    break;
                case ']':
                    if (cell != 0) position = backwardScan(text, position);
                    break;
                case '"': position = stringLiteral(position); break;
                case '(':
                    position = numberLiteral(position);
                    if (position == 0) return RunStatus::ConversionFailed;
                    break;
                default: break;
            }
        }
        return RunStatus::Completed;
    }
};

}  // namespace

RunStatus runReference(Session& session, Output& output, Input& input, const RunLimits& limits) {
    return Interpreter{session.machine, session.programText, session.warnFlag, output, input, limits.stepBudget}.run();
}

}  // namespace xbf
