// Loops that walk: each pass adds constants to a few cells near the pointer,
// or complements them, and moves it by a fixed step, until the cell it
// tests is 0, like [>++<++>>] or [~>]. Where the cells a pass changes lie
// behind the cell the next passes test, the tests read the cells as the
// loop found them: the number of passes is the distance to the first zero
// along the step, and the changes of all passes are one run of xors and
// additions over the cells walked.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "interpreter/optimizing/ops.h"

namespace xbf::native {

// The longest step a walk may take; its adds fit one step's cells.
inline constexpr int kWalkMaxStep = 16;

// A walking loop as the generated code hands it to walkAdds. Offsets count
// from the pointer at the start of a pass.
struct WalkPlan {
    std::int8_t step;  // the pointer's move each pass, not 0
    std::int8_t test;  // the cell tested after the move, from the pointer after it
    std::int8_t lo;    // the lowest cell added to
    std::uint8_t span;  // the cells from lo that a pass changes, at most |step|
    // A pass makes cell lo + i (cell ^ flips[i]) + adds[i]; flips[i] is 0
    // or 255 (complemented).
    std::uint8_t adds[kWalkMaxStep];
    std::uint8_t flips[kWalkMaxStep];
    // Where |step| divides 16: the adds and flips of 16 cells in a row from
    // a pass's cell lo, and the bits of a block of 16 cells that one search
    // along the step looks at, from the block's first cell or (back) its last.
    std::uint8_t pattern[16];
    std::uint8_t flipPattern[16];
    std::uint16_t orbit;
};

// The plan of the loop opened by the JumpIfZero at code[open], when it is a
// walk whose tests read only cells no earlier pass changed.
std::optional<WalkPlan> walkPlan(const std::vector<threaded::Instr>& code, std::uint32_t open);

// Runs the walk on a page from pointer, whose first pass's test has passed,
// when every cell it touches lies on the page without wrapping around its
// end; returns the pointer where it ends. Otherwise it changes nothing and
// returns 256, and the loop runs as written.
unsigned walkAdds(std::uint8_t* page, unsigned pointer, const WalkPlan* plan) noexcept;

}  // namespace xbf::native
