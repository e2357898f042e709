// Straight-line segments, brackets and loops: where a segment ends and is
// rewritten, and what becomes of each loop when its "]" is laid out.
#include "interpreter/optimizing/translator.h"

namespace xbf::threaded {

// Pending pointer moves are left in offset_ for the caller to deal with. What the rewrite learned
// goes into the last... fields, which openBracket copies into its frame. They are reset even
// without mergeRuns, so a frame never picks up values of an earlier segment.
void Translator::closeSegment(std::optional<std::uint8_t> counter) {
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
    // When a segment is continued, the cut is at flush, before the first op walked: with flush 7
    // and from 9, ops 7 and 8 go as well, since their changes were passed in as ends.before.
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

// The addition runs before the jump moves the pointer, so its offset must equal move + test modulo
// 256: move 255 and test 2 match an AddAt at 1. With endIsTarget_ set nothing is fused, because a
// guard aimed past the addition would then skip the loop's test too.
std::uint32_t Translator::emitBackJump(std::uint8_t move, std::uint8_t test, std::uint32_t target) {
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

void Translator::openBracket(std::uint32_t position) {
    const std::uint32_t partner = index_.link[position];
    const std::uint8_t outer = offset_;
    closeSegment();
    // Taken after closeSegment, whose results it stores, and before startSegment overwrites
    // barrier_, segment_ and knownZero_.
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

void Translator::closeBracket(std::uint32_t position) {
    // Frames are nested, so those ending before this position are on top; held_ is cut back with
    // each to stay in step.
    while (!frames_.empty() && frames_.back().close < position) {
        abandon(frames_.back());
        held_.resize(frames_.back().heldBegin);
        frames_.pop_back();
    }
    if (!frames_.empty() && frames_.back().close == position) {
        const Frame frame = frames_.back();
        frames_.pop_back();
        // Must come before held_ is cut, because rewriteBalanced still copies this frame's part of
        // it.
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

void Translator::closeLoop(const Frame& f) {
    const std::uint32_t bodyBegin = f.jump + 1;
    closeSegment(offset_);
    if (segmentsStarted_ == f.segmentsAtOpen) {
        // Wraps like the pointer: a body of one "<" gives 255. A sum of 0 is no scan, as the loop
        // would test the same cell forever.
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
            // startSegment below adds the 1 back, so an enclosing loop sees a changed count and is
            // not taken for straight-line code.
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

// Loops are recorded as they close, so the inner ones of the loop being replaced are all at the
// back.
void Translator::dropLoopEntriesFrom(std::uint32_t jump) {
    while (!loopEntries_.empty() && loopEntries_.back().op >= jump) loopEntries_.pop_back();
}

bool Translator::counterKnownZero() {
    // With no code since the segment began, only the fact noted there counts; an empty knownZero_
    // compares unequal to any offset.
    if (code().size() == segment_) return knownZero_ == offset_;
    return knownZeroAfter(std::span(code()).subspan(segment_), static_cast<std::uint32_t>(segment_),
                          program_.pool, knownZero_, offset_, budget_);
}

bool Translator::rewriteBalanced(const Frame& f) {
    const std::uint32_t bodyBegin = f.jump + 1;
    const std::span<const Instr> body = std::span(code()).subspan(bodyBegin);
    if (solveLoop(body, bodyBegin, program_.pool, budget_, passes_.closedForms, passes_.ifs, solved_)) {
        dropLoopEntriesFrom(f.jump);
        code().resize(f.jump);
        // Unlike for a Scan, no segment is started afterwards, so the enclosing loop can still
        // count as straight-line code and be solved in turn.
        segmentsStarted_ = f.segmentsAtOpen - 1;
        barrier_ = f.barrierBefore;
        segment_ = f.segmentBefore;
        knownZero_ = f.knownZeroBefore;
        bool guardsToEnd = false;
        for (Instr in : solved_) {
            shiftOffsets(in, f.outerOffset);
            if (in.op == Op::SkipIfZero) {
                // Compared before the shift, while targets still count from the start of solved_:
                // with the jump at 10, a target of 3 becomes 13. A guard to the end raises the
                // barrier, or a later change could merge into an op that the guard skips.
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
        // The dropped JumpIfZero would have made this move, so it is pending again.
        offset_ = f.outerOffset;
        return true;
    }
    if (!passes_.foldOffsets || f.outerOffset == 0) return false;
    // Test the counter where it is instead of moving the pointer there.
    for (std::size_t i = bodyBegin; i < code().size(); ++i) shiftOffsets(code()[i], f.outerOffset);
    // The new op has no target yet; it is set once the back jump is laid out. The pointer never
    // moves to the counter, so the outer offset stays pending and is also where the 0 is known
    // afterwards.
    code()[f.jump] = instr(Op::JumpIfZero, 0, f.outerOffset);
    loopEntries_.push_back({index_.link[f.close], bodyBegin, f.outerOffset});
    emitBackJump(0, f.outerOffset, bodyBegin);
    code()[f.jump].x = here();
    offset_ = f.outerOffset;
    startSegment();
    knownZero_ = f.outerOffset;
    return true;
}

}  // namespace xbf::threaded
