// ProgramText to the instruction form of ops.h.
#pragma once

#include "interpreter/machine.h"
#include "interpreter/optimizing/ops.h"

namespace xbf::opt {

// The optimisations, each of which can be switched off on its own (the
// differential test runs with each of them off).
struct Passes {
    bool mergeRuns = true;    // successive changes of one cell, or of the pointer, become one op
    bool foldOffsets = true;  // pointer moves become offsets of the ops that follow them
    bool scans = true;        // loops that only move the pointer become Scan
    bool closedForms = true;  // loops solved in closed form: clears, multiplications, nested loops
    bool ifs = true;          // loops that can run at most once lose their jump back
};

// Translates the text for a run with or without -w (the warnings are part
// of the code). Never fails: a number literal that cannot be converted
// becomes a Fail where it stands. Time and memory are linear in the length
// of the text, which must not exceed kMaxTranslatableLength.
Program translate(const ProgramText& text, bool warnFlag, const Passes& passes = {});

}  // namespace xbf::opt
