// Direct run, translation and execution behind runOptimizing.
#include "interpreter/optimizing/engine.h"

#include "interpreter/optimizing/direct.h"
#include "interpreter/optimizing/execute.h"

namespace xbf {

namespace opt {

RunStatus runWithPasses(Session& session, Output& output, Input& input, const RunLimits& limits,
                        const Passes& passes) {
    const DirectRun direct = runDirect(session, output, input, limits, passes);
    if (direct.finished) return *direct.finished;
    const std::optional<Program> program = translateRest(session, passes, direct);
    if (!program) return resumeDirect(session, output, input, direct);
    return execute(*program, session.machine, output, input, direct.budgetLeft);
}

}  // namespace opt

RunStatus runOptimizing(Session& session, Output& output, Input& input, const RunLimits& limits) {
    return opt::runWithPasses(session, output, input, limits, opt::Passes{});
}

}  // namespace xbf
