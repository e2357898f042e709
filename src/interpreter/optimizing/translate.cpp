// Lays the chains of decode.h out one after the other and optimises while it
// emits them, in one pass: every loop is rewritten, if at all, at the moment
// its "]" is emitted, when its body (inner loops already rewritten) is the
// code at the end of the output.
//
// Pointer moves are kept pending as an offset and added to the ops that
// follow; the pointer itself is moved only where paths meet or leave: at a
// jump, at a place some jump lands on, and before the run stops. Jumps that
// belong to a loop of the same chain are patched directly; all others go
// through the position they land on and are resolved once every chain is
// laid out.
//
// A loop whose "[" and "]" are both read by one chain, whose body holds no
// jump and no place another path lands on, is "clean": its body is plain
// straight-line code. A clean loop that only moves the pointer is a Scan; a
// clean loop that keeps the pointer in place is handed to the loop solver,
// and when that finds nothing it still tests its counter at an offset
// instead of moving the pointer.
#include "interpreter/optimizing/translate.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "interpreter/optimizing/decode.h"
#include "interpreter/optimizing/instructions.h"
#include "interpreter/optimizing/loop_solver.h"
#include "interpreter/optimizing/straight_line.h"
#include "interpreter/optimizing/text_index.h"

namespace xbf::threaded {

namespace {

constexpr std::uint32_t kNowhere = 0xFFFFFFFFu;
// How far back a change of a cell looks for an earlier change of it.
constexpr int kMergeWindow = 8;
// The most ops a translation makes room for before it begins.
constexpr std::size_t kFirstCapacity = 1024;

bool isBracket(char c) { return c == '[' || c == ']'; }

class Translator {
public:
    Translator(std::string_view text, bool warnFlag, const Passes& passes, std::uint32_t entry)
        : text_(text),
          n_(static_cast<std::uint32_t>(text.size())),
          warn_(warnFlag),
          passes_(passes),
          index_(indexTextForEntry(text, warnFlag, entry)),
          reach_(findChains(text, index_, entry)),
          // Ordinary programs use a small part of this, however many loops
          // they hold; only nests whose solved bodies add up to several
          // times the text run out, and then their remaining loops stay loops.
          budget_(passes.solverUnits != 0 ? passes.solverUnits : 8 * std::uint64_t{text.size()} + 1'000'000) {
        // Most translations are of short texts or of one loop of a long
        // one: first capacities that they rarely outgrow spare each vector
        // its growth from one element, an allocation and a copy per step.
        const std::size_t span = n_ + 2 - index_.from;
        code().reserve(std::min<std::size_t>(span, kFirstCapacity));
        outAt_.reserve(std::min<std::size_t>(span, kFirstCapacity / 4));
        fixups_.reserve(kFirstCapacity / 16);
        frames_.reserve(kFirstCapacity / 16);
        loopEntries_.reserve(kFirstCapacity / 16);
    }

    // The part read alone reads as the whole text does.
    bool readsAsTheWhole() const { return !reach_.openLiteral && !reach_.unmatchedBracket; }
    // After run: the loops that stayed loops.
    std::vector<LoopEntry> loopEntries() { return std::move(loopEntries_); }

    Program run() {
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

private:
    struct Frame {
        std::uint32_t close;    // position of the "]" that ends it
        std::uint32_t jump;     // index of its JumpIfZero
        std::uint64_t segmentsAtOpen;  // segmentsStarted_ right after its JumpIfZero
        // What a rewrite of the loop into straight-line code restores.
        std::uint32_t barrierBefore;
        std::uint32_t segmentBefore;
        std::optional<std::uint8_t> knownZeroBefore;
        std::uint8_t outerOffset;
        // What the segment before held where its rewrite ended, at code
        // index flushBefore: held_ from heldBegin on. Not continuable: a
        // rewrite of the loop walks the segment again.
        bool continuable;
        std::size_t flushBefore;
        std::size_t heldBegin;
    };
    // A segment that a rewritten loop continues: the code from `from` on
    // is still to be walked, and the ops from `flush` to `from` make what
    // continuedHeld_ holds.
    struct Continued {
        std::size_t from;
        std::size_t flush;
    };
    struct Fixup {
        std::uint32_t at;        // index of a jump
        std::uint32_t position;  // where it lands, length + 1 for the end
    };

    std::vector<Instr>& code() { return program_.code; }
    std::uint32_t here() { return static_cast<std::uint32_t>(code().size()); }

    // Straight-line code ends at a jump, at a place a jump lands on, and at a
    // change of the pointer or page that offsets cannot follow. The code
    // since its start is rewritten first; then control ops may be appended.
    //
    // Where a loop rewritten into straight-line code continues the segment
    // before its "[", the rewrite of that part stands: only the code from
    // the "[" on is walked, taking up what was held where that part ended
    // in place of the ops that made it there. Walking the whole segment
    // again after every such loop would make a long body with many of them
    // cost the square of its length.
    //
    // `counter`, when given, is the cell a loop's jump back tests right after.
    void closeSegment(std::optional<std::uint8_t> counter = std::nullopt) {
        endIsTarget_ = false;
        lastHeld_.clear();
        lastFlush_ = code().size();
        lastContinuable_ = true;
        const std::optional<Continued> continued = std::exchange(continued_, std::nullopt);
        if (!passes_.mergeRuns) return;
        std::size_t from = segment_;
        std::size_t to = segment_;
        StraightLineOptimizer::Ends ends{{}, &lastHeld_, counter};
        if (continued) {
            from = continued->from;
            to = continued->flush;
            ends.before = continuedHeld_;
        } else if (code().size() <= segment_) {
            return;
        }
        const StraightLine& line = straightLine_.run(std::span(code()).subspan(from), static_cast<std::uint32_t>(from),
                                              static_cast<std::uint32_t>(to), program_.pool, ends);
        code().resize(to);
        code().insert(code().end(), line.code.begin(), line.code.end());
        endIsTarget_ = line.endIsTarget;
        lastFlush_ = to + line.flushFrom;
        // A guard that jumps to the end needs every change made before it:
        // what follows is walked with the segment again.
        lastContinuable_ = !line.endIsTarget;
        // Indices inside have moved; what the rewrite could merge, it has.
        barrier_ = code().size();
    }
    void startSegment() {
        ++segmentsStarted_;
        barrier_ = segment_ = code().size();
        knownZero_.reset();
        continued_.reset();
    }

    // A loop's jump back; the counter's last change, when it is the last op,
    // goes into the jump. Returns the index of the jump.
    std::uint32_t emitBackJump(std::uint8_t move, std::uint8_t test, std::uint32_t target) {
        if (passes_.mergeRuns && !endIsTarget_ && code().size() > segment_) {
            const Instr last = code().back();
            if (last.op == Op::AddAt && last.a == static_cast<std::uint8_t>(move + test)) {
                code().back() = instr(Op::AddJumpIfNonZero, move, test, last.b, target);
                return here() - 1;
            }
        }
        code().push_back(instr(Op::JumpIfNonZero, move, test, 0, target));
        return here() - 1;
    }

    void materialize() {
        const std::uint8_t o = offset_;
        offset_ = 0;
        emitMove(o);
    }

    void emitMove(std::uint8_t n) {
        if (n == 0) return;
        if (passes_.mergeRuns && code().size() > barrier_ && code().back().op == Op::Move) {
            code().back().a = static_cast<std::uint8_t>(code().back().a + n);
            if (code().back().a == 0) code().pop_back();
            return;
        }
        code().push_back(instr(Op::Move, n));
    }

    void move(std::uint8_t n) {
        if (passes_.foldOffsets) {
            offset_ = static_cast<std::uint8_t>(offset_ + n);
        } else {
            emitMove(n);
        }
    }

    // Merges a change of cell k into an earlier op of the same straight-line
    // code when only changes of other cells stand between them. A set also
    // drops an earlier multiplication into k, which it makes dead.
    void changeCell(std::uint8_t k, std::uint8_t value, bool set) {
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

    void cellOp(Op op) { code().push_back(instr(op, offset_)); }

    void emitSimple(Instruction in) {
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

    // Where a run of one of + - > < that starts at p ends, when one op may
    // take it all: the same byte again and again, up to the chain's stop,
    // with no jump landing inside it. p + 1 for any other byte.
    std::uint32_t runEnd(std::uint32_t p, std::uint32_t stop) const {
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

    // The first position after p, up to the chain's stop, whose byte is not
    // alike or where a jump lands.
    template <typename Alike>
    std::uint32_t endOfSame(std::uint32_t p, std::uint32_t stop, Alike alike) const {
        std::uint32_t q = p + 1;
        while (q != stop && q <= n_ && alike(text_[q - 1]) && reach_.flags(q) == 0) ++q;
        return q;
    }

    // What `count` of the instruction in a row do, merged exactly as each
    // of them would merge with the one before.
    void emitRun(Instruction in, std::uint32_t count) {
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

    // The bytes between the quotes; of more than 256 only the last 256
    // survive, since the literal wraps within the page.
    void emitString(std::uint32_t position) {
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

    void emitWarnings(const NumberLiteral& lit) {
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

    void emitNumber(const NumberLiteral& lit) {
        emitWarnings(lit);
        const auto at = static_cast<std::uint32_t>(program_.pool.size());
        for (int i = 0; i < lit.cells.count; ++i) program_.pool.push_back(static_cast<char>(lit.cells.bytes[i]));
        code().push_back(instr(Op::SetBytes, offset_, static_cast<std::uint8_t>(lit.cells.count - 1), 0, at));
        move(static_cast<std::uint8_t>(lit.cells.count));
    }

    void openBracket(std::uint32_t position) {
        const std::uint32_t partner = index_.link[position];
        const std::uint8_t outer = offset_;
        closeSegment();
        Frame frame{partner, here(), 0, static_cast<std::uint32_t>(barrier_), static_cast<std::uint32_t>(segment_),
                    knownZero_, outer, lastContinuable_, lastFlush_, held_.size()};
        code().push_back(instr(Op::JumpIfZero, outer, 0));
        offset_ = 0;
        startSegment();
        if (partner == 0) {
            fixups_.push_back({frame.jump, n_ + 1});  // a taken "[" without partner ends the run
            return;
        }
        frame.segmentsAtOpen = segmentsStarted_;
        held_.insert(held_.end(), lastHeld_.begin(), lastHeld_.end());
        frames_.push_back(frame);
    }

    // The "[" of a frame whose "]" this chain never reads jumps through its
    // landing position like any other jump.
    void abandon(const Frame& frame) { fixups_.push_back({frame.jump, frame.close + 1}); }

    void closeBracket(std::uint32_t position) {
        while (!frames_.empty() && frames_.back().close < position) {
            abandon(frames_.back());
            held_.resize(frames_.back().heldBegin);
            frames_.pop_back();
        }
        if (!frames_.empty() && frames_.back().close == position) {
            const Frame frame = frames_.back();
            frames_.pop_back();
            closeLoop(frame);
            held_.resize(frame.heldBegin);
            return;
        }
        // A "]" whose "[" runs elsewhere, or that has none: then the run goes
        // on at position 2.
        const std::uint32_t partner = index_.link[position];
        closeSegment();
        fixups_.push_back({emitBackJump(offset_, 0, 0), partner != 0 ? partner + 1 : 2});
        offset_ = 0;
        startSegment();
        knownZero_ = 0;
    }

    void closeLoop(const Frame& f) {
        const std::uint32_t bodyBegin = f.jump + 1;
        closeSegment(offset_);
        if (segmentsStarted_ == f.segmentsAtOpen) {
            std::uint8_t net = offset_;
            bool onlyMoves = true;
            for (std::size_t i = bodyBegin; i < code().size(); ++i) {
                if (code()[i].op == Op::Move) {
                    net = static_cast<std::uint8_t>(net + code()[i].a);
                } else {
                    onlyMoves = false;
                }
            }
            if (passes_.scans && onlyMoves && net != 0) {
                dropLoopEntriesFrom(f.jump);
                code().resize(f.jump);
                segmentsStarted_ = f.segmentsAtOpen - 1;
                code().push_back(instr(Op::Scan, f.outerOffset, net));
                offset_ = 0;
                startSegment();
                knownZero_ = 0;
                return;
            }
            if (net == 0 && offset_ == 0 && rewriteBalanced(f)) return;
        }
        // A loop that stays a loop.
        if (passes_.ifs && counterKnownZero()) {
            // The counter is 0 whenever the body ends: no jump back.
            materialize();
            code()[f.jump].x = here();
            startSegment();
            knownZero_ = 0;
            return;
        }
        loopEntries_.push_back({index_.link[f.close], bodyBegin, 0});
        emitBackJump(offset_, 0, bodyBegin);
        offset_ = 0;
        code()[f.jump].x = here();
        startSegment();
        knownZero_ = 0;
    }

    // The loops inside one rewritten from code index `jump` on are gone.
    void dropLoopEntriesFrom(std::uint32_t jump) {
        while (!loopEntries_.empty() && loopEntries_.back().op >= jump) loopEntries_.pop_back();
    }

    // Whether the cell a jump back would test, at the pending offset, holds 0
    // whenever the code so far has run.
    bool counterKnownZero() {
        if (code().size() == segment_) return knownZero_ == offset_;
        return knownZeroAfter(std::span(code()).subspan(segment_), static_cast<std::uint32_t>(segment_),
                              program_.pool, knownZero_, offset_, budget_);
    }

    // A clean loop whose body leaves the pointer where it was.
    bool rewriteBalanced(const Frame& f) {
        const std::uint32_t bodyBegin = f.jump + 1;
        const std::span<const Instr> body = std::span(code()).subspan(bodyBegin);
        if (solveLoop(body, bodyBegin, program_.pool, budget_, passes_.closedForms, passes_.ifs, solved_)) {
            dropLoopEntriesFrom(f.jump);
            code().resize(f.jump);
            segmentsStarted_ = f.segmentsAtOpen - 1;
            barrier_ = f.barrierBefore;
            segment_ = f.segmentBefore;
            knownZero_ = f.knownZeroBefore;
            bool guardsToEnd = false;
            for (Instr in : solved_) {
                shiftOffsets(in, f.outerOffset);
                if (in.op == Op::SkipIfZero) {
                    guardsToEnd = guardsToEnd || in.x == solved_.size();
                    in.x += f.jump;
                }
                code().push_back(in);
            }
            if (guardsToEnd) barrier_ = code().size();
            if (f.continuable && passes_.mergeRuns) {
                continuedHeld_.assign(held_.begin() + static_cast<std::ptrdiff_t>(f.heldBegin), held_.end());
                continued_ = Continued{f.jump, f.flushBefore};
            }
            offset_ = f.outerOffset;
            return true;
        }
        if (!passes_.foldOffsets || f.outerOffset == 0) return false;
        // Test the counter where it is instead of moving the pointer there.
        for (std::size_t i = bodyBegin; i < code().size(); ++i) shiftOffsets(code()[i], f.outerOffset);
        code()[f.jump] = instr(Op::JumpIfZero, 0, f.outerOffset);
        loopEntries_.push_back({index_.link[f.close], bodyBegin, f.outerOffset});
        emitBackJump(0, f.outerOffset, bodyBegin);
        code()[f.jump].x = here();
        offset_ = f.outerOffset;
        startSegment();
        knownZero_ = f.outerOffset;
        return true;
    }

    void label(std::uint32_t position) {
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

    void layOut(const Chain& chain) {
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

    std::string_view text_;
    const std::uint32_t n_;
    const bool warn_;
    const Passes passes_;
    const TextIndex index_;
    const DecodedText reach_;
    SolverBudget budget_;
    std::vector<Instr> solved_;  // the code of the loop solved last
    StraightLineOptimizer straightLine_;

    Program program_;
    // The code index of each position that jumps land on, in the order they
    // were laid out, sorted by position before the jumps are resolved. Only
    // such positions take memory, not every byte of the text.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> outAt_;

    std::uint32_t landing(std::uint32_t position) const {
        const auto after = std::upper_bound(outAt_.begin(), outAt_.end(), position,
                                            [](std::uint32_t p, const auto& label) { return p < label.first; });
        if (after == outAt_.begin() || (after - 1)->first != position) return kNowhere;
        return (after - 1)->second;
    }
    std::vector<Frame> frames_;
    std::vector<Fixup> fixups_;
    std::vector<LoopEntry> loopEntries_;  // in the order the loops closed
    std::uint8_t offset_ = 0;                // the pointer move not yet made
    std::size_t barrier_ = 0;                // no op before this index is merged with a later one
    std::size_t segment_ = 0;                // where the current straight-line code begins
    std::optional<std::uint8_t> knownZero_;  // an offset known to hold 0 where the segment begins
    // Segments begun by code still laid out: unchanged since a "[" means its
    // body is one straight-line segment. A loop rewritten into other code
    // takes back the segment its "[" began, hence the count of its frame - 1.
    std::uint64_t segmentsStarted_ = 0;
    std::uint32_t previous_ = 0;  // position of the op laid out last, 0 at a chain's start
    bool endIsTarget_ = false;    // a guard jumps to the end of the segment just closed
    // What the segment just closed left held, and where its ops that make
    // it begin; kept per open loop in held_, and for the segment that a
    // rewritten loop continues in continuedHeld_.
    std::vector<HeldChange> lastHeld_;
    std::size_t lastFlush_ = 0;
    bool lastContinuable_ = false;
    std::vector<HeldChange> held_;
    std::vector<HeldChange> continuedHeld_;
    std::optional<Continued> continued_;
};

}  // namespace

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
