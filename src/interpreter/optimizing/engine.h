// The optimising engine as a whole: translate once, then execute.
#pragma once

#include "interpreter/optimizing/translate.h"
#include "interpreter/run.h"

namespace xbf::opt {

// runOptimizing with a choice of passes, for tests that switch them off.
RunStatus runWithPasses(Session& session, Output& output, Input& input, const RunLimits& limits,
                        const Passes& passes);

}  // namespace xbf::opt
