// Runs a large text as it stands until translating pays.
//
// Translation costs time and memory in proportion to the text it reads, so
// on a large text that mostly passes by once (comments, loops that never
// run, data) it costs more than reading the bytes one by one. The direct
// interpreter does that, with the fast engines' step counting, and at each
// jump backwards (the only way work repeats) it hands over to translated
// code once the work it has done outweighs translating the text from the
// loop on. A text of at most Passes::translateAtOnce bytes is translated
// before the first instruction runs.
#pragma once

#include <cstdint>
#include <optional>

#include "interpreter/machine.h"
#include "interpreter/optimizing/translate.h"
#include "interpreter/run.h"
#include "interpreter/streams.h"

namespace xbf::opt {

struct DirectRun {
    // Set when the run ended here; otherwise translated code goes on.
    std::optional<RunStatus> finished;
    // Where translated code takes over, as translate's entry: a "[" whose
    // cell is not 0, or position 2 after an unmatched "]".
    std::uint32_t entry = 1;
    std::uint64_t budgetLeft = 0;  // the step budget left for it, 0 for none
};

DirectRun runDirect(Session& session, Output& output, Input& input, const RunLimits& limits, const Passes& passes);

}  // namespace xbf::opt
