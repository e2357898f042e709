// The closed form of a loop that counts a cell down through a cycle, as
// remainder loops do: with c the counter (offset 0), x the cell that
// cycles and y one the loop never changes, every pass does
//
//     if x == 0: x = y      (through copies by way of cells set to 0)
//     x -= 1
//
// or takes 1 first and tests for 0 after it (x becomes y from 1),
// and besides changes the counter by an odd amount, cells by constants or
// to constants, alike on both paths. The loop becomes a CycleDown of x with
// the adds and sets the closed form of the others needs.
//
// A pass is evaluated on symbolic cells that may hold another cell's start
// value plus a constant; each SkipIfZero whose cell is not known splits the
// pass into the path on which that start value plus a constant is 0 and the
// one on which it is not. The loop is solved when exactly these two paths
// remain, split on x alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "interpreter/optimizing/loop_solver.h"
#include "interpreter/optimizing/ops.h"

namespace xbf::threaded {

// Takes the same arguments, and gives code of the same form, as solveLoop.
bool solveCycle(std::span<const Instr> body, std::uint32_t bodyIndex, const std::string& pool, SolverBudget& budget,
                std::vector<Instr>& out);

}  // namespace xbf::threaded
