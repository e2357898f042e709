// The loops the native code makes twice, a fast copy and a general one,
// and which of their cells the fast copy keeps in registers: what the
// generator needs to know of a program before it writes any code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "interpreter/optimizing/ops.h"

namespace xbf::native {

// Number literals store their bytes inline; longer strings call copyBytes.
inline constexpr unsigned kInlineBytes = 8;

inline bool isJump(threaded::Op op) {
    switch (threaded::opFormat(op)) {
        case threaded::Format::Target:
        case threaded::Format::CellTarget:
        case threaded::Format::MoveCellTarget:
        case threaded::Format::MoveCellAddTarget: return true;
        default: return false;
    }
}

// The ops that can end a loop: a conditional jump back.
inline bool closesLoop(threaded::Op op) { return op == threaded::Op::JumpIfNonZero || op == threaded::Op::AddJumpIfNonZero; }

// A loop made twice. Its ops are first..last; last is the jump back to
// first, and nothing outside the loop jumps into it but to first. Before
// last, no op moves the pointer, not even in the loops inside it, so during
// a pass every cell the loop touches lies at a fixed offset from it. The fast copy reads an offset k as
// k, or as k - 256 when k lies above split: split is chosen in the widest
// gap between the offsets the loop uses, so that they span as few cells as
// they can, lo to hi.
struct Loop {
    struct Home {
        int offset;    // from the pointer, or kFirstCell
        bool written;  // some op of the loop writes it
    };
    // The home of the page's first cell, which no offset from the pointer
    // names in a fast copy.
    static constexpr int kFirstCell = 1 << 16;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    int split = 255;
    int lo = 0;
    int hi = 0;
    // The pointer stays put for the whole loop, not only for one pass: its
    // last op moves it neither.
    bool stays = false;
    // Some op reads or writes the page's first cell, which must then not be
    // one of the loop's cells.
    bool firstCell = false;
    // Cells that the fast copy keeps in registers, the most used first.
    std::vector<Home> homes;
    // No op calls out or changes the page: the registers that hold the
    // memory's base and the context serve as homes too, saved on the stack
    // while the fast copy runs.
    bool borrows = false;
    // Strings, numbers and constants stored anew on every pass of a loop
    // whose pointer stays, where nothing else changes their cells or reads
    // them first: the fast copy stores them once, before the first pass.
    std::vector<std::uint32_t> hoisted;
    std::size_t toGeneral = 0;  // the displacement of the jump from the test to the general copy

    int offset(std::uint8_t k) const { return k > split ? k - 256 : k; }
};


inline bool movesPointer(const threaded::Instr& in) {
    using threaded::Op;
    switch (in.op) {
        case Op::Move: return in.a != 0;
        case Op::SetPointer:
        case Op::Scan: return true;
        case Op::JumpIfZero:
        case Op::JumpIfNonZero:
        case Op::AddJumpIfNonZero: return in.a != 0;
        default: return false;
    }
}

// Calls f(offset, writes) for every cell an op's code touches relative to
// the pointer (after its pointer move, for the jumps that make one). The
// combines' following cell counts as the next offset.
template <typename F>
void forEachCell(const threaded::Instr& in, F f) {
    using threaded::Op;
    switch (in.op) {
        case Op::AddAt:
        case Op::SetAt:
        case Op::Input:
        case Op::LoadFirst:
        case Op::ShiftRight:
        case Op::ShiftLeft:
        case Op::Complement: f(in.a, true); break;
        case Op::Output:
        case Op::StoreFirst:
        case Op::SetPointer:
        case Op::SetPage:
        case Op::SkipIfZero: f(in.a, false); break;
        case Op::AddMul:
            f(in.a, false);
            f(in.b, true);
            break;
        case Op::CycleDown:
            f(in.a, false);
            f(in.c, false);
            f(in.b, true);
            break;
        case Op::SetBytes:
            for (unsigned j = 0; j <= in.b; ++j) f(static_cast<std::uint8_t>(in.a + j), true);
            break;
        case Op::OrNext:
        case Op::AndNext:
        case Op::XorNext:
            f(in.a, false);
            f(static_cast<std::uint8_t>(in.a + 1), true);
            break;
        case Op::JumpIfZero:
        case Op::JumpIfNonZero: f(in.b, false); break;
        case Op::AddJumpIfNonZero: f(in.b, true); break;
        default: break;
    }
}

inline bool isCombine(threaded::Op op) { return op == threaded::Op::OrNext || op == threaded::Op::AndNext || op == threaded::Op::XorNext; }

// Ops first to last, which control enters and leaves only at their ends:
// no jump crosses their bounds, so that code made for them alone leaves
// them only for op last + 1.
struct Region {
    std::uint32_t first = 0;
    std::uint32_t last = 0;

    bool holds(std::uint32_t i) const { return i >= first && i <= last; }
};

// The whole code as one region.
inline Region wholeCode(const std::vector<threaded::Instr>& code) {
    return {0, code.empty() ? 0 : static_cast<std::uint32_t>(code.size() - 1)};
}

// The smallest region around op i: the loops around it, the loops that
// overlap those, and so on. A program that has begun its outermost loop
// never comes back to the code before it, and once that loop is done,
// never to the loop, so that its code is all a run needs from there until
// the loop ends. Linear in the code.
Region regionAround(const std::vector<threaded::Instr>& code, std::uint32_t i);

// Every region of the code, found once, for a run that makes code for many
// of them: around(i) is regionAround(code, i) in a binary search.
class Regions {
public:
    explicit Regions(const std::vector<threaded::Instr>& code);
    Region around(std::uint32_t i) const;

private:
    std::vector<Region> wide_;  // the regions of more than one op, in order
};

// The loops worth a fast copy, in order, found in time linear in the code,
// each keeping at most registers cells in registers, two more where it
// borrows and may borrow. hoist lets stores move before the first pass.
// Only loops within region, which no jump from outside enters.
std::vector<Loop> findLoops(const std::vector<threaded::Instr>& code, unsigned registers, bool borrow = true,
                            bool hoist = true, Region region = {0, ~std::uint32_t{0}});

}  // namespace xbf::native
