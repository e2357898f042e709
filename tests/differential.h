// Runs one program on the reference engine, the threaded engine
// and the native engine, and compares everything a run leaves: the output
// bytes, the status and the whole final machine. Shared by the differential
// test and the fuzz target.
#pragma once

#include <cstdint>
#include <string>

#include "interpreter/native/engine.h"
#include "interpreter/optimizing/translate.h"
#include "interpreter/run.h"

namespace xbf::test {

struct Trial {
    std::string program;
    std::string input;
    bool warnFlag = false;
    std::uint64_t budget = 100'000;  // reference steps
};

struct Verdict {
    bool compared = false;  // false: the reference did not finish within the budget
    std::string mismatch;   // empty when both engines agree
};

// Compares the threaded and the native engine, with the given passes (and
// the native engine with the given ideas of its generator), against
// the reference. When the reference finishes within the budget, each fast
// engine runs twice: with the budget, which must let it finish too, and
// without one, as users run it. Where the build has the code generator, the
// native engine must really have run native code.
Verdict compareEngines(const Trial& trial, const threaded::Passes& passes = {}, const native::Ideas& ideas = {});

// A printable form of a program for failure messages.
std::string escaped(const std::string& bytes);

}  // namespace xbf::test
