// ProgramText to the instruction form of ops.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "interpreter/machine.h"
#include "interpreter/optimizing/ops.h"

namespace xbf::threaded {

// The optimisations, each of which can be switched off on its own (the
// differential test runs with each of them off).
struct Passes {
    bool mergeRuns = true;    // successive changes of one cell, or of the pointer, become one op
    bool foldOffsets = true;  // pointer moves become offsets of the ops that follow them
    bool scans = true;        // loops that only move the pointer become Scan
    bool closedForms = true;  // loops solved in closed form: clears, multiplications, nested loops
    bool ifs = true;          // loops that can run at most once lose their jump back
    // Not passes of the translation but when it happens (direct.h): a text
    // of at most this many bytes is translated before it runs; a longer one
    // runs directly until it has done this many steps per byte of the text
    // from a loop on, and then hands over there.
    std::size_t translateAtOnce = std::size_t{32} << 10;
    std::uint64_t directWorkPerByte = 256;
    // Units of the loop solver's budget (loop_solver.h) for the whole text;
    // 0 for 8 per byte of the text and a million more.
    std::uint64_t solverUnits = 0;
};

// Translates the text for a run with or without -w (the warnings are part
// of the code) that starts at position entry, from whatever state the
// machine is in then; only what can run from there is translated. Never
// fails: a number literal that cannot be converted becomes a Fail where it
// stands. Time and memory are linear in the length of the text, which must
// not exceed kMaxTranslatableLength; entry is at most that length.
Program translate(std::string_view text, bool warnFlag, const Passes& passes = {}, std::uint32_t entry = 1);

// Where a loop that stays a loop in the code can be entered: at its first
// op, with the pointer `offset` cells before its counter, when its "]" at
// position `open`'s partner goes back and the counter is not 0.
struct LoopEntry {
    std::uint32_t open;  // the position of its "["
    std::uint32_t op;
    std::uint8_t offset;
};

struct Part {
    Program program;
    std::vector<LoopEntry> loops;  // in the order of their positions
};

// Translates positions 1 to `last` of the text alone, from the "[" at
// position `top` whose partner is at `last`, for a run that is inside that
// loop and goes on at position last + 1 where the code ends. Nothing when
// some path reads a bracket without a partner in the part or a literal that
// goes on past it, which the part alone would read otherwise than the
// whole text.
std::optional<Part> translateLoop(std::string_view text, std::uint32_t top, std::uint32_t last, bool warnFlag,
                                  const Passes& passes);

}  // namespace xbf::threaded
