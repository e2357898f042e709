// Direct run, translation and execution behind runThreaded, and the
// fallback to a leaner engine when the memory for any of them cannot be had.
#include "interpreter/optimizing/engine.h"

#include "interpreter/optimizing/direct.h"
#include "interpreter/optimizing/execute.h"
#include "interpreter/optimizing/text_index.h"
#include "interpreter/out_of_memory.h"

namespace xbf {

namespace threaded {

std::optional<Program> translateIfPossible(const Session& session, const Passes& passes) {
    // Positions are 32-bit in the translated form; a longer text (more
    // than the loader reads) is run literally.
    if (session.programText.size() > kMaxTranslatableLength) return std::nullopt;
    // A translation that runs short of memory gives back what it had on
    // the way out, which leaves the reference engine room to run.
    return unlessOutOfMemory(
        [&] { return std::optional<Program>(translate(session.programText, session.warnFlag, passes)); });
}

RunStatus runTranslatedOrLiterally(std::optional<Program> program, Session& session, Output& output, Input& input,
                                   const RunLimits& limits) {
    if (program) {
        if (const auto status = tryExecute(*program, session.machine, output, input, limits.stepBudget)) {
            return *status;
        }
        program.reset();
    }
    return runReference(session, output, input, limits);
}

RunStatus runWithPasses(Session& session, Output& output, Input& input, const RunLimits& limits,
                        const Passes& passes) {
    if (!runsInParts(session, passes)) {
        return runTranslatedOrLiterally(translateIfPossible(session, passes), session, output, input, limits);
    }
    return runInParts(session, output, input, limits, passes,
                      [&](const Program& part, std::uint32_t from, std::uint64_t budget,
                          std::uint64_t) -> std::optional<RunStatus> {
                          auto executor = Executor::forProgram(part);
                          if (!executor) return std::nullopt;
                          return executor->run(session.machine, output, input, budget, from);
                      });
}

}  // namespace threaded

RunStatus runThreaded(Session& session, Output& output, Input& input, const RunLimits& limits) {
    return threaded::runWithPasses(session, output, input, limits, threaded::Passes{});
}

}  // namespace xbf
