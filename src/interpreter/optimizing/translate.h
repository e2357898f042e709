// ProgramText to the instruction form of ops.h.
#pragma once

#include <cstddef>
#include <cstdint>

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
Program translate(const ProgramText& text, bool warnFlag, const Passes& passes = {}, std::uint32_t entry = 1);

}  // namespace xbf::threaded
