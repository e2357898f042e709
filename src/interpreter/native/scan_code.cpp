// The code of scans, loops that only move the pointer by a step until they
// find a zero cell: a few steps inline, rows of 16 or 32 cells for a step
// of one, then the whole page at once (scan.cpp).
#include "interpreter/native/generator.h"

namespace xbf::native {

void Generator::emitScan(const threaded::Instr& in) {
    movePointer(in.a);
    Xbyak::Label found, again;
    if (!countSteps_) {
        cmp(byte[rbx + r13], 0);
        je(found, T_NEAR);
        Xbyak::Label whole;
        if (in.b == 1 || in.b == 255) emitScanByRows(in.b == 1, found, whole);
        // Most scans end within a few steps; a longer one looks at the
        // whole page at once, and an orbit without zero never ends.
        // Four steps to a round: with one test of the count to every step
        // the branches, not the loads, set the pace.
        constexpr int kSteps = 16;
        constexpr int kStepsPerRound = 4;
        mov(ecx, kSteps / kStepsPerRound);
        L(again);
        for (int k = 0; k < kStepsPerRound; ++k) {
            add(r13b, in.b);
            cmp(byte[rbx + r13], 0);
            je(found, T_NEAR);
        }
        dec(ecx);
        jnz(again);
        L(whole);
        mov(argument(0), rbx);
        mov(argument(1).cvt32(), r13d);
        mov(argument(2).cvt32(), in.b);
        Xbyak::CodeGenerator::call(qword[r14 + offsetof(Context, scan)]);
        Xbyak::Label zero;
        cmp(eax, static_cast<int>(kPageSize));
        jne(zero);
        Xbyak::CodeGenerator::call(qword[r14 + offsetof(Context, sleep)]);
        L(zero);
        mov(r13d, eax);
    } else {
        // One step per move, and a whole orbit without zero ends the
        // run as the budget does.
        xor_(ecx, ecx);
        L(again);
        cmp(byte[rbx + r13], 0);
        je(found, T_NEAR);
        cmp(ecx, static_cast<int>(kPageSize));
        je(budgetExhausted_);
        sub(r15, 1);
        jb(budgetExhausted_);
        inc(ecx);
        add(r13b, in.b);
        jmp(again);
    }
    L(found);
    forgetAll();
}

// A scan by one cell looks at the cells ahead 32 and then 16 at a time,
// up to the page's end and 16 cells past it, before the whole page is looked
// at; stepping cell by cell first cost more than the threaded engine's memchr.
// The cell at the pointer is not 0, here and at whole.
void Generator::emitScanByRows(bool forward, Xbyak::Label& found, Xbyak::Label& whole) {
    const int page = static_cast<int>(kPageSize);
    pxor(xmm1, xmm1);
    Xbyak::Label rows[2], end;
    for (const int width : {32, 16}) {
        Xbyak::Label& top = rows[width == 32 ? 0 : 1];
        Xbyak::Label& past = width == 32 ? rows[1] : end;
        Xbyak::Label hit;
        L(top);
        // eax: bit j for the cell pointer + 1 + j ahead, or pointer - width + j behind.
        if (forward) {
            cmp(r13d, page - 1 - width);
            ja(past, T_NEAR);
        } else {
            cmp(r13d, width);
            jb(past, T_NEAR);
        }
        const int first = forward ? 1 : -width;
        movdqu(xmm0, ptr[rbx + r13 + first]);
        pcmpeqb(xmm0, xmm1);
        pmovmskb(eax, xmm0);
        if (width == 32) {
            movdqu(xmm2, ptr[rbx + r13 + (first + 16)]);
            pcmpeqb(xmm2, xmm1);
            pmovmskb(ecx, xmm2);
            shl(ecx, 16);
            or_(eax, ecx);
        } else {
            test(eax, eax);
        }
        jnz(hit);
        if (forward) {
            add(r13d, width);
        } else {
            sub(r13d, width);
        }
        jmp(top);
        L(hit);
        if (forward) {
            bsf(eax, eax);
        } else {
            bsr(eax, eax);
        }
        lea(r13d, ptr[r13 + rax + first]);
        jmp(found, T_NEAR);
    }
    // Fewer than 16 cells before the page's end: those, then the 16 past it,
    // one compare each; the rest of the page is the whole search's.
    Xbyak::Label wrapped;
    L(end);
    movdqu(xmm0, ptr[rbx + (forward ? page - 16 : 0)]);
    pcmpeqb(xmm0, xmm1);
    pmovmskb(eax, xmm0);
    if (forward) {
        // The pointer is 240 to 255: bit 0 becomes the cell after it.
        lea(ecx, ptr[r13 - (page - 17)]);
        shr(eax, cl);
        jz(wrapped);
        bsf(eax, eax);
        lea(r13d, ptr[r13 + rax + 1]);
    } else {
        // The pointer is 0 to 15: the cells below it.
        mov(ecx, r13d);
        mov(edx, 1);
        shl(edx, cl);
        sub(edx, 1);
        and_(eax, edx);
        jz(wrapped);
        bsr(eax, eax);
        mov(r13d, eax);
    }
    jmp(found, T_NEAR);
    L(wrapped);
    movdqu(xmm0, ptr[rbx + (forward ? 0 : page - 16)]);
    pcmpeqb(xmm0, xmm1);
    pmovmskb(eax, xmm0);
    test(eax, eax);
    jz(whole, T_NEAR);
    if (forward) {
        bsf(eax, eax);
        mov(r13d, eax);
    } else {
        bsr(eax, eax);
        lea(r13d, ptr[rax + (page - 16)]);
    }
    jmp(found, T_NEAR);
}

}  // namespace xbf::native
