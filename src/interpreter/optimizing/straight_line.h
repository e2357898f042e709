// Rewrites a piece of straight-line code so that every cell it changes by
// constants is changed once: additions and sets of a cell are held back and
// merged until something reads that cell, and shifts and complements of a
// cell known to hold a constant become that constant. Ops that may touch any
// cell (through the page's first cell) and guards are points where all
// held-back changes are made.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "interpreter/optimizing/ops.h"

namespace xbf::threaded {

struct StraightLine {
    std::vector<Instr> code;
    bool endIsTarget = false;  // some guard jumps to the end of the code
};

// Keeps its per-cell bookkeeping between pieces, which are many and small.
class StraightLineOptimizer {
public:
    StraightLineOptimizer();
    ~StraightLineOptimizer();
    StraightLineOptimizer(const StraightLineOptimizer&) = delete;
    StraightLineOptimizer& operator=(const StraightLineOptimizer&) = delete;

    // code is the piece at code index `index`; guard targets in it are code
    // indices, at most index + code.size(). The result keeps that numbering:
    // its guards target indices counted from `index` too. A jump, if any,
    // may only be the last op.
    StraightLine run(std::span<const Instr> code, std::uint32_t index, const std::string& pool);

private:
    struct Cells;
    std::unique_ptr<Cells> cells_;
};

}  // namespace xbf::threaded
