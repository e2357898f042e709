// Direct run, translation, code generation and the fallback behind
// runNative: each engine that cannot have the memory it needs for itself
// hands the run to the next leaner one, native code to the threaded
// executor to the reference engine, before anything of the program has run;
// after a direct run has handed over, to the direct interpreter.
#include "interpreter/native/engine.h"

#include <algorithm>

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
    ideas.quickAfter = std::uint64_t{1} << 12;
    return ideas;
}

#if XBF_HAVE_NATIVE
namespace {

// Quick code: a loop of a small region (at most kQuickOps ops) that has
// gone back over ideas.quickAfter ops in the warm-up is warm. After
// ideas.quickWarmLoops of them, none hot, the warm-up's pauses give way to
// quick code, made at once for the region and the ones after it: one op
// for every kWorkPerOp ops of work the warm loops have done so far. Making
// it costs a couple of thousand instructions an op, the threaded engine's
// work of some 200 ops: a run that goes on with code run once loses less
// than the warm loops took, and one of more such loops gains some 60% of
// the threaded engine's time on each. The work done in quick code counts
// for the next, and the ops made are paid from it. A piece whose loops did
// less work than it cost to make was a loss: the next waits for twice as
// many warm loops in a row, so that code run once between warm loops is
// not made again and again.
constexpr std::uint32_t kQuickOps = 48;
constexpr std::uint64_t kWorkPerOp = 256;

// Of the ops between two loops, as many as quick code takes in: code
// outside loops runs once, and costs far more to make than to run.
constexpr std::uint32_t kBetweenLoops = 32;

// The last op of quick code from the region of a warm loop on: whole
// regions, as many as end within `ops` ops of its start, the last of them
// a loop's.
std::uint32_t lastOfWindow(const Regions& regions, Region region, std::uint64_t ops, std::size_t size) {
    std::uint32_t last = region.last;
    for (std::uint32_t at = region.last; at + 1 < size;) {
        const Region next = regions.around(at + 1);
        if (next.last - region.first + 1 > ops) break;
        if (next.last > next.first) {
            last = next.last;
        } else if (next.last - last > kBetweenLoops) {
            break;
        }
        at = next.last;
    }
    return last;
}

// The work that pays for quick code from the region of a warm loop through
// op `through`.
std::uint64_t madeFor(Region region, std::uint32_t through) {
    return std::uint64_t{through - region.first + 1} * kWorkPerOp;
}

// Quick code from op `at` (in the first of its regions) through op
// `through`, with `work` left for the loop at `at`.
std::optional<Code> quickCode(const threaded::Program& program, const Regions& regions, std::uint32_t at,
                              std::uint32_t through, std::uint64_t work, bool generalCopies, const Ideas& ideas) {
    return unlessOutOfMemory([&] {
        Start q{at, true, generalCopies, false, work};
        q.quickThrough = through;
        q.quickLoopWork = ideas.warmUp;
        q.regions = &regions;
        return generate(program, 0, nullptr, ideas, q);
    });
}

// The threaded engine runs first; if the program goes on past the warm-up,
// code is made to start where the threaded engine stopped, for the region
// around that op, the loops it is in. Where the run leaves the region, the
// threaded engine goes on and warms up again, and the code made next takes
// in all the rest: code that runs once, such as what comes after a
// program's main loop, is never made, and a program of many hot loops one
// after another makes code twice, not once for each. A run never comes
// back to a region it has left. When code cannot be made, the threaded
// engine goes on from where it stopped with the memory it already has.
// Warm loops in a row run as quick code instead (above) until one is hot.
NativeRun warmUpAndGenerate(const threaded::Program& program, threaded::Executor& executor, Session& session,
                            Output& output, Input& input, const Ideas& ideas, std::uint32_t from = 0) {
    bool ranNative = false;
    bool madeFullCode = false;
    const bool quick = ideas.quickAfter != 0 && ideas.quickAfter < ideas.warmUp && ideas.regions;
    bool quickRefused = false;
    const std::uint64_t warm = quick ? ideas.quickAfter : ideas.warmUp;
    const std::uint64_t rest = ideas.warmUp - warm;  // a warm loop's work left before it is hot
    std::uint64_t more = 0;  // of the loop the warm-up goes on in: the work it has left
    unsigned warmLoops = 0;
    unsigned warmLoopsNeeded = std::max(ideas.quickWarmLoops, 1u);
    std::uint64_t warmWork = 0;  // of the warm loops since the last piece of quick code
    std::optional<Regions> regions;
    for (;;) {
        const threaded::WarmUp w = more != 0 ? executor.warmUpMore(session.machine, output, input, warm, more, from)
                                             : executor.warmUp(session.machine, output, input, warm, from);
        if (w.finished) return {*w.finished, ranNative, false, !ranNative};
        const bool hot = !quick || (more != 0 && !w.anew);
        if (more != 0 && w.anew) warmWork += w.spent;
        more = 0;
        std::uint32_t at = w.resumeAt;
        if (!hot) {
            if (!regions) regions = unlessOutOfMemory([&] { return std::optional<Regions>(std::in_place, program.code); });
            std::optional<Code> code;
            Region region{at, at};
            std::uint32_t through = at;
            if (regions) {
                region = regions->around(at);
                const bool small = region.last - region.first < kQuickOps;
                if (small) {
                    ++warmLoops;
                    warmWork += warm;
                }
                if (small && warmLoops >= warmLoopsNeeded && !quickRefused) {
                    through = lastOfWindow(*regions, region, warmWork / kWorkPerOp, program.code.size());
                    code = quickCode(program, *regions, at, through, rest, !ideas.laterGeneralCopies, ideas);
                    if (code) warmWork -= std::min(warmWork, madeFor(region, through));
                    // Where it cannot be had (no memory, no executable memory),
                    // trying again at every warm loop would cost the making
                    // each time: the code with every idea, or the threaded
                    // engine, takes the rest as before.
                    quickRefused = !code;
                }
            }
            if (!code) {
                more = rest;
                from = at;
                continue;
            }
            ranNative = true;
            RegionRun run = code->runRegion(program, session.machine, output, input);
            std::uint64_t worked = run.worked;
            if (run.needsGeneralCopies) {
                // As for the code with every idea, the general copies are
                // made for the run that needs one.
                warmWork += run.worked;
                code = quickCode(program, *regions, run.leftAt, through, rest, true, ideas);
                if (!code) {
                    from = run.leftAt;
                    continue;
                }
                run = code->runRegion(program, session.machine, output, input);
                worked += run.worked;
            }
            if (run.finished) return {*run.finished, true};
            if (!run.hot) {
                warmWork += run.worked;
                if (worked < madeFor(region, through)) {
                    warmLoopsNeeded = std::min(2 * warmLoopsNeeded, 1u << 30);
                    warmLoops = 0;
                    warmWork = 0;
                }
                from = run.leftAt;
                continue;
            }
            at = run.leftAt;
        }
        // A region's code is first made without general copies, which few
        // runs need; one that does has it made again with them, once. A
        // program that warms up again past its first region may have many:
        // the code made then takes in everything to the end, so that no run
        // makes code more than twice over.
        Start start{at, ideas.regions, !ideas.laterGeneralCopies, madeFullCode};
        start.regions = regions ? &*regions : nullptr;
        madeFullCode = true;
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
            const Regions* const known = start.regions;
            start = {run.leftAt, true, true, start.toTheEnd};
            start.regions = known;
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
