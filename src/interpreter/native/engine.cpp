// Translation, code generation and the fallback behind runNative.
#include "interpreter/native/engine.h"

#include "interpreter/optimizing/execute.h"
#include "interpreter/optimizing/text_index.h"

#if XBF_HAVE_NATIVE
#include "interpreter/native/codegen.h"
#endif

namespace xbf {

namespace native {

bool available() { return XBF_HAVE_NATIVE != 0; }

Outcome runWithPasses(Session& session, Output& output, Input& input, const RunLimits& limits,
                      const opt::Passes& passes) {
    if (session.programText.size() > opt::kMaxTranslatableLength) {
        return {runReference(session, output, input, limits), false};
    }
    const opt::Program program = opt::translate(session.programText, session.warnFlag, passes);
#if XBF_HAVE_NATIVE
    if (const auto code = generate(program, limits.stepBudget)) {
        return {code->run(program, session.machine, output, input), true};
    }
#endif
    return {opt::execute(program, session.machine, output, input, limits.stepBudget), false};
}

}  // namespace native

RunStatus runNative(Session& session, Output& output, Input& input, const RunLimits& limits) {
    return native::runWithPasses(session, output, input, limits, opt::Passes{}).status;
}

}  // namespace xbf
