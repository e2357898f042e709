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
#include "interpreter/optimizing/ops.h"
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
    bool started = false;          // the run has begun: it cannot start again
};

DirectRun runDirect(Session& session, Output& output, Input& input, const RunLimits& limits, const Passes& passes);

// The translation of what is left after runDirect, or nothing when memory
// ran out for it once the run had begun; then resumeDirect finishes the
// run, which translates nothing. Before the run, running out of memory
// throws, as translate does.
std::optional<Program> translateRest(const Session& session, const Passes& passes, const DirectRun& direct);
RunStatus resumeDirect(Session& session, Output& output, Input& input, const DirectRun& direct);

}  // namespace xbf::opt
