// Rewrites a piece of straight-line code so that every cell it changes by
// constants is changed once: additions and sets of a cell are held back and
// merged until something reads that cell, and shifts and complements of a
// cell known to hold a constant become that constant. Ops that may touch any
// cell (through the page's first cell) and guards are points where all
// held-back changes are made.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "interpreter/optimizing/ops.h"

namespace xbf::threaded {

struct StraightLine {
    std::vector<Instr> code;
    bool endIsTarget = false;  // some guard jumps to the end of the code
    std::size_t flushFrom = 0;  // code from here on makes what was still held at the end
};

// A cell's change still held back where a piece ends, before the piece's
// last ops make it: what a piece that continues the same straight-line code
// takes up instead of walking this piece again.
struct HeldChange {
    std::uint8_t cell;
    bool held;  // false: changed earlier, but since overwritten unread
    bool set;
    std::uint8_t value;
};

// Keeps its per-cell bookkeeping between pieces, which are many and small.
class StraightLineOptimizer {
public:
    StraightLineOptimizer();
    ~StraightLineOptimizer();
    StraightLineOptimizer(const StraightLineOptimizer&) = delete;
    StraightLineOptimizer& operator=(const StraightLineOptimizer&) = delete;

    // How a piece continues code before it and what it leaves after it.
    struct Ends {
        // What an earlier piece left held, whose last ops the result takes
        // the place of.
        std::span<const HeldChange> before;
        // Receives what this piece leaves held, when given.
        std::vector<HeldChange>* after = nullptr;
        // The cell whose held change is made last, when it is held at the
        // end: a loop's jump back can take in its counter's last change.
        std::optional<std::uint8_t> last;
    };

    // code is the piece at code index `index`; guard targets in it are code
    // indices, at most index + code.size(). The result goes to code index
    // `at`: its guards target indices counted from there. A jump, if any,
    // may only be the last op. The result lives until the next run, which
    // reuses its memory.
    const StraightLine& run(std::span<const Instr> code, std::uint32_t index, std::uint32_t at, const std::string& pool,
                     const Ends& ends);

private:
    struct Cells;
    std::unique_ptr<Cells> cells_;
    StraightLine result_;
    std::vector<bool> target_;           // of each op, whether a guard jumps there
    std::vector<std::uint32_t> moved_;  // the new index of each such op
};

}  // namespace xbf::threaded
