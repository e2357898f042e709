// The code of the later passes in closed form (folding.h): entered where
// the first pass left memory and the counter not 0, it makes the number of
// passes left and each cell's end from it, and sets the counter to 0, or
// to what makes the passes that settle the other cells, on to those. It
// uses the registers a folded pass would: rax, rcx, rdx, rsi, rdi and r8.
#include <algorithm>

#include "interpreter/native/generator.h"

namespace xbf::native {

void Generator::emitClosedPasses(const ClosedPasses& closed, Xbyak::Label& done, Xbyak::Label& settling) {
    // eax: the passes left, 1 to 255, less those that settle cells. edx and
    // esi: its low and high four bits times 256, the rows of the tables it
    // picks.
    movzx(eax, foldedCell(closed.counter));
    if (closed.perCount != 1) imul(eax, eax, closed.perCount);
    movzx(eax, al);
    if (closed.settle > 0) {
        cmp(eax, closed.settle);
        jbe(settling, T_NEAR);
        sub(eax, closed.settle);
    }
    auto hasTables = [](const ClosedCell& c) { return c.kind == ClosedCell::Kind::Tables || c.accumulates(); };
    const bool tabled = std::any_of(closed.cells.begin(), closed.cells.end(), hasTables);
    if (tabled) {
        mov(edx, eax);
        and_(edx, 15);
        shl(edx, 8);
        mov(esi, eax);
        shr(esi, 4);
        shl(esi, 8);
    }
    std::vector<Xbyak::Label> tables;
    tables.reserve(closed.cells.size());
    for (const ClosedCell& c : closed.cells) {
        switch (c.kind) {
            case ClosedCell::Kind::Constant: mov(foldedCell(c.cell), c.step); break;
            case ClosedCell::Kind::Steps:
                if (c.step == 1) {
                    add(foldedCell(c.cell), al);
                } else if (c.step == 255) {
                    sub(foldedCell(c.cell), al);
                } else if (c.step != 0) {
                    imul(ecx, eax, c.step);
                    add(foldedCell(c.cell), cl);
                }
                break;
            case ClosedCell::Kind::Tables: {
                Xbyak::Label& table = tables.emplace_back();
                lea(rdi, ptr[rip + table]);
                movzx(ecx, foldedCell(c.cell));
                or_(ecx, edx);
                movzx(ecx, byte[rdi + rcx]);
                or_(ecx, esi);
                movzx(ecx, byte[rdi + rcx + 16 * 256]);
                mov(foldedCell(c.cell), cl);
                break;
            }
            case ClosedCell::Kind::Adds:
            case ClosedCell::Kind::Xors: {
                // The sum over the first l passes from y, then over 16h
                // from f^l(y).
                Xbyak::Label& table = tables.emplace_back();
                lea(rdi, ptr[rip + table]);
                movzx(ecx, foldedCell(c.from));
                or_(ecx, edx);
                movzx(r8d, byte[rdi + rcx]);
                movzx(ecx, byte[rdi + rcx + 16 * 256]);
                or_(ecx, esi);
                movzx(ecx, byte[rdi + rcx + 32 * 256]);
                if (c.kind == ClosedCell::Kind::Adds) {
                    add(r8d, ecx);
                    add(foldedCell(c.cell), r8b);
                } else {
                    xor_(r8d, ecx);
                    xor_(foldedCell(c.cell), r8b);
                }
                break;
            }
        }
    }
    mov(foldedCell(closed.counter), closed.settleCount);
    jmp(closed.settle > 0 ? settling : done, T_NEAR);
    if (tables.empty()) return;
    align(64);
    std::size_t t = 0;
    for (const ClosedCell& c : closed.cells) {
        if (!hasTables(c)) continue;
        L(tables[t++]);
        for (const Table& power : c.powers) emitTable(power);
    }
}

}  // namespace xbf::native
