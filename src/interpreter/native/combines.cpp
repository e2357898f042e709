// Combines, alone and in chains, including the rare case across the end
// of a page.
#include "interpreter/native/generator.h"

namespace xbf::native {

// How many combines from op i on (before end) form a chain: each at the
// cell the one before wrote, none a place a jump lands on. A chain ends
// after 128, well before it could go round the page.
std::uint32_t Generator::chainAt(std::uint32_t i, std::uint32_t end) const {
    const std::uint32_t longest = ideas_.combineChains ? 128 : 1;
    const std::vector<threaded::Instr>& code = program_.code;
    std::uint32_t n = 0;
    while (n < longest && i + n < end && isCombine(code[i + n].op) &&
           (n == 0 || (!landing_[i + n] && code[i + n].a == static_cast<std::uint8_t>(code[i].a + n)))) {
        ++n;
    }
    return n;
}

// A chain of combines outside fast copies: when only its last combine
// may reach past the end of the page, which one test tells, the chain
// runs on one index, in eax, and only the last one tests for the end.
bool Generator::emitChain(std::uint32_t i, std::uint32_t n) {
    const std::size_t start = getSize();
    for (std::uint32_t j = 0; j < n; ++j) mark(i + j);
    if (landing_[i]) forgetAll();
    const std::uint8_t k = program_.code[i].a;
    loadValue(k);
    const Xbyak::Reg64 index = indexOf(k);
    Xbyak::Label each, done;
    const threaded::Op lastOp = program_.code[i + n - 1].op;
    cmp(index.cvt32(), static_cast<int>(256 - n));
    ja(each, T_NEAR);
    for (std::uint32_t j = 0; j + 1 < n; ++j) {
        combineInto(program_.code[i + j].op, byte[rbx + index + static_cast<int>(j + 1)]);
    }
    // The last: its following cell is cell 0 of the next page when its
    // own is the page's last.
    Cold& crossing = cold_.emplace_back();
    cmp(index.cvt32(), static_cast<int>(256 - n));
    je(crossing.entry, T_NEAR);
    combineInto(lastOp, byte[rbx + index + static_cast<int>(n)]);
    L(crossing.back);
    crossing.body = [this, lastOp, index, n] { combineOnNextPage(lastOp, index, static_cast<int>(n)); };
    jmp(done, T_NEAR);
    L(each);
    for (std::uint32_t j = 0; j < n; ++j) emitCombine(program_.code[i + j].op, static_cast<std::uint8_t>(k + j));
    L(done);
    // The two ways leave different indexes behind, the same value.
    forgetIndexes();
    valueOf_ = static_cast<std::uint8_t>(k + n);
    return getSize() - start <= n * kCombineBytes;
}

// The following cell becomes its value combined with eax, and eax the
// result. The cell is loaded on its own and combined in 32 bits: an 8-bit
// op with a memory operand followed by a store of its result to that same
// byte costs, on some cores, several times what the three steps cost.
void Generator::combineInto(threaded::Op op, const Xbyak::Address& target) {
    movzx(ecx, target);
    combineOp(op, eax, ecx);
    mov(target, al);
}

// target becomes target combined with value, as op (a combine) combines.
void Generator::combineOp(threaded::Op op, const Xbyak::Operand& target, const Xbyak::Operand& value) {
    if (op == threaded::Op::OrNext) {
        or_(target, value);
    } else if (op == threaded::Op::AndNext) {
        and_(target, value);
    } else {
        xor_(target, value);
    }
}

// The rare case of a combine whose following cell, at index + offset,
// lies past the page's end: there it is cell 0 of the next page, and on
// the last page nowhere. eax must then hold that cell, which is the
// page's first (the one at the index wrapped).
void Generator::combineOnNextPage(threaded::Op op, const Xbyak::Reg64& index, int offset) {
    lea(rcx, ptr[rbx + index + offset]);
    cmp(rcx, qword[r14 + offsetof(Context, memoryEnd)]);
    // A short jump over the combine, patched by hand: a label costs the
    // assembler a few allocations, and a program may hold many of these.
    db(0x74);  // je rel8
    db(0);
    const std::size_t over = getSize();
    combineOp(op, byte[rcx], al);
    rewrite(over - 1, getSize() - over, 1);
    movzx(eax, byte[rbx]);
}

// Combines come in chains, each reading the cell the one before wrote:
// the result stays in eax for the next, instead of going through memory.
void Generator::emitCombine(threaded::Op op, std::uint8_t k, int held) {
    auto combine = [&](const Xbyak::Operand& target, const Xbyak::Operand& value) { combineOp(op, target, value); };
    const auto next = static_cast<std::uint8_t>(k + 1);
    if (fast_) {
        // The test at the loop's top has made sure that the following
        // cell lies on this page.
        const Ref source = ref(k);
        const Ref target = refAt(offsetOf(k) + 1, rbx + r13 + (offsetOf(k) + 1));
        if (target.inRegister) {
            if (source.inRegister) {
                combine(target.byteReg, source.byteReg);
            } else {
                loadValue(k);
                combine(target.byteReg, al);
            }
            wrote(next);
            return;
        }
        if (source.inRegister) {
            if (valueOf_ != next) movzx(eax, target.mem);
            combine(al, source.byteReg);
            mov(target.mem, al);
        } else if (valueOf_ == next) {
            movzx(ecx, source.mem);
            combine(eax, ecx);
            mov(target.mem, al);
        } else {
            loadValue(k);
            combineInto(op, target.mem);
        }
        valueOf_ = next;
        return;
    }
    const Xbyak::Reg64 index = indexOf(k);
    if (valueOf_ == next) {
        // eax holds the following cell, just changed: combining into it
        // there spares a load that would wait on its store. Across the
        // page's end eax holds the page's first cell instead, which the
        // combine leaves as it is. r15 may hold the cell itself.
        const Xbyak::Reg32 source = held == k ? r15d : ecx;
        if (held != k) movzx(ecx, byte[rbx + index]);
        Cold& crossing = cold_.emplace_back();
        cmp(index.cvt8(), 255);
        je(crossing.entry, T_NEAR);
        combine(eax, source);
        mov(byte[rbx + index + 1], al);
        L(crossing.back);
        crossing.body = [this, op, index, source] {
            // The page's first cell, which eax holds, may not be stored yet.
            mov(byte[rbx], al);
            mov(eax, source);
            combineOnNextPage(op, index, 1);
        };
        return;
    }
    loadValue(k);
    // At pointer + k = 255 the following cell is cell 0 of the next
    // page, or nowhere on the last page; otherwise it is the cell at k + 1,
    // which r15 may hold.
    Cold& crossing = cold_.emplace_back();
    cmp(index.cvt8(), 255);
    je(crossing.entry, T_NEAR);
    if (held == next) {
        combine(eax, r15d);
        mov(byte[rbx + index + 1], al);
    } else {
        combineInto(op, byte[rbx + index + 1]);
    }
    L(crossing.back);
    valueOf_ = next;
    crossing.body = [this, op, index] { combineOnNextPage(op, index, 1); };
}

}  // namespace xbf::native
