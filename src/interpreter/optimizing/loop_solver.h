// Closed forms for loops, found by evaluating a loop's body symbolically.
//
// The body of a loop that the translator hands over is straight-line code
// (cell ops, already solved inner loops and their SkipIfZero guards) that
// leaves the pointer where it found it. One pass of it is evaluated on
// symbolic cells: each cell ends as "its value at the start plus a
// constant", as a constant, or as something else. When the counter (offset
// 0) ends as "plus d" with d odd and no other cell ends as something else,
// every pass does the same thing, and with v the counter at the loop's
// start the loop runs n = (-v * d^-1) mod 256 passes; a cell that gains c
// per pass gains c * n = v * (c * -d^-1), and a cell set to a constant holds
// it after any pass. An even d is never solved: the loop may run forever.
//
// An inner loop whose counter is not known makes the cells it changes
// unknown, which would stop nested loops from being solved. But the cells
// that one pass leaves constant hold that constant at the start of every
// later pass, so the body is evaluated again assuming them; when that
// evaluation is clean, the first passes run as they are ("peeled") and the
// closed form covers the rest. This is what solves nested multiplication
// loops.
//
// A body after which the counter is always 0 makes the loop run at most
// once: it becomes the body behind a SkipIfZero, whatever else it does.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "interpreter/optimizing/ops.h"

namespace xbf::threaded {

// Caps the symbolic evaluation of a whole translation, so that it stays
// linear in the size of the text however loops are nested. A unit is an op
// evaluated; what a loop costs besides (its states, a look at each of 256
// cells) is bounded per loop, so it is linear in the text already and is
// not counted. Loops therefore draw on the budget in proportion to their
// bodies, and only nests whose bodies, solved loops included, add up to
// several times the text can exhaust it; the loops after that stay loops.
class SolverBudget {
public:
    explicit SolverBudget(std::uint64_t units) : left_(units) {}
    bool take(std::uint64_t units) {
        if (units > left_) {
            left_ = 0;
            return false;
        }
        left_ -= units;
        return true;
    }

private:
    std::uint64_t left_;
};

// Code for a loop whose body is `body`, relative to the loop's counter cell
// (offset 0), in place of what `out` held; false, with `out` left holding
// anything, when no closed form is exact. bodyIndex is the code index of
// body[0], which the body's SkipIfZero targets count from; the code's
// targets count from its own first op. closedForms allows solved loops, ifs
// loops that become a guarded body. A translation solves many loops, most
// of them small: it hands the same vector to each.
bool solveLoop(std::span<const Instr> body, std::uint32_t bodyIndex, const std::string& pool, SolverBudget& budget,
               bool closedForms, bool ifs, std::vector<Instr>& out);

// The x with odd * x = 1 (mod 256).
std::uint8_t inverseOfOdd(std::uint8_t odd);

// Whether the cell at offset holds 0 after the straight-line code segment
// (pointer moves inside it included), given that the cell at zeroBefore, if
// any, held 0 before it. segmentIndex is the code index of segment[0].
bool knownZeroAfter(std::span<const Instr> segment, std::uint32_t segmentIndex, const std::string& pool,
                    std::optional<std::uint8_t> zeroBefore, std::uint8_t offset, SolverBudget& budget);

}  // namespace xbf::threaded
