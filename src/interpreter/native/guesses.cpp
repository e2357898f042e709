// A pointer or page set from a cell, in a loop, is mostly set to the value
// it got on the pass before (a jump to the same stop, a hop to the same
// page). The code takes that value from the context at once and checks it
// against the cell afterwards: what follows addresses its cells without
// waiting for the load of the cell, so that a chain of such jumps runs at
// the speed of the loads, not of their latencies. A wrong guess takes the
// cell's value, out of line, and keeps it for the next pass.
#include "interpreter/native/generator.h"

namespace xbf::native {

std::vector<int> guessSlots(const std::vector<threaded::Instr>& code, Region region) {
    // Ops within a loop: between a backward jump's target and the jump,
    // both in the region, as no jump crosses its bounds.
    const std::uint32_t length = region.last - region.first + 1;
    std::vector<int> depth(std::size_t{length} + 1, 0);
    for (std::uint32_t i = region.first; i <= region.last; ++i) {
        if (isJump(code[i].op) && code[i].x <= i && code[i].x >= region.first) {
            ++depth[code[i].x - region.first];
            --depth[i - region.first + 1];
        }
    }
    std::vector<int> slots(length, -1);
    int inside = 0;
    unsigned next = 0;
    for (std::uint32_t i = 0; i < length && next < kGuesses; ++i) {
        inside += depth[i];
        const threaded::Op op = code[region.first + i].op;
        if (inside > 0 && (op == threaded::Op::SetPointer || op == threaded::Op::SetPage)) slots[i] = static_cast<int>(next++);
    }
    return slots;
}

int Generator::guess(int slot) const {
    return static_cast<int>(offsetof(Context, guesses) + sizeof(std::uint64_t) * static_cast<unsigned>(slot));
}

int Generator::guessSlot(std::uint32_t i) const {
    if (!ideas_.guesses || i < region_.first || i - region_.first >= guessSlots_.size()) return -1;
    return guessSlots_[i - region_.first];
}

// target takes the guess; where the value in rcx (of target's width) is
// another, target takes that and the guess becomes it.
void Generator::guessed(const Xbyak::Reg& target, const Xbyak::Reg& value, int slot) {
    const int at = guess(slot);
    mov(target, target.isREG(32) ? dword[r14 + at] : qword[r14 + at]);
    cmp(target, value);
    Cold& miss = cold_.emplace_back();
    jne(miss.entry, T_NEAR);
    L(miss.back);
    miss.body = [this, target, value, at] {
        mov(target, value);
        mov(qword[r14 + at], rcx);
    };
}

void Generator::emitSetPointer(const threaded::Instr& in, std::uint32_t i) {
    const int slot = guessSlot(i);
    if (slot < 0) {
        withValue(ref(in.a), in.a, [&](const Xbyak::Operand& v) { movzx(r13d, v); });
    } else {
        withValue(ref(in.a), in.a, [&](const Xbyak::Operand& v) { movzx(ecx, v); });
        guessed(r13d, ecx, slot);
    }
    forgetAll();
}

void Generator::emitSetPage(const threaded::Instr& in, std::uint32_t i) {
    // The indexes stay right: they do not depend on the page. The
    // registers of a fast copy go to the old page's cells and come from
    // the new page's.
    withValue(ref(in.a), in.a, [&](const Xbyak::Operand& v) { movzx(eax, v); });
    writeHomes();
    shl(eax, 8);
    const int slot = guessSlot(i);
    if (slot < 0) {
        lea(rbx, ptr[r12 + rax]);
    } else {
        lea(rcx, ptr[r12 + rax]);
        guessed(rbx, rcx, slot);
    }
    loadHomes();
    valueOf_ = -1;
}

}  // namespace xbf::native
