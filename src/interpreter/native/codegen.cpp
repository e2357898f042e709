// One pass over the ops, each turned into a few x86-64 instructions with
// Xbyak, into memory sized up front from a bound per op. The registers
// are planned in generator.h.
//
// Loops whose pointer stays put within a pass are made twice: a
// fast copy that addresses cells as [rbx + r13 + k] directly, and the general
// copy, out of line at the end. Each pass begins with one test of the
// pointer: when no offset of the loop can wrap around the page from where it
// stands, the pass runs the fast copy, otherwise the general one.
//
// Layout: the exits first, then the entry, then the ops in order, then the
// general copies of the versioned loops, so that every jump to an exit is
// backward and needs no fixup. Jumps between ops go backward to a known
// address or forward through a 32-bit displacement patched at the end.
#include "interpreter/native/codegen.h"
#include "interpreter/native/generator.h"

#include <algorithm>

namespace xbf::native {

namespace {

// Tables of 256 bytes make loops fast, but a closed form can take 32 of
// them a cell, and code with many such loops would spend more on making
// them than it saves: past this many bytes of tables in one code, loops
// fold without tables and without closed forms.
constexpr std::size_t kTableBytes = std::size_t{256} << 10;

// What quick code adds to a jump backwards: a subtraction, a jump back and
// the way out with its op.
constexpr std::size_t kCountBytes = 40;

// What quick code adds where it enters a loop's region: the count of the
// region before added up, the new one set.
constexpr std::size_t kResetBytes = 40;

}  // namespace

std::size_t maxBytes(const threaded::Instr& in) {
    using threaded::Op;
    switch (in.op) {
        case Op::Move: return 8;
        case Op::AddAt:
        case Op::SetAt:
        case Op::ShiftRight:
        case Op::ShiftLeft:
        case Op::Complement: return 40;
        // With a guess: its check in line, and the miss out of line.
        case Op::SetPointer: return 40 + 24 + kColdBytes;
        case Op::AddMul: return 48;
        case Op::CycleDown: return 128;
        // Inline stores, or a copy in blocks of 16 and a register per cell.
        case Op::SetBytes: return 200 + 24 * ((in.b + 16u) / 16);
        case Op::Output: return 64 + kColdBytes;
        case Op::OrNext:
        case Op::AndNext:
        case Op::XorNext: return kCombineBytes + kColdPerCombine;
        case Op::Input: return 48 + kColdBytes;
        case Op::LoadFirst:
        case Op::StoreFirst:
        case Op::Warn:
        case Op::SkipIfZero: return 32;
        case Op::SetPage: return 32 + 24 + kColdBytes;
        case Op::Fail:
        case Op::End: return 8;
        // With quick code's count of work and its way out.
        case Op::Jump: return 24 + kCountBytes;
        // A walking loop's call and plan.
        case Op::JumpIfZero: return 48 + 40 + alignof(WalkPlan) + sizeof(WalkPlan);
        case Op::JumpIfNonZero: return 48 + kCountBytes;
        case Op::AddJumpIfNonZero: return 64 + kCountBytes;
        case Op::Scan: return 400;
    }
    return 128;
}

std::size_t codeBound(const std::vector<threaded::Instr>& code, Region region, const std::vector<Loop>& loops,
                      const std::vector<std::optional<FoldedLoop>>& folded, bool generalCopies) {
    std::size_t bound = kFrameBytes + kLeaveBytes;
    for (const auto& f : folded)
        if (f) bound += f->maxBytes();
    for (std::uint32_t i = region.first; i <= region.last; ++i) bound += maxBytes(code[i]);
    // Each op of a loop once more: what a fast copy adds to it, and its
    // general copy, or in place of that, the way out.
    for (const Loop& l : loops) {
        bound += kLoopBytes + kLeaveBytes;
        for (std::uint32_t i = l.first; i <= l.last; ++i)
            bound += kFastExtraBytes + (generalCopies ? maxBytes(code[i]) : 0);
    }
    return bound;
}

// False when some op is not handled or took more than its bound.
bool Generator::generate(std::uint32_t entryOp) {
    const std::vector<threaded::Instr>& code = program_.code;
    if (code.empty() || !endsPath(code.back().op) || region_.last >= code.size()) return false;
    landing_.assign(region_, false);
    for (std::uint32_t i = region_.first; i <= region_.last; ++i) {
        const threaded::Instr& in = code[i];
        if (!isJump(in.op)) continue;
        // Within the region, or to the op after it, where the run leaves it.
        if (in.x >= code.size() || in.x < region_.first || in.x > region_.last + 1) return false;
        landing_[in.x] = true;
    }
    if (!region_.holds(entryOp) || (entryOp != region_.first && !landing_[entryOp])) return false;
    entryOp_ = entryOp;
    // Both copies of a loop leave it into the op after it, and what the
    // code does there it knows nothing of.
    for (const Loop& l : loops_) landing_[l.last + 1] = true;
    landing_[region_.last + 1] = true;
    for (const std::uint32_t r : quick_.resets) landing_[r] = true;
    at_.assign(region_, 0);
    emitExits();
    const bool leaves = region_.last + 1 < code.size();
    if (leaves) {
        at_[region_.last + 1] = getSize();
        emitLeave(region_.last + 1);
    }
    entry_ = getSize();
    emitEntry();
    const auto inside = [&](const Loop& l) { return entryOp_ > l.first && entryOp_ <= l.last; };
    if (entryOp_ != region_.first) {
        jmp(getCurr(), T_NEAR);
        entryJump_ = getSize() - 4;
        if (std::none_of(loops_.begin(), loops_.end(), inside)) fixups_.push_back({entryJump_, entryOp_});
    }
    std::size_t next = 0;
    std::size_t nextReset = 0;
    const std::uint32_t end = region_.last + 1;
    for (std::uint32_t i = region_.first; i < end; ++i) {
        if (nextReset < quick_.resets.size() && quick_.resets[nextReset] == i) {
            // A loop that quick code enters from before it counts its own
            // work, and the one before adds what it did to the code's;
            // its jumps back land after this.
            resetAt_.push_back(getSize());
            const auto loopWork = static_cast<std::uint32_t>(std::min<std::uint64_t>(quick_.loopWork, 0x7FFFFFFF));
            mov(rax, qword[r14 + offsetof(Context, loopStart)]);
            sub(rax, r15);
            add(qword[r14 + offsetof(Context, worked)], rax);
            mov(r15, loopWork);
            mov(qword[r14 + offsetof(Context, loopStart)], r15);
            ++nextReset;
        }
        if (next < loops_.size() && loops_[next].first == i) {
            if (!emitFastCopy(loops_[next])) return false;
            i = loops_[next++].last;
            continue;
        }
        at_[i] = getSize();
        const std::uint32_t chain = chainAt(i, next < loops_.size() ? loops_[next].first : end);
        if (chain > 1) {
            if (!emitChain(i, chain)) return false;
            for (std::uint32_t j = 1; j < chain; ++j) at_[i + j] = at_[i];
            i += chain - 1;
            continue;
        }
        if (!emitOp(i)) return false;
    }
    if (leaves && !endsPath(code[region_.last].op)) jmp(getCode() + at_[end], T_NEAR);
    for (Loop& l : loops_) {
        // Without its general copy, the run leaves the code at the loop's
        // top, where everything is in memory; but an entry below the top
        // needs the copy.
        const bool entered = entryOp_ != region_.first && inside(l);
        if (!generalCopies_ && !entered) {
            patch(l.toGeneral, getSize());
            emitLeave(l.first);
            continue;
        }
        if (!emitGeneralCopy(l)) return false;
        if (entered) patch(entryJump_, generalAt_[entryOp_ - l.first]);
    }
    for (Cold& c : cold_) {
        const std::size_t start = getSize();
        L(c.entry);
        c.body();
        jmp(c.back, T_NEAR);
        if (getSize() - start > kColdBytes) return false;
    }
    for (const ColdCall& c : coldCalls_) {
        const std::size_t start = getSize();
        patch(c.jump, start);
        if (c.byteIn >= 0) movzx(eax, Xbyak::Reg64(c.byteIn).cvt8());
        Xbyak::CodeGenerator::call(c.stub);
        if (c.widen) movzx(eax, al);
        jmp(getCode() + c.back, T_NEAR);
        if (getSize() - start > kColdBytes) return false;
    }
    for (const Fixup& f : fixups_) patch(f.at, forwardAt(f.target));
    return true;
}

std::size_t Generator::forwardAt(std::uint32_t target) const {
    const auto r = std::lower_bound(quick_.resets.begin(), quick_.resets.end(), target);
    if (r != quick_.resets.end() && *r == target) return resetAt_[static_cast<std::size_t>(r - quick_.resets.begin())];
    return at_[target];
}

void Generator::countWorkBack(std::uint32_t from, std::uint32_t target, const void* to, bool homesLive) {
    sub(r15, std::min<std::uint32_t>(from - target, 0x7FFFFFFEu) + 1);
    jae(to);
    if (homesLive) writeHomes();
    mov(dword[r14 + offsetof(Context, leftAt)], target);
    jmp(hot_, T_NEAR);
}

void Generator::emitLeave(std::uint32_t op) {
    mov(dword[r14 + offsetof(Context, leftAt)], op);
    jmp(left_, T_NEAR);
}

void Generator::mark(std::uint32_t i) {
    if (marks_ != nullptr) marks_->push_back({getSize(), i, general_ != nullptr});
}

void Generator::patch(std::size_t at, std::size_t target) {
    const std::int64_t disp = static_cast<std::int64_t>(target) - static_cast<std::int64_t>(at + 4);
    rewrite(at, static_cast<std::uint64_t>(disp), 4);
}

// One op at the current position, whose start the caller has recorded.
// Ops that the one before takes along, such as the rest of a run of
// shifts, leave i on the last op taken.
bool Generator::emitOp(std::uint32_t& i) {
    const std::size_t start = getSize();
    mark(i);
    if (landing_[i]) forgetAll();
    if (!emit(program_.code[i], i)) return false;
    const std::size_t cold = coldBytes(program_.code[i].op);
    std::size_t bound = maxBytes(program_.code[i]) - cold + (fast_ ? kFastExtraBytes : 0);
    // The ops taken along have bounds of their own in the memory reserved.
    for (std::uint32_t j = 1; j <= taken_; ++j) bound += maxBytes(program_.code[i + j]) - coldBytes(program_.code[i + j].op);
    const bool fits = getSize() - start <= bound;
    i += taken_;
    taken_ = 0;
    return fits;
}

void Generator::branch(Cond cond, const void* to) {
    switch (cond) {
        case Cond::Always: jmp(to); break;
        case Cond::Zero: jz(to); break;
        case Cond::NonZero: jnz(to); break;
    }
}

// A jump from op `from` to op `target`; a counted one, taken backward,
// spends a step, as in the threaded engine. Within the general copy of
// a loop, a jump into the loop below its top stays in that copy; from a
// fast copy, a jump out of the loop first writes its registers back
// (plain stores, which keep the flags of the test).
void Generator::jumpTo(Cond cond, std::uint32_t target, std::uint32_t from, bool counted) {
    const bool local = general_ != nullptr && target > general_->first && target <= general_->last;
    const bool leaves = loop_ != nullptr && !(target > loop_->first && target <= loop_->last);
    if (leaves && cond != Cond::Always && borrowed()) {
        // Writing the registers back gives the borrowed ones their own
        // values again: only on the way out, not where the copy goes on.
        Xbyak::Label stay;
        if (cond == Cond::Zero) jnz(stay, T_NEAR);
        if (cond == Cond::NonZero) jz(stay, T_NEAR);
        jumpTo(Cond::Always, target, from, counted);
        L(stay);
        return;
    }
    if (leaves) writeHomes();
    const bool backward = target <= from;
    if (!backward) {
        // A placeholder displacement, patched once the target is laid out.
        if (cond == Cond::Always) {
            jmp(getCurr(), T_NEAR);
        } else {
            branch(cond, getCurr());
        }
        (local ? localFixups_ : fixups_).push_back({getSize() - 4, target});
        return;
    }
    const void* const to = getCode() + (local ? generalAt_[target - general_->first] : at_[target]);
    if (!(counted && countsInR15())) {
        branch(cond, to);
        return;
    }
    Xbyak::Label stay;
    if (cond == Cond::Zero) jnz(stay);
    if (cond == Cond::NonZero) jz(stay);
    if (countWork_) {
        countWorkBack(from, target, to, loop_ != nullptr && !leaves);
        L(stay);
        return;
    }
    sub(r15, 1);
    if (loop_ == nullptr || leaves) {
        jb(budgetExhausted_);
    } else {
        // An inner loop of a fast copy: the cells go back to memory
        // before the run stops.
        Xbyak::Label go;
        jae(go);
        writeHomes();
        jmp(budgetExhausted_, T_NEAR);
        L(go);
    }
    jmp(to);
    L(stay);
}

void Generator::callStub(const std::uint8_t* stub) {
    Xbyak::CodeGenerator::call(stub);
    forgetCall();
    afterCall();
}


std::optional<Code> generate(const threaded::Program& program, std::uint64_t stepBudget,
                             std::vector<CodeMark>* marks, const Ideas& chosen, Start start) {
    const Abi& abi = hostAbi();
    // Quick code folds no passes, and counts work in r15 where a step
    // budget would count steps.
    const bool quick = start.quickWork != 0 && stepBudget == 0;
    Ideas ideas = chosen;
    if (quick) ideas.foldedPasses = false;
    if (program.code.empty() || start.op >= program.code.size()) return std::nullopt;
    Region region = !start.regionOnly   ? wholeCode(program.code)
                    : start.regions != nullptr ? start.regions->around(start.op)
                                               : regionAround(program.code, start.op);
    if (start.toTheEnd) region.last = wholeCode(program.code).last;
    std::optional<QuickCount> count;
    if (quick) {
        // Quick code runs on through the regions after the first, up to the
        // op given, and counts the work of each loop it comes to.
        if (start.regions == nullptr) return std::nullopt;
        region.last = std::clamp(start.quickThrough, region.last, wholeCode(program.code).last);
        count.emplace();
        count->loopWork = start.quickLoopWork;
        for (std::uint32_t s = start.regions->around(region.first).last + 1; s <= region.last;) {
            const Region r = start.regions->around(s);
            if (r.last > r.first) count->resets.push_back(r.first);
            s = r.last + 1;
        }
    }
    const bool generalCopies = start.generalCopies || !start.regionOnly;
    std::vector<Loop> loops;
    if (ideas.fastCopies) {
        const unsigned registers = ideas.homes ? std::size(abi.homes) + (stepBudget == 0 && !quick ? 1 : 0) : 0;
        loops = findLoops(program.code, registers, ideas.homes, ideas.hoistedStores, region);
    }
    // Folded passes count no steps.
    std::vector<std::optional<FoldedLoop>> folded;
    std::size_t tableBytes = 0;
    for (const Loop& l : loops) {
        const bool roomForTables = tableBytes < kTableBytes;
        folded.push_back(ideas.foldedPasses && stepBudget == 0
                             ? foldLoop(program, l, ideas.foldingRegisters != 0 ? std::min(ideas.foldingRegisters, foldingRegisters()) : foldingRegisters(),
                                        ideas.stepOrder, ideas.tables && roomForTables, ideas.closedPasses && roomForTables)
                             : std::nullopt);
        if (folded.back()) tableBytes += folded.back()->tableBytes();
    }
    const std::size_t resetBytes = count ? kResetBytes * count->resets.size() : 0;
    auto memory = ExecutableMemory::reserve(codeBound(program.code, region, loops, folded, generalCopies) + resetBytes);
    if (!memory) return std::nullopt;
    std::size_t size = 0;
    std::size_t entry = 0;
    try {
        Generator generator(program, std::move(loops), std::move(folded), stepBudget != 0, *memory, marks, abi, ideas,
                            region, generalCopies, std::move(count));
        if (!generator.generate(start.op)) return std::nullopt;
        size = generator.getSize();
        entry = generator.entry();
    } catch (const Xbyak::Error&) {
        return std::nullopt;
    }
    if (!memory->makeExecutable(size)) return std::nullopt;
    return Code(std::move(*memory), size, entry, quick ? start.quickWork : stepBudget, region);
}

}  // namespace xbf::native
