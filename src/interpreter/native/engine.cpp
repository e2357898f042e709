// Direct run, translation, code generation and the fallback behind
// runNative: each engine that cannot have the memory it needs for itself
// hands the run to the next leaner one, native code to the threaded
// executor to the reference engine, before anything of the program has run;
// after a direct run has handed over, to the direct interpreter.
#include "interpreter/native/engine.h"

#include "interpreter/optimizing/direct.h"
#include "interpreter/optimizing/engine.h"
#include "interpreter/optimizing/execute.h"
#include "interpreter/out_of_memory.h"

#if XBF_HAVE_NATIVE
#include "interpreter/native/codegen.h"
#endif

namespace xbf {

namespace native {

bool available() { return XBF_HAVE_NATIVE != 0; }

Ideas usersIdeas() {
    Ideas ideas;
    ideas.warmUp = std::uint64_t{1} << 15;
    return ideas;
}

#if XBF_HAVE_NATIVE
namespace {

// The threaded engine runs first; if the program goes on past the warm-up,
// code is made to start where the threaded engine stopped, for the region
// around that op, the loops it is in. Where the run leaves the region, the
// threaded engine goes on and warms up again, and the code made next takes
// in all the rest: code that runs once, such as what comes after a
// program's main loop, is never made, and a program of many hot loops one
// after another makes code twice, not once for each. A run never comes
// back to a region it has left. When code cannot be made, the threaded
// engine goes on from where it stopped with the memory it already has.
NativeRun warmUpAndGenerate(const threaded::Program& program, threaded::Executor& executor, Session& session,
                            Output& output, Input& input, const Ideas& ideas, std::uint32_t from = 0) {
    bool ranNative = false;
    for (;;) {
        const threaded::WarmUp warm = executor.warmUp(session.machine, output, input, ideas.warmUp, from);
        if (warm.finished) return {*warm.finished, ranNative, false, !ranNative};
        // A region's code is first made without general copies, which few
        // runs need; one that does has it made again with them, once. A
        // program that warms up again past its first region may have many:
        // the code made then takes in everything to the end, so that no run
        // makes code more than twice over.
        Start start{warm.resumeAt, ideas.regions, !ideas.laterGeneralCopies, ranNative};
        for (;;) {
            const auto code = unlessOutOfMemory([&] { return generate(program, 0, nullptr, ideas, start); });
            if (!code) return {executor.run(session.machine, output, input, 0, start.op), ranNative, false, false, true};
            ranNative = true;
            const RegionRun run = code->runRegion(program, session.machine, output, input);
            if (run.finished) return {*run.finished, true};
            if (!run.needsGeneralCopies) {
                from = run.leftAt;
                break;
            }
            start = {run.leftAt, true, true, start.toTheEnd};
        }
    }
}

}  // namespace
#endif

namespace {

// Runs a translated program from op `from` (0, or the top of a loop that
// stayed a loop): without a step budget after a warm-up on the threaded
// engine, with one as native code made at once, and on the threaded engine
// where no code can be made. Nothing when not even the threaded engine can
// have its memory.
std::optional<NativeRun> runTranslated(const threaded::Program& program, std::uint32_t from, std::uint64_t budget,
                                       Session& session, Output& output, Input& input,
                                       [[maybe_unused]] const Ideas& ideas) {
#if XBF_HAVE_NATIVE
    if (budget == 0 && ideas.warmUp != 0) {
        if (auto executor = threaded::Executor::forProgram(program)) {
            return warmUpAndGenerate(program, *executor, session, output, input, ideas, from);
        }
    }
    // Generating runs nothing: what it had is given back when it runs short
    // of memory. The code itself lets no exception through it.
    if (const auto code = unlessOutOfMemory([&] { return generate(program, budget, nullptr, ideas, Start{from}); })) {
        return NativeRun{code->run(program, session.machine, output, input), true};
    }
#endif
    auto executor = threaded::Executor::forProgram(program);
    if (!executor) return std::nullopt;
    return NativeRun{executor->run(session.machine, output, input, budget, from), false, false, false, available()};
}

}  // namespace

NativeRun runWithPasses(Session& session, Output& output, Input& input, const RunLimits& limits,
                      const threaded::Passes& passes, const Ideas& ideas) {
    if (threaded::runsInParts(session, passes)) {
        bool translated = false;
        bool ranNative = false;
        bool gaveUp = false;
        const RunStatus status = threaded::runInParts(
            session, output, input, limits, passes,
            [&](const threaded::Program& part, std::uint32_t from, std::uint64_t budget,
                std::uint64_t warmed) -> std::optional<RunStatus> {
                translated = true;
                // A loop that the direct run showed to be hot, by as much
                // work as its warm-up would take, needs no more of one than
                // takes it round once.
                Ideas partIdeas = ideas;
                if (partIdeas.warmUp != 0) partIdeas.warmUp = warmed < ideas.warmUp ? ideas.warmUp - warmed : 1;
                const auto run = runTranslated(part, from, budget, session, output, input, partIdeas);
                if (!run) return std::nullopt;
                ranNative = ranNative || run->ranNative;
                gaveUp = gaveUp || run->gaveUp;
                return run->status;
            });
        return {status, ranNative, !translated, translated && !ranNative && !gaveUp, gaveUp};
    }
    std::optional<threaded::Program> program = threaded::translateIfPossible(session, passes);
    if (program) {
        if (const auto run = runTranslated(*program, 0, limits.stepBudget, session, output, input, ideas)) return *run;
    }
    return {threaded::runTranslatedOrLiterally(std::move(program), session, output, input, limits), false};
}

}  // namespace native

RunStatus runNative(Session& session, Output& output, Input& input, const RunLimits& limits) {
    return native::runWithPasses(session, output, input, limits, threaded::Passes{}, native::usersIdeas()).status;
}

}  // namespace xbf
