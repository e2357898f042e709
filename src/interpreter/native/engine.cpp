// Direct run, translation, code generation and the fallback behind runNative.
#include "interpreter/native/engine.h"

#include "interpreter/optimizing/direct.h"
#include "interpreter/optimizing/execute.h"

#if XBF_HAVE_NATIVE
#include "interpreter/native/codegen.h"
#endif

namespace xbf {

namespace native {

bool available() { return XBF_HAVE_NATIVE != 0; }

Outcome runWithPasses(Session& session, Output& output, Input& input, const RunLimits& limits,
                      const opt::Passes& passes) {
    const opt::DirectRun direct = opt::runDirect(session, output, input, limits, passes);
    if (direct.finished) return {*direct.finished, false, true};
    const std::optional<opt::Program> program = opt::translateRest(session, passes, direct);
    if (!program) return {opt::resumeDirect(session, output, input, direct), false};
#if XBF_HAVE_NATIVE
    if (const auto code = generate(*program, direct.budgetLeft)) {
        return {code->run(*program, session.machine, output, input), true};
    }
#endif
    return {opt::execute(*program, session.machine, output, input, direct.budgetLeft), false};
}

}  // namespace native

RunStatus runNative(Session& session, Output& output, Input& input, const RunLimits& limits) {
    return native::runWithPasses(session, output, input, limits, opt::Passes{}).status;
}

}  // namespace xbf
