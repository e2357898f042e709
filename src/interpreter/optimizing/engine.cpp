// Translation and execution behind runOptimizing.
#include "interpreter/optimizing/engine.h"

#include "interpreter/optimizing/execute.h"
#include "interpreter/optimizing/text_index.h"

namespace xbf {

namespace opt {

RunStatus runWithPasses(Session& session, Output& output, Input& input, const RunLimits& limits,
                        const Passes& passes) {
    // Positions are 32-bit in the translated form; a longer text (more
    // than the loader reads) is run literally.
    if (session.programText.size() > kMaxTranslatableLength) return runReference(session, output, input, limits);
    const Program program = translate(session.programText, session.warnFlag, passes);
    return execute(program, session.machine, output, input, limits.stepBudget);
}

}  // namespace opt

RunStatus runOptimizing(Session& session, Output& output, Input& input, const RunLimits& limits) {
    return opt::runWithPasses(session, output, input, limits, opt::Passes{});
}

}  // namespace xbf
