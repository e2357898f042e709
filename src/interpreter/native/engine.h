// The native engine: the optimising engine's translation, run as machine
// code where this build and the system allow it, else by the threaded
// executor, with the same results either way.
#pragma once

#include "interpreter/optimizing/translate.h"
#include "interpreter/run.h"

namespace xbf::native {

// Whether this build holds the code generator.
bool available();

struct Outcome {
    RunStatus status = RunStatus::Completed;
    bool ranNative = false;  // false: the threaded executor ran it, or nothing did
    bool direct = false;     // the direct interpreter ran it to its end: nothing was translated
};

// runNative with a choice of passes, telling which executor ran.
Outcome runWithPasses(Session& session, Output& output, Input& input, const RunLimits& limits,
                      const opt::Passes& passes);

}  // namespace xbf::native
