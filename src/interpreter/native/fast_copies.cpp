// The two copies of a versioned loop, and the cells its fast copy keeps in
// registers.
#include "interpreter/native/generator.h"

namespace xbf::native {

// The top of a loop: one test of the pointer chooses the copy; the fast
// copy follows in line, after the loads of the cells it keeps in
// registers. A loop whose pointer stays tests once and then jumps back
// past the test and the loads; any other tests on every pass.
bool Generator::emitFastCopy(Loop& l) {
    const std::size_t start = getSize();
    at_[l.first] = start;
    mark(l.first);
    forgetAll();
    if (l.lo >= 0) {
        cmp(r13d, 255 - l.hi);
    } else {
        lea(eax, ptr[r13 + l.lo]);
        cmp(eax, 255 - (l.hi - l.lo));
    }
    ja(getCurr());
    l.toGeneral = getSize() - 4;
    const std::optional<FoldedLoop>& folded = folded_[static_cast<std::size_t>(&l - loops_.data())];
    Xbyak::Label foldedDone;
    const std::size_t foldedStart = getSize();
    if (folded) emitFolded(*folded, foldedDone);
    const std::size_t foldedBytes = getSize() - foldedStart;
    if (folded && foldedBytes > folded->maxBytes()) return false;
    // Passes without a guard run the loop to its end themselves, and
    // nothing else leads into the fast copy (an entry inside the loop goes
    // to the general one), so it would be code that never runs.
    if (folded && !folded->handsOver()) {
        L(foldedDone);
        return true;
    }
    loop_ = &l;
    fast_ = true;
    if (borrowed()) {
        push(r12);
        push(r14);
    }
    loadHomes();
    if (getSize() - start - foldedBytes > kLoopBytes) return false;
    for (std::uint32_t i : l.hoisted) {
        const std::size_t before = getSize();
        if (!emit(program_.code[i], i)) return false;
        if (getSize() - before > maxBytes(program_.code[i]) + kFastExtraBytes) return false;
    }
    const std::size_t body = getSize();
    std::size_t hoisted = 0;
    for (std::uint32_t i = l.first; i < l.last; ++i) {
        if (i != l.first) at_[i] = getSize();
        if (hoisted < l.hoisted.size() && l.hoisted[hoisted] == i) {
            ++hoisted;
            if (landing_[i]) forgetAll();
            continue;
        }
        if (!emitOp(i)) return false;
    }
    // A loop of one op keeps the test as its start.
    if (l.last != l.first) at_[l.last] = getSize();
    const std::size_t jumpStart = getSize();
    mark(l.last);
    if (landing_[l.last]) forgetAll();
    emitLoopEnd(l, body);
    fast_ = false;
    loop_ = nullptr;
    L(foldedDone);
    return getSize() - jumpStart <= maxBytes(program_.code[l.last]) + kFastExtraBytes;
}

// The jump back of a fast copy. With the pointer staying, straight back
// into the body; the registers go to memory only when the loop is left.
void Generator::emitLoopEnd(const Loop& l, std::size_t body) {
    const threaded::Instr& in = program_.code[l.last];
    if (!l.stays) {
        writeHomes();
        fast_ = false;
        movePointer(in.a);
        if (in.op == threaded::Op::AddJumpIfNonZero) {
            countDown(in.b, in.c);
        } else {
            cmp(byte[cell(in.b)], 0);
        }
        jumpTo(Cond::NonZero, l.first, l.last, true);
        return;
    }
    if (in.op == threaded::Op::AddJumpIfNonZero) {
        countDown(in.b, in.c);
    } else {
        testCell(ref(in.b));
    }
    const void* const to = getCode() + body;
    if (countWork_) {
        Xbyak::Label leave;
        jz(leave, T_NEAR);
        countWorkBack(l.last, in.x, to, true);
        L(leave);
    } else if (!countSteps_) {
        jnz(to);
    } else {
        Xbyak::Label leave, go;
        jz(leave);
        sub(r15, 1);
        jae(go);
        writeHomes();
        jmp(budgetExhausted_, T_NEAR);
        L(go);
        jmp(to);
        L(leave);
    }
    writeHomes();
}

// The general copy, at the end of the code: jumps within the loop stay
// within this copy, the jump to the top goes to the test.
bool Generator::emitGeneralCopy(Loop& l) {
    patch(l.toGeneral, getSize());
    general_ = &l;
    generalAt_.assign(l.last - l.first + 1, 0);
    localFixups_.clear();
    forgetAll();
    for (std::uint32_t i = l.first; i <= l.last; ++i) {
        generalAt_[i - l.first] = getSize();
        const std::uint32_t chain = chainAt(i, l.last);
        if (chain > 1) {
            if (!emitChain(i, chain)) return false;
            for (std::uint32_t j = 1; j < chain; ++j) generalAt_[i + j - l.first] = generalAt_[i - l.first];
            i += chain - 1;
            continue;
        }
        if (!emitOp(i)) return false;
    }
    // On to the op after the loop as the fast copy goes there: where a
    // region of quick code begins, through its count of work.
    jmp(getCode() + forwardAt(l.last + 1), T_NEAR);
    for (const Fixup& f : localFixups_) patch(f.at, generalAt_[f.target - l.first]);
    general_ = nullptr;
    return true;
}

// The calling convention's eight, then r15 when no budget needs it,
// then, in a loop that borrows them, r12 and r14.
Xbyak::Reg64 Generator::homeRegister(std::size_t h) const {
    if (h < std::size(abi_.homes)) return Xbyak::Reg64(abi_.homes[h]);
    h -= std::size(abi_.homes);
    if (!countsInR15() && h-- == 0) return r15;
    return h == 0 ? r12 : r14;
}

bool Generator::borrowed() const {
    return fast_ && loop_ != nullptr && loop_->homes.size() > std::size(abi_.homes) + (countsInR15() ? 0 : 1);
}

int Generator::homeOf(int offset) const {
    if (!fast_ || loop_ == nullptr) return -1;
    for (std::size_t h = 0; h < loop_->homes.size(); ++h)
        if (loop_->homes[h].offset == offset) return static_cast<int>(h);
    return -1;
}

// The registers' values back into their cells, before the code leaves
// the loop or reaches a place where memory must be right.
void Generator::writeHomes(bool onlyCallerSaved) {
    if (!fast_ || loop_ == nullptr) return;
    for (std::size_t h = 0; h < loop_->homes.size(); ++h) {
        if (!loop_->homes[h].written || (onlyCallerSaved && abi_.keeps(homeRegister(h)))) continue;
        mov(homeCell(loop_->homes[h]), homeRegister(h).cvt8());
    }
    // Every way out of the fast copy writes the registers back: there
    // the borrowed ones get their values again.
    if (!onlyCallerSaved && borrowed()) {
        pop(r14);
        pop(r12);
    }
}

Xbyak::Address Generator::homeCell(const Loop::Home& home) const {
    if (home.offset == Loop::kFirstCell) return byte[rbx];
    return byte[rbx + r13 + home.offset];
}

Generator::Ref Generator::refAt(int offset, const Xbyak::RegExp& address) {
    const int h = homeOf(offset);
    if (h >= 0) return {true, homeRegister(static_cast<std::size_t>(h)), byte[address], homeRegister(static_cast<std::size_t>(h)).cvt8()};
    return {false, Xbyak::Reg64(), byte[address], Xbyak::Reg8()};
}

Generator::Ref Generator::ref(std::uint8_t k) {
    const int h = homeOf(offsetOf(k));
    if (h >= 0) return refAt(offsetOf(k), rbx + r13);
    return refAt(offsetOf(k), cell(k));
}

// Every register of the loop loaded from its cell; with
// onlyCallerSaved, those a call may have changed.
void Generator::loadHomes(bool onlyCallerSaved) {
    if (!fast_ || loop_ == nullptr) return;
    for (std::size_t h = 0; h < loop_->homes.size(); ++h)
        if (!(onlyCallerSaved && abi_.keeps(homeRegister(h))))
            movzx(homeRegister(h).cvt32(), homeCell(loop_->homes[h]));
}

void Generator::testCell(const Ref& r) {
    if (r.inRegister) {
        test(r.byteReg, r.byteReg);
    } else {
        cmp(r.mem, 0);
    }
}

}  // namespace xbf::native
