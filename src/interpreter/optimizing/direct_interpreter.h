// The direct interpreter behind runInParts: it runs the text as it stands,
// byte by byte, and stops at a jump back where translating pays. Indices
// here count from 0; the entry handed to translate counts from 1, like
// every position. Included by direct.cpp alone.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "interpreter/machine.h"
#include "interpreter/number_literal.h"
#include "interpreter/optimizing/instructions.h"
#include "interpreter/optimizing/text_index.h"
#include "interpreter/optimizing/translate.h"
#include "interpreter/run.h"
#include "interpreter/streams.h"

namespace xbf::threaded::directly {

// How a direct run stopped.
struct DirectRun {
    // Set when the run ended here; otherwise translated code goes on.
    std::optional<RunStatus> finished;
    // Where translated code takes over, as translate's entry: a "[" whose
    // cell is not 0, or position 2 after an unmatched "]".
    std::uint32_t entry = 1;
    // In a run without a step budget, where a top-level loop is handed over
    // alone: the positions of its "[" and its "]", after which the direct
    // interpreter goes on; 0 and 0 when the rest of the text is.
    std::uint32_t top = 0;
    std::uint32_t last = 0;
    // The position of the "]" that jumped back to the entry, 0 after an
    // unmatched one.
    std::uint32_t close = 0;
    // Set when the rest of the text is handed over from inside loops that
    // no top-level loop closes around, as after a "[" without partner.
    bool nested = false;
    std::uint64_t budgetLeft = 0;  // the step budget left for it, 0 for none
};

// Partners of the brackets that jumped lately, so that a loop run directly
// scans its body once rather than on every pass. Direct-mapped and of fixed
// size, inside the interpreter: a text of many loops costs no memory per
// loop, and the run allocates nothing. Only a bitmap of the filled slots
// starts cleared: clearing all 64 KiB of slots took 16 page faults on every
// run of a long text, most of whose slots it never fills.
class PartnerCache {
public:
    PartnerCache() {}  // the slots are left unset; filled_ tells which hold a partner

    // The partner of the bracket at i, found by scan when not known.
    template <typename Scan>
    std::size_t partner(std::size_t i, Scan scan) {
        const std::size_t at = i % kSlots;
        Slot& slot = slots_[at];
        const std::uint64_t bit = std::uint64_t{1} << (at % 64);
        if ((filled_[at / 64] & bit) == 0 || slot.key != i) {
            slot = {i, scan(i)};
            filled_[at / 64] |= bit;
        }
        return slot.partner;
    }

private:
    static constexpr std::size_t kSlots = 4096;
    struct Slot {
        std::size_t key;  // the index of the bracket
        std::size_t partner;
    };
    std::array<std::uint64_t, kSlots / 64> filled_{};
    std::array<Slot, kSlots> slots_;
};

inline bool isInstruction(std::uint8_t b) {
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
// What setting up the translation and the code of any part costs, counted
// as instructions of it.
constexpr std::uint64_t kPartInstructions = 64;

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
          translatable_(n_ <= kMaxTranslatableLength),
          // A step budget goes on from a hand-over to the end of the text.
          inParts_(budget_ == 0) {}

    // From index `from` inside the top-level loop from index top to last,
    // until a jump back inside it, whose "[" the result's entry is, or the
    // run's leaving it past last, when the entry is 0.
    DirectRun runWithin(std::size_t from, std::size_t top, std::size_t last) {
        withinTop_ = top, withinLast_ = last;
        DirectRun result = run(from, false);
        withinTop_ = withinLast_ = kNone;
        return result;
    }

    // The steps done so far, as a loop's hand-over counts them, and what
    // translating the loop handed over last was reckoned to cost.
    std::uint64_t work() const { return work_ + runBytes_; }
    std::uint64_t partCost() const { return partCost_; }
    // What translating the loop from position open to its "]" at close is
    // reckoned to cost.
    std::uint64_t loopCost(std::uint32_t open, std::uint32_t close) const {
        return costOf(close - open + 1, countInstructions({open - 1, close - 1}));
    }
    // At least what translating a loop of this many bytes is reckoned to
    // cost, without counting its instructions.
    std::uint64_t loopCostBound(std::uint64_t bytes) const { return costOf(bytes, 0) + perByte_ / 16 * bytes; }

    // From index `from`, handing over only when `handOver`.
    DirectRun run(std::size_t from, bool handOver) {
        DirectRun result;
        result.budgetLeft = budget_;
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
                    } else if (budget_ == 0 && n_ - i > 2 && (text_[i + 1] == '-' || text_[i + 1] == '+') &&
                               text_[i + 2] == ']' && i + 2 != withinLast_) {
                        // A clear, one of the commonest loops, at once.
                        work_ += cell;
                        cell = 0;
                        i += 2;
                    }
                    break;
                case Instruction::Close: {
                    if (cell == 0) {
                        if (i == withinLast_) {
                            // Out of the loop handed over without entering its code.
                            result.entry = 0;
                            return result;
                        }
                        break;
                    }
                    if (budget_ != 0 && --result.budgetLeft == 0) {
                        result.finished = RunStatus::BudgetExhausted;
                        return result;
                    }
                    const std::size_t open = find<-1>(i);
                    // Without a partner the run goes on at position 2.
                    const bool matched = open != kNone;
                    const std::size_t entry = matched ? open : 1;
                    if (matched && open >= withinTop_ && i <= withinLast_) {
                        result.entry = static_cast<std::uint32_t>(open + 1);
                        result.close = static_cast<std::uint32_t>(i + 1);
                        return result;
                    }
                    if (handOver && entry < n_ && worthTranslating(entry, matched ? i : kNone)) {
                        result.entry = static_cast<std::uint32_t>(entry + 1);
                        result.close = matched ? static_cast<std::uint32_t>(i + 1) : 0;
                        result.nested = nested_;
                        if (part_) {
                            result.top = static_cast<std::uint32_t>(part_->first + 1);
                            result.last = static_cast<std::uint32_t>(part_->second + 1);
                        }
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
                case Instruction::Comment: i = lastOfComment(i); break;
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
    //
    // In a run without a step budget, the translation of the loop that
    // jumped back, from open to close, reads only the top-level loop it is
    // in, when that pays first: the run goes on here after it, so that code
    // that runs once after a loop is never translated, nor a text's other
    // loops before they run. Such a loop is paid for by the steps done in
    // it since a jump back in it was first seen: 16 per instruction and one
    // per other byte, for kPartInstructions more. That is less than a text
    // from the entry on costs, since the loop risks no more than its own
    // translation, a few steps per byte (the threaded engine warms it up
    // before any code is made for it), and takes memory for itself alone.
    //
    // Code made from a jump back inside a loop leaves the loops around it
    // loops, so the rest of the text, when it pays first, is handed over
    // from there only when the loop is a top-level one; the top-level loop
    // around it is handed over as a part otherwise, and where none closes
    // around it the hand-over says so.
    bool worthTranslating(std::size_t entry, std::size_t close) {
        if (!translatable_) return false;
        part_.reset();
        nested_ = false;
        if (inParts_ && close != kNone) part_ = loopWorthTranslating(entry, close);
        if (part_) return true;
        if (!restWorthTranslating(entry)) return false;
        if (inParts_ && close != kNone) {
            const auto top = topLevelLoop(entry, close, n_);
            if (top && top->first != entry) {
                part_ = top;
                partCost_ = costOf(top->second - top->first + 1, countInstructions(*top));
            }
            nested_ = !top;
        }
        return true;
    }

    bool restWorthTranslating(std::size_t entry) {
        const std::uint64_t perOther = perByte_ / 32;
        const std::uint64_t rest = n_ - entry;
        if (work_ >= perByte_ * rest) return true;
        if (work_ < perOther * rest) return false;
        const std::uint64_t code = instructionsFrom(entry);
        return work_ >= perByte_ * code + perOther * (rest - code);
    }

    // Looked at only once the steps could be enough, so that the jumps
    // back of a loop that does not pay cost next to nothing.
    std::optional<std::pair<std::size_t, std::size_t>> loopWorthTranslating(std::size_t open, std::size_t close) {
        const std::uint64_t work = work_ + runBytes_;
        if (work < nextLook_) return std::nullopt;
        const std::uint64_t perOther = perByte_ / 256;
        const std::uint64_t span = close - open + 1;
        const std::uint64_t done = work - loopWorkFrom_;
        const std::uint64_t reach = perOther == 0 ? kNone : done / perOther;
        const auto loop = reach > span ? topLevelLoop(open, close, reach - span) : std::nullopt;
        if (!loop || loop->second + 1 >= n_) {
            // Not found within reach: looked for again when the steps
            // since have doubled what reached it.
            nextLook_ = work + std::max<std::uint64_t>(done, kPartInstructions);
            return std::nullopt;
        }
        // The steps count from the first jump back seen in the loop, and
        // anew once it has been handed over: a run that comes back to it,
        // as after an unmatched "]", pays for each translation of it.
        if (loop != counted_.loop) {
            counted_ = {loop, countInstructions(*loop)};
            loopWorkFrom_ = work;
        } else if (counted_.handedOver) {
            loopWorkFrom_ = work;
        }
        counted_.handedOver = false;
        const std::uint64_t cost = costOf(loop->second - loop->first + 1, counted_.instructions);
        if (work - loopWorkFrom_ < cost) {
            nextLook_ = loopWorkFrom_ + cost;
            return std::nullopt;
        }
        counted_.handedOver = true;
        partCost_ = cost;
        return loop;
    }

    std::uint64_t costOf(std::uint64_t bytes, std::uint64_t instructions) const {
        return perByte_ / 16 * (instructions + kPartInstructions) + perByte_ / 256 * (bytes - instructions);
    }

    std::uint64_t countInstructions(std::pair<std::size_t, std::size_t> loop) const {
        std::uint64_t code = 0;
        for (std::size_t j = loop.first; j <= loop.second; ++j) code += isInstruction(text_[j]);
        return code;
    }

    // The top-level loop around the loop from index open to its "]" at
    // close, as indexes of its "[" and "]", when it ends no further than
    // `reach` bytes on from close; nothing otherwise. Found by matching the
    // brackets on from the start of the text, as the translator's index
    // does, no more of it at a time than the steps done pay for. What was
    // read is kept for the next time: a run that goes on forwards reads
    // each byte once.
    std::optional<std::pair<std::size_t, std::size_t>> topLevelLoop(std::size_t open, std::size_t close,
                                                                     std::uint64_t reach) {
        if (found_ && found_->first <= open && close <= found_->second) return found_;
        // Reading goes on inside the top-level loop it is in; a run that
        // went back before that begins reading anew.
        if (read_ > open && !(depth_ != 0 && top_ <= open)) read_ = 0, depth_ = 0;
        const std::size_t stop = n_ - close > reach ? close + reach : n_;
        while (read_ < stop) {
            const std::uint8_t b = text_[read_++];
            if (b == '[') {
                if (depth_++ == 0) top_ = read_ - 1;
            } else if (b == ']' && depth_ != 0 && --depth_ == 0 && read_ > close) {
                found_ = std::make_pair(top_, read_ - 1);
                return found_;
            }
        }
        return std::nullopt;
    }

    // The number of instruction bytes from index `from` to the end, kept
    // for the index asked last and moved from there, so that the counting
    // costs no more than the steps that made it worth doing.
    std::uint64_t instructionsFrom(std::size_t from) {
        while (countedFrom_ > from) instructionsAfter_ += isInstruction(text_[--countedFrom_]);
        while (countedFrom_ < from) instructionsAfter_ -= isInstruction(text_[countedFrom_++]);
        return instructionsAfter_;
    }

    // The last index of the comment that starts at i, each of its bytes a
    // step: a text that is mostly notes passes at the speed of a table.
    std::size_t lastOfComment(std::size_t i) {
        std::size_t j = i + 1;
        while (j < n_ && instructionOf(text_[j]) == Instruction::Comment) ++j;
        work_ += j - i - 1;
        return j - 1;
    }

    // The length of the run of the byte at i, which leaves i on its last;
    // its bytes after the first are counted for a loop's hand-over.
    // Runs are often tens of bytes long: eight are compared at a time while
    // eight more are there.
    std::size_t runLength(std::size_t& i) {
        const std::size_t first = i;
        const std::uint8_t b = text_[i];
        const std::uint64_t eight = 0x0101010101010101u * b;
        std::size_t j = i + 1;
        for (;;) {
            if (n_ - j < 8) {
                while (j < n_ && text_[j] == b) ++j;
                break;
            }
            std::uint64_t bytes = 0;
            std::memcpy(&bytes, text_ + j, 8);
            if (const std::uint64_t differ = bytes ^ eight; differ != 0) {
                j += firstNonZeroByte(differ);
                break;
            }
            j += 8;
        }
        i = j - 1;
        runBytes_ += i - first;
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
    const bool inParts_;
    std::uint64_t work_ = 0;      // steps and scanned bytes so far
    std::uint64_t runBytes_ = 0;  // bytes of runs beyond their first
    // The top-level loop handed over, as indexes of its "[" and "]".
    std::optional<std::pair<std::size_t, std::size_t>> part_;
    // While runWithin runs: the loop it runs in, kNone otherwise.
    std::size_t withinTop_ = kNone;
    std::size_t withinLast_ = kNone;
    // The brackets matched from the start of the text up to read_, depth_
    // of them open there, the outermost from top_; the top-level loop last
    // found; and the instructions of the one counted last.
    std::size_t read_ = 0;
    std::size_t depth_ = 0;
    std::size_t top_ = 0;
    std::optional<std::pair<std::size_t, std::size_t>> found_;
    struct Counted {
        std::optional<std::pair<std::size_t, std::size_t>> loop;
        std::uint64_t instructions = 0;
        bool handedOver = false;
    } counted_;
    // The work of a loop's hand-over is work_ + runBytes_: what it was when
    // counted_'s loop was first seen, and before which no loop pays.
    std::uint64_t loopWorkFrom_ = 0;
    std::uint64_t partCost_ = 0;
    bool nested_ = false;
    std::uint64_t nextLook_ = 0;
    std::size_t countedFrom_ = n_;
    std::uint64_t instructionsAfter_ = 0;  // instruction bytes from countedFrom_ on
    PartnerCache partners_;
    DigitBuffer digits_;
};

}  // namespace xbf::threaded::directly
