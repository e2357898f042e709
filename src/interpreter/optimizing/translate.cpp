// Laying the chains out, and the ops of straight-line code; the translator
// as a whole is described in translator.h.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "interpreter/optimizing/translator.h"

namespace xbf::threaded {

namespace {

constexpr std::uint32_t kNowhere = 0xFFFFFFFFu;
// How far back a change of a cell looks for an earlier change of it.
constexpr int kMergeWindow = 8;

bool isBracket(char c) { return c == '[' || c == ']'; }

}  // namespace

Program Translator::run() {
    for (const Chain& chain : reach_.chains) layOut(chain);
    // A position recorded more than once lands where it was recorded last.
    // Each chain records its positions in ascending order, and a text
    // that every path reads alike is one chain: mostly nothing to sort.
    const auto byPosition = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(outAt_.begin(), outAt_.end(), byPosition)) {
        std::stable_sort(outAt_.begin(), outAt_.end(), byPosition);
    }
    // Jumps to the end of the text share one End.
    const auto end = static_cast<std::uint32_t>(code().size());
    for (const Fixup& f : fixups_) {
        if (f.position > n_ && code().size() == end) code().push_back(instr(Op::End));
    }
    if (code().empty()) code().push_back(instr(Op::End));
    for (const Fixup& f : fixups_) {
        const std::uint32_t target = f.position > n_ ? end : landing(f.position);
        // Every jump lands on a position that findChains flagged, and
        // layOut records each flagged position it lays out; a miss is a
        // fault of this translator, which must not run as a wrong jump.
        if (target == kNowhere) throw std::logic_error("translation: a jump lands where no code was laid out");
        code()[f.at].x = target;
    }
    return std::move(program_);
}

// What layOut does byte by byte is inline, in this file alone, so that the
// compiler can take it into layOut, as it did when the translator was a
// class of one file.
inline void Translator::changeCell(std::uint8_t k, std::uint8_t value, bool set) {
    if (passes_.mergeRuns) {
        std::size_t i = code().size();
        for (int looked = 0; i > barrier_ && looked < kMergeWindow; ++looked) {
            --i;
            Instr& q = code()[i];
            if (q.op == Op::AddAt || q.op == Op::SetAt) {
                if (q.a != k) continue;
                if (set) {
                    q = instr(Op::SetAt, k, value);
                } else {
                    q.b = static_cast<std::uint8_t>(q.b + value);
                    if (q.op == Op::AddAt && q.b == 0) code().erase(code().begin() + static_cast<std::ptrdiff_t>(i));
                }
                return;
            }
            if (q.op == Op::AddMul && q.a != k) {
                if (q.b == k) {
                    if (!set) break;
                    code().erase(code().begin() + static_cast<std::ptrdiff_t>(i));
                }
                continue;
            }
            break;
        }
    }
    if (set || value != 0) code().push_back(instr(set ? Op::SetAt : Op::AddAt, k, value));
}

inline void Translator::emitSimple(Instruction in) {
    switch (in) {
        case Instruction::MoveRight: move(1); break;
        case Instruction::MoveLeft: move(255); break;
        case Instruction::Increment: changeCell(offset_, 1, false); break;
        case Instruction::Decrement: changeCell(offset_, 255, false); break;
        case Instruction::Output: cellOp(Op::Output); break;
        case Instruction::Input: cellOp(Op::Input); break;
        case Instruction::LoadFirst: cellOp(Op::LoadFirst); break;
        case Instruction::StoreFirst: cellOp(Op::StoreFirst); break;
        case Instruction::ShiftRight: cellOp(Op::ShiftRight); break;
        case Instruction::ShiftLeft: cellOp(Op::ShiftLeft); break;
        case Instruction::Complement: cellOp(Op::Complement); break;
        case Instruction::OrNext: cellOp(Op::OrNext); move(1); break;
        case Instruction::AndNext: cellOp(Op::AndNext); move(1); break;
        case Instruction::XorNext: cellOp(Op::XorNext); move(1); break;
        case Instruction::SetPointer:
            closeSegment();
            cellOp(Op::SetPointer);
            offset_ = 0;
            startSegment();
            break;
        case Instruction::SetPage:
            // The pointer stays, so pending offsets stay exact.
            closeSegment();
            cellOp(Op::SetPage);
            startSegment();
            break;
        case Instruction::Comment: case Instruction::Open: case Instruction::Close:
        case Instruction::String: case Instruction::Number:
            break;  // each a step of its own kind
    }
}

inline std::uint32_t Translator::runEnd(std::uint32_t p, std::uint32_t stop) const {
    const char c = text_[p - 1];
    const bool cells = c == '+' || c == '-';
    const bool moves = c == '>' || c == '<';
    if (!(cells && passes_.mergeRuns) && !(moves && (passes_.mergeRuns || passes_.foldOffsets))) return p + 1;
    // Runs are long: eight bytes at a time, up to the chain's stop or
    // the end of the text, and in them the first that is not c or is a
    // place a jump lands on; the rest one at a time.
    std::uint32_t q = p + 1;
    const std::uint32_t end = stop < q ? n_ + 1 : std::min(stop, n_ + 1);
    const std::uint64_t eight = 0x0101010101010101u * static_cast<unsigned char>(c);
    while (q >= reach_.first && std::uint64_t{q} + 8 <= end) {
        std::uint64_t bytes = 0;
        std::uint64_t flags = 0;
        std::memcpy(&bytes, text_.data() + (q - 1), 8);
        std::memcpy(&flags, reach_.labels.data() + (q - reach_.first), 8);
        if (const std::uint64_t stops = (bytes ^ eight) | flags; stops != 0) return q + firstNonZeroByte(stops);
        q += 8;
    }
    return endOfSame(q - 1, stop, [c](char b) { return b == c; });
}

inline void Translator::emitRun(Instruction in, std::uint32_t count) {
    const auto n = static_cast<std::uint8_t>(count);
    if (in == Instruction::MoveRight || in == Instruction::MoveLeft) {
        move(in == Instruction::MoveRight ? n : static_cast<std::uint8_t>(-n));
        return;
    }
    const std::uint8_t step = in == Instruction::Increment ? 1 : 255;
    changeCell(offset_, step, false);
    std::uint32_t rest = count - 1;
    // The rest merge into the op the first one made or changed, when it
    // is the last op and no later byte takes an addition to 0, which
    // would remove it.
    if (code().size() > barrier_ && code().back().a == offset_) {
        Instr& last = code().back();
        const std::uint32_t toZero = step == 1 ? 256u - last.b : last.b;
        if (last.op == Op::SetAt || (last.op == Op::AddAt && rest < toZero)) {
            last.b = static_cast<std::uint8_t>(last.b + rest * step);
            return;
        }
    }
    for (; rest > 0; --rest) changeCell(offset_, step, false);
}

inline void Translator::emitString(std::uint32_t position) {
    const std::uint32_t close = index_.link[position];
    const std::uint32_t length = (close == 0 ? n_ + 1 : close) - position - 1;
    if (length == 0) return;
    const std::uint32_t kept = length < 256 ? length : 256;
    const std::uint32_t skipped = length - kept;
    const auto at = static_cast<std::uint32_t>(program_.pool.size());
    program_.pool.append(text_, position + skipped, kept);
    code().push_back(instr(Op::SetBytes, static_cast<std::uint8_t>(offset_ + skipped),
                           static_cast<std::uint8_t>(kept - 1), 0, at));
    move(static_cast<std::uint8_t>(length));
}

inline void Translator::emitWarnings(const NumberLiteral& lit) {
    if (!warn_ || lit.warningsCount == 0) return;
    const auto id = static_cast<std::uint32_t>(program_.warnings.size());
    program_.warnings.push_back({static_cast<std::uint32_t>(program_.warningPositions.size()), lit.warningsCount});
    for (std::uint32_t i = lit.warningsFirst; i < lit.warningsFirst + lit.warningsCount; ++i) {
        const std::uint32_t position = index_.warningPositions[i];
        program_.warningPositions.push_back(position);
        program_.warningBytes.push_back(text_[position - 1]);
    }
    code().push_back(instr(Op::Warn, 0, 0, 0, id));
}

inline void Translator::emitNumber(const NumberLiteral& lit) {
    emitWarnings(lit);
    const auto at = static_cast<std::uint32_t>(program_.pool.size());
    for (int i = 0; i < lit.cells.count; ++i) program_.pool.push_back(static_cast<char>(lit.cells.bytes[i]));
    code().push_back(instr(Op::SetBytes, offset_, static_cast<std::uint8_t>(lit.cells.count - 1), 0, at));
    move(static_cast<std::uint8_t>(lit.cells.count));
}

inline void Translator::label(std::uint32_t position) {
    const std::uint8_t why = reach_.flags(position);
    // Right after a bracket of this chain, only that bracket's partner
    // jumps here, and the loop code patches that jump itself.
    const bool structural = (why & (kMerge | kRestart)) == 0 && previous_ + 1 == position && previous_ != 0 &&
                            isBracket(text_[previous_ - 1]);
    if (!structural) {
        materialize();
        closeSegment();
        startSegment();
    }
    outAt_.emplace_back(position, here());
}

void Translator::layOut(const Chain& chain) {
    offset_ = 0;
    frames_.clear();
    held_.clear();
    previous_ = 0;
    startSegment();
    outAt_.emplace_back(chain.start, here());
    bool failed = false;
    std::uint32_t p = chain.start;
    while (p != chain.stop && !failed) {
        if (p != chain.start && reach_.flags(p) != 0) label(p);
        const Step step = stepAt(text_, index_, p);
        switch (step.kind) {
            case StepKind::Comment: {
                // A comment, up to where a jump lands, costs one test a byte.
                const std::uint32_t end = endOfSame(
                    p, chain.stop, [](char b) { return instructionOf(b) == Instruction::Comment; });
                previous_ = end - 1;
                p = end;
                continue;
            }
            case StepKind::Simple:
                if (const std::uint32_t end = runEnd(p, chain.stop); end > p + 1) {
                    emitRun(instructionOf(text_[p - 1]), end - p);
                    previous_ = end - 1;
                    p = end;
                    continue;
                }
                emitSimple(instructionOf(text_[p - 1]));
                break;
            case StepKind::Open: openBracket(p); break;
            case StepKind::Close: closeBracket(p); break;
            case StepKind::String: emitString(p); break;
            case StepKind::Number: emitNumber(index_.numbers[index_.link[p]]); break;
            case StepKind::Failing:
                emitWarnings(index_.numbers[index_.link[p]]);
                materialize();
                closeSegment();
                code().push_back(instr(Op::Fail));
                failed = true;
                break;
        }
        previous_ = p;
        p = step.next;
    }
    for (const Frame& f : frames_) abandon(f);
    frames_.clear();
    held_.clear();
    if (failed) return;
    materialize();
    closeSegment();
    if (p > n_) {
        code().push_back(instr(Op::End));
    } else {
        fixups_.push_back({here(), p});
        code().push_back(instr(Op::Jump));
    }
}

std::uint32_t Translator::landing(std::uint32_t position) const {
    const auto after = std::upper_bound(outAt_.begin(), outAt_.end(), position,
                                        [](std::uint32_t p, const auto& label) { return p < label.first; });
    if (after == outAt_.begin() || (after - 1)->first != position) return kNowhere;
    return (after - 1)->second;
}

Program translate(std::string_view text, bool warnFlag, const Passes& passes, std::uint32_t entry) {
    return Translator(text, warnFlag, passes, entry).run();
}

std::optional<Part> translateLoop(std::string_view text, std::uint32_t top, std::uint32_t last, bool warnFlag,
                                  const Passes& passes) {
    Translator translator(text.substr(0, last), warnFlag, passes, top);
    if (!translator.readsAsTheWhole()) return std::nullopt;
    Part part;
    part.program = translator.run();
    part.loops = translator.loopEntries();
    std::sort(part.loops.begin(), part.loops.end(), [](const LoopEntry& a, const LoopEntry& b) { return a.open < b.open; });
    return part;
}

}  // namespace xbf::threaded

