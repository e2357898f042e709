// The translator from a text to threaded code: lays the chains of decode.h
// out one after the other and optimises while it emits them, in one pass:
// every loop is rewritten, if at all, at the moment its "]" is emitted, when
// its body (inner loops already rewritten) is the code at the end of the
// output.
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
//
// Laying chains out and the ops of straight-line code are in translate.cpp;
// segments, brackets and loops in translate_loops.cpp. Only those two and
// the translator's entry points use this header.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "interpreter/optimizing/decode.h"
#include "interpreter/optimizing/instructions.h"
#include "interpreter/optimizing/loop_solver.h"
#include "interpreter/optimizing/straight_line.h"
#include "interpreter/optimizing/text_index.h"
#include "interpreter/optimizing/translate.h"

namespace xbf::threaded {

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

    Program run();

private:
    // The most ops a translation makes room for before it begins.
    static constexpr std::size_t kFirstCapacity = 1024;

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
    void closeSegment(std::optional<std::uint8_t> counter = std::nullopt);
    void startSegment() {
        ++segmentsStarted_;
        barrier_ = segment_ = code().size();
        knownZero_.reset();
        continued_.reset();
    }

    // A loop's jump back; the counter's last change, when it is the last op,
    // goes into the jump. Returns the index of the jump.
    std::uint32_t emitBackJump(std::uint8_t move, std::uint8_t test, std::uint32_t target);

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
    void changeCell(std::uint8_t k, std::uint8_t value, bool set);

    void cellOp(Op op) { code().push_back(instr(op, offset_)); }

    void emitSimple(Instruction in);

    // Where a run of one of + - > < that starts at p ends, when one op may
    // take it all: the same byte again and again, up to the chain's stop,
    // with no jump landing inside it. p + 1 for any other byte.
    std::uint32_t runEnd(std::uint32_t p, std::uint32_t stop) const;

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
    void emitRun(Instruction in, std::uint32_t count);

    // The bytes between the quotes; of more than 256 only the last 256
    // survive, since the literal wraps within the page.
    void emitString(std::uint32_t position);

    void emitWarnings(const NumberLiteral& lit);

    void emitNumber(const NumberLiteral& lit);

    void openBracket(std::uint32_t position);

    // The "[" of a frame whose "]" this chain never reads jumps through its
    // landing position like any other jump.
    void abandon(const Frame& frame) { fixups_.push_back({frame.jump, frame.close + 1}); }

    void closeBracket(std::uint32_t position);

    void closeLoop(const Frame& f);

    // The loops inside one rewritten from code index `jump` on are gone.
    void dropLoopEntriesFrom(std::uint32_t jump);

    // Whether the cell a jump back would test, at the pending offset, holds 0
    // whenever the code so far has run.
    bool counterKnownZero();

    // A clean loop whose body leaves the pointer where it was.
    bool rewriteBalanced(const Frame& f);

    void label(std::uint32_t position);

    void layOut(const Chain& chain);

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

    std::uint32_t landing(std::uint32_t position) const;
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

}  // namespace xbf::threaded
