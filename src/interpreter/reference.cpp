// The reference engine: one byte per step, every taken bracket scanning the
// text for its partner, every literal scanned anew each time it runs. It is
// slow on purpose; faster engines are checked against it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "interpreter/bracket_scan.h"
#include "interpreter/number_literal.h"
#include "interpreter/reference.h"
#include "interpreter/run.h"

namespace xbf {

namespace {

using Position = std::int64_t;

}  // namespace

ReferenceStepper::ReferenceStepper(Session& session, Output& output, Input& input)
    : m_(session.machine),
      text_(session.programText),
      warnFlag_(session.warnFlag),
      out_(output),
      in_(input),
      length_(static_cast<Position>(session.programText.size())) {}

// Combines the current cell into the flat following cell and steps right.
// On the last cell of the last page there is no following cell: the result
// is dropped.
template <typename Combine>
void ReferenceStepper::combineIntoNext(Combine combine) {
    const std::uint8_t v = m_.currentCell();
    const std::size_t next = m_.currentIndex() + 1;
    if (next < kCellCount) m_.memory[next] = combine(m_.memory[next], v);
    ++m_.pointer;
}

// Returns the position of the closing quote, or the end of the text.
Position ReferenceStepper::stringLiteral(Position position) {
    for (Position scan = position + 1; scan <= length_; ++scan) {
        const std::uint8_t b = byteAt(text_, scan);
        if (b == '"') return scan;
        m_.currentCell() = b;
        ++m_.pointer;
    }
    return length_;
}

// Leading zeros are dropped and digits past the most that a value can have
// are not kept, so that a literal of any length fits a buffer on the stack:
// beyond its text and machine, a run allocates nothing that could run short.
ReferenceStepper::Result ReferenceStepper::numberLiteral(Position& position) {
    // One digit more than the largest value has tells a text too long.
    std::array<char, kMostLiteralDigits + 1> digits;
    std::size_t count = 0;
    bool zero = false;
    Position end = length_;
    for (Position scan = position + 1; scan <= length_; ++scan) {
        const std::uint8_t b = byteAt(text_, scan);
        if (b == ')') {
            end = scan;
            break;
        }
        if (b == '0' && count == 0) {
            zero = true;
        } else if (b >= '0' && b <= '9') {
            if (count < digits.size()) digits[count++] = static_cast<char>(b);
        } else if (warnFlag_) {
            out_.write("Warning ");
            out_.write(std::to_string(scan - 1));
            out_.put(':');
            out_.put(b);
            out_.write(" is not number\n");
        }
    }
    if (zero && count == 0) digits[count++] = '0';
    const auto value = numberLiteralValue(std::string_view(digits.data(), count));
    if (!value) return count == 0 ? Result::NoDigits : Result::ValueTooLarge;
    const LiteralBytes bytes = literalBytes(*value);
    for (int i = 0; i < bytes.count; ++i) {
        m_.currentCell() = bytes.bytes[i];
        ++m_.pointer;
    }
    position = end + 1;
    return Result::Stepped;
}

inline ReferenceStepper::Result ReferenceStepper::stepAt(Position& position) {
    std::uint8_t& cell = m_.currentCell();
    // The oracle reads the bytes itself rather than through the threaded
    // engine's table of instructions: sharing it would let one mistake pass
    // in both engines unnoticed.
    switch (byteAt(text_, position)) {
        case '>': ++m_.pointer; break;
        case '<': --m_.pointer; break;
        case '+': ++cell; break;
        case '-': --cell; break;
        case '.': out_.put(cell); break;
        case ',': cell = static_cast<std::uint8_t>(in_.get()); break;
        case '=': cell = m_.firstCellOfPage(); break;
        case '@': m_.firstCellOfPage() = cell; break;
        case '\\': m_.pointer = cell; break;
        case '$': m_.page = cell; break;
        case '/': cell = static_cast<std::uint8_t>(cell >> 1); break;
        case '*': cell = static_cast<std::uint8_t>(cell << 1); break;
        case '|': combineIntoNext([](std::uint8_t a, std::uint8_t v) { return a | v; }); break;
        case '&': combineIntoNext([](std::uint8_t a, std::uint8_t v) { return a & v; }); break;
        case '^': combineIntoNext([](std::uint8_t a, std::uint8_t v) { return a ^ v; }); break;
        case '~': cell = static_cast<std::uint8_t>(~cell); break;
        case '[':
            if (cell == 0) position = forwardScan(text_, position);
            break;
        case ']':
            if (cell != 0) position = backwardScan(text_, position);
            break;
        case '"': position = stringLiteral(position); break;
        // The literal moves the position itself, and only when it succeeds.
        case '(': return numberLiteral(position);
        default: break;
    }
    ++position;
    return Result::Stepped;
}

ReferenceStepper::Result ReferenceStepper::step() { return stepAt(position_); }

RunStatus ReferenceStepper::run(std::uint64_t budget) {
    const bool limited = budget != 0;
    Position position = position_;
    RunStatus status = RunStatus::Completed;
    while (position <= length_) {
        if (limited && budget-- == 0) {
            status = RunStatus::BudgetExhausted;
            break;
        }
        if (stepAt(position) != Result::Stepped) {
            status = RunStatus::ConversionFailed;
            break;
        }
    }
    position_ = position;
    return status;
}

RunStatus runReference(Session& session, Output& output, Input& input, const RunLimits& limits) {
    return ReferenceStepper(session, output, input).run(limits.stepBudget);
}

}  // namespace xbf
