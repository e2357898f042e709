// The direct interpreter behind runDirect. Indices here count from 0; the
// entry handed to translate counts from 1, like every position.
#include "interpreter/optimizing/direct.h"

#include <array>
#include <cstring>
#include <string_view>

#include "interpreter/number_literal.h"
#include "interpreter/optimizing/execute.h"
#include "interpreter/optimizing/instructions.h"
#include "interpreter/optimizing/text_index.h"
#include "interpreter/out_of_memory.h"

namespace xbf::threaded {

namespace {

// Partners of the brackets that jumped lately, so that a loop run directly
// scans its body once rather than on every pass. Direct-mapped and of fixed
// size, inside the interpreter: a text of many loops costs no memory per
// loop, and the run allocates nothing.
class PartnerCache {
public:
    // The partner of the bracket at i, found by scan when not known.
    template <typename Scan>
    std::size_t partner(std::size_t i, Scan scan) {
        Slot& slot = slots_[i % kSlots];
        if (slot.key != i + 1) slot = {i + 1, scan(i)};
        return slot.partner;
    }

private:
    static constexpr std::size_t kSlots = 4096;
    struct Slot {
        std::size_t key = 0;  // index + 1 of the bracket, 0 when empty
        std::size_t partner = 0;
    };
    std::array<Slot, kSlots> slots_{};
};

bool isInstruction(std::uint8_t b) {
    static constexpr std::string_view kInstructions = "><+-.,=@\\$/*|&^~[]\"(";
    static const auto table = [] {
        std::array<bool, 256> t{};
        for (const char c : kInstructions) t[static_cast<std::uint8_t>(c)] = true;
        return t;
    }();
    return table[b];
}

constexpr std::size_t kNone = ~std::size_t{0};
constexpr std::size_t kFar = kNone - 1;
constexpr std::size_t kNear = 32;

// A number literal's significant digits, in a buffer inside the
// interpreter, so that a run allocates nothing and cannot fail for want of
// memory. Beyond the length of the largest extended value every digit text
// fails to convert, so no more digits than one past that matter.
class DigitBuffer {
public:
    void clear() { used_ = 0, any_ = false; }
    void add(char digit) {
        any_ = true;
        if ((used_ == 0 && digit == '0') || used_ == digits_.size()) return;
        digits_[used_++] = digit;
    }
    std::optional<std::uint64_t> value() const {
        if (!any_) return std::nullopt;
        return used_ == 0 ? std::uint64_t{0} : numberLiteralValue(std::string_view(digits_.data(), used_));
    }

private:
    std::array<char, kMostLiteralDigits + 1> digits_{};
    std::size_t used_ = 0;
    bool any_ = false;
};

class Direct {
public:
    Direct(Session& session, Output& output, Input& input, const RunLimits& limits, const Passes& passes)
        : m_(session.machine),
          text_(reinterpret_cast<const std::uint8_t*>(session.programText.data())),
          n_(session.programText.size()),
          warn_(session.warnFlag),
          out_(output),
          in_(input),
          budget_(limits.stepBudget),
          perByte_(passes.directWorkPerByte),
          // Texts beyond what positions of the translated form can name are
          // run here to their end.
          translatable_(n_ <= kMaxTranslatableLength) {}

    // From index `from`, handing over only when `handOver`.
    DirectRun run(std::size_t from, bool handOver) {
        DirectRun result;
        result.budgetLeft = budget_;
        result.started = true;
        std::size_t i = from;
        while (i < n_) {
            std::uint8_t& cell = m_.currentCell();
            ++work_;
            switch (instructionOf(text_[i])) {
                // A run of one of these is applied at once.
                case Instruction::MoveRight: m_.pointer = static_cast<std::uint8_t>(m_.pointer + runLength(i)); break;
                case Instruction::MoveLeft: m_.pointer = static_cast<std::uint8_t>(m_.pointer - runLength(i)); break;
                case Instruction::Increment: cell = static_cast<std::uint8_t>(cell + runLength(i)); break;
                case Instruction::Decrement: cell = static_cast<std::uint8_t>(cell - runLength(i)); break;
                case Instruction::Output: out_.put(cell); break;
                case Instruction::Input: cell = static_cast<std::uint8_t>(in_.get()); break;
                case Instruction::LoadFirst: cell = m_.firstCellOfPage(); break;
                case Instruction::StoreFirst: m_.firstCellOfPage() = cell; break;
                case Instruction::SetPointer: m_.pointer = cell; break;
                case Instruction::SetPage: m_.page = cell; break;
                case Instruction::ShiftRight: cell = static_cast<std::uint8_t>(cell >> 1); break;
                case Instruction::ShiftLeft: cell = static_cast<std::uint8_t>(cell << 1); break;
                case Instruction::OrNext: combine([](std::uint8_t a, std::uint8_t v) { return a | v; }); break;
                case Instruction::AndNext: combine([](std::uint8_t a, std::uint8_t v) { return a & v; }); break;
                case Instruction::XorNext: combine([](std::uint8_t a, std::uint8_t v) { return a ^ v; }); break;
                case Instruction::Complement: cell = static_cast<std::uint8_t>(~cell); break;
                case Instruction::Open:
                    if (cell == 0) {
                        // Without a partner the run ends.
                        const std::size_t close = find<1>(i);
                        i = close != kNone ? close : n_ - 1;
                    }
                    break;
                case Instruction::Close: {
                    if (cell == 0) break;
                    if (budget_ != 0 && --result.budgetLeft == 0) {
                        result.finished = RunStatus::BudgetExhausted;
                        return result;
                    }
                    const std::size_t open = find<-1>(i);
                    // Without a partner the run goes on at position 2.
                    const bool matched = open != kNone;
                    const std::size_t entry = matched ? open : 1;
                    if (handOver && entry < n_ && worthTranslating(entry)) {
                        result.entry = static_cast<std::uint32_t>(entry + 1);
                        return result;
                    }
                    i = matched ? open : 0;
                    break;
                }
                case Instruction::String: i = stringLiteral(i); break;
                case Instruction::Number: {
                    const std::size_t end = numberLiteral(i);
                    if (end == 0) {
                        result.finished = RunStatus::ConversionFailed;
                        return result;
                    }
                    i = end;
                    break;
                }
                case Instruction::Comment: break;
            }
            ++i;
        }
        result.finished = RunStatus::Completed;
        return result;
    }

private:
    // Translating and generating code for an instruction costs some tens of
    // steps here, for a comment byte a few, and a translation from the
    // entry reaches at most the text from there on. Handing over only once
    // the steps done are perByte_ (256) per instruction of that, and a 32nd
    // of that per other byte, keeps what translating adds to a small part
    // of the run's cost, even when the run ends right after, as a text that
    // runs once through ends; a loop that goes on runs translated from then
    // on. The instructions are counted only when the steps could be enough.
    bool worthTranslating(std::size_t entry) {
        if (!translatable_) return false;
        const std::uint64_t rest = n_ - entry;
        const std::uint64_t perOther = perByte_ / 32;
        if (work_ >= perByte_ * rest) return true;
        if (work_ < perOther * rest) return false;
        const std::uint64_t code = instructionsFrom(entry);
        return work_ >= perByte_ * code + perOther * (rest - code);
    }

    // The number of instruction bytes from index `from` to the end, kept
    // for the index asked last and moved from there, so that the counting
    // costs no more than the steps that made it worth doing.
    std::uint64_t instructionsFrom(std::size_t from) {
        while (countedFrom_ > from) instructionsAfter_ += isInstruction(text_[--countedFrom_]);
        while (countedFrom_ < from) instructionsAfter_ -= isInstruction(text_[countedFrom_++]);
        return instructionsAfter_;
    }

    // The length of the run of the byte at i, which leaves i on its last.
    std::size_t runLength(std::size_t& i) const {
        const std::size_t first = i;
        const std::uint8_t b = text_[i];
        while (i + 1 < n_ && text_[i + 1] == b) ++i;
        return i - first + 1;
    }

    template <typename F>
    void combine(F f) {
        const std::uint8_t v = m_.currentCell();
        const std::size_t next = m_.currentIndex() + 1;
        if (next < kCellCount) m_.memory[next] = f(m_.memory[next], v);
        ++m_.pointer;
    }

    // The index of the bracket that matches the one at i, scanning towards
    // the end (Step 1) or the start (Step -1), or kNone. A partner a few
    // bytes away is found faster by looking than in the cache.
    template <int Step>
    std::size_t find(std::size_t i) {
        const std::size_t near = scan<Step>(i, kNear);
        if (near != kFar) return near;
        return partners_.partner(i, [this](std::size_t at) { return scan<Step>(at, kNone); });
    }

    // The scan behind find, giving up with kFar after `limit` bytes.
    template <int Step>
    std::size_t scan(std::size_t i, std::size_t limit) {
        constexpr std::uint8_t own = Step > 0 ? '[' : ']';
        constexpr std::uint8_t other = Step > 0 ? ']' : '[';
        const std::size_t end = Step > 0 ? n_ : kNone;
        const std::size_t stop = Step > 0 ? (n_ - i > limit ? i + limit : n_) : (i > limit ? i - limit : kNone);
        std::size_t depth = 0;
        std::size_t j = i + Step;
        for (; j != stop; j += Step) {
            const std::uint8_t b = text_[j];
            if (b == own) {
                ++depth;
            } else if (b == other) {
                if (depth == 0) {
                    work_ += Step > 0 ? j - i : i - j;
                    return j;
                }
                --depth;
            }
        }
        if (stop != end) return kFar;
        work_ += Step > 0 ? n_ - i : i;
        return kNone;
    }

    // Only the last 256 bytes of a longer literal survive, since it wraps
    // within the page.
    std::size_t stringLiteral(std::size_t i) {
        const auto* found = static_cast<const std::uint8_t*>(std::memchr(text_ + i + 1, '"', n_ - i - 1));
        const std::size_t close = found != nullptr ? static_cast<std::size_t>(found - text_) : n_;
        const std::size_t length = close - i - 1;
        const std::size_t kept = length < kPageSize ? length : kPageSize;
        work_ += length;
        std::uint8_t first = static_cast<std::uint8_t>(m_.pointer + (length - kept));
        for (std::size_t j = close - kept; j < close; ++j) {
            m_.memory[std::size_t{m_.page} * kPageSize + first] = text_[j];
            ++first;
        }
        m_.pointer = static_cast<std::uint8_t>(m_.pointer + length);
        return close < n_ ? close : n_ - 1;
    }

    // The index the literal ends on, or 0 when its conversion fails (a "("
    // never ends on index 0, since it opens the literal there or before).
    std::size_t numberLiteral(std::size_t i) {
        digits_.clear();
        std::size_t end = n_ - 1;
        for (std::size_t j = i + 1; j < n_; ++j) {
            const std::uint8_t b = text_[j];
            if (b == ')') {
                end = j;
                break;
            }
            if (b >= '0' && b <= '9') {
                digits_.add(static_cast<char>(b));
            } else if (warn_) {
                writeNotNumberWarning(out_, j + 1, b);
            }
        }
        work_ += end - i;
        const auto value = digits_.value();
        if (!value) return 0;
        const LiteralBytes bytes = literalBytes(*value);
        for (int k = 0; k < bytes.count; ++k) {
            m_.currentCell() = bytes.bytes[k];
            ++m_.pointer;
        }
        return end;
    }

    Machine& m_;
    const std::uint8_t* text_;
    const std::size_t n_;
    const bool warn_;
    Output& out_;
    Input& in_;
    const std::uint64_t budget_;
    const std::uint64_t perByte_;
    const bool translatable_;
    std::uint64_t work_ = 0;  // steps and scanned bytes so far
    std::size_t countedFrom_ = n_;
    std::uint64_t instructionsAfter_ = 0;  // instruction bytes from countedFrom_ on
    PartnerCache partners_;
    DigitBuffer digits_;
};

}  // namespace

DirectRun runDirect(Session& session, Output& output, Input& input, const RunLimits& limits, const Passes& passes) {
    if (session.programText.size() <= passes.translateAtOnce &&
        session.programText.size() <= kMaxTranslatableLength) {
        return {std::nullopt, 1, limits.stepBudget};
    }
    return Direct(session, output, input, limits, passes).run(0, true);
}

std::optional<Program> translateRest(const Session& session, const Passes& passes, const DirectRun& direct) {
    return unlessOutOfMemory([&] {
        return std::optional<Program>(translate(session.programText, session.warnFlag, passes, direct.entry));
    });
}

RunStatus runRest(std::optional<Program> program, Session& session, Output& output, Input& input,
                  const DirectRun& direct) {
    if (program) {
        if (const auto status = tryExecute(*program, session.machine, output, input, direct.budgetLeft)) {
            return *status;
        }
    }
    Direct rest(session, output, input, RunLimits{direct.budgetLeft}, Passes{});
    return rest.run(direct.entry - 1, false).finished.value_or(RunStatus::Completed);
}

}  // namespace xbf::threaded
