// Long texts in parts: the direct interpreter runs them until a loop pays
// for its translation, and the translated parts take over from there.
#include "interpreter/optimizing/direct.h"

#include <algorithm>
#include <optional>

#include "interpreter/optimizing/direct_interpreter.h"
#include "interpreter/out_of_memory.h"

namespace xbf::threaded {

using directly::Direct;
using directly::DirectRun;

bool runsInParts(const Session& session, const Passes& passes) {
    return session.programText.size() > passes.translateAtOnce || session.programText.size() > kMaxTranslatableLength;
}

namespace {

// The translation of the text from the entry on, or nothing when the memory
// for it cannot be had.
std::optional<Program> translateRest(const Session& session, const Passes& passes, const DirectRun& direct) {
    return unlessOutOfMemory([&] {
        return std::optional<Program>(translate(session.programText, session.warnFlag, passes, direct.entry));
    });
}

// What is left after a hand-over that could not run, directly from the
// hand-over on with the budget left there, translating nothing: the run has
// begun, so it cannot go to an engine that starts from the beginning.
RunStatus runOnDirectly(Session& session, Output& output, Input& input, const DirectRun& direct) {
    Direct rest(session, output, input, RunLimits{direct.budgetLeft}, Passes{});
    return rest.run(direct.entry - 1, false).finished.value_or(RunStatus::Completed);
}

}  // namespace

RunStatus runInParts(Session& session, Output& output, Input& input, const RunLimits& limits, const Passes& passes,
                     RunPart runPart) {
    Direct direct(session, output, input, limits, passes);
    Machine& machine = session.machine;
    const auto textEnd = static_cast<std::uint32_t>(session.programText.size());
    // The text from the "[" at top to last translated alone, or nothing
    // without the memory for it or where it reads otherwise alone.
    const auto translateFrom = [&](std::uint32_t top, std::uint32_t last) {
        return unlessOutOfMemory([&] { return translateLoop(session.programText, top, last, session.warnFlag, passes); });
    };
    DirectRun part = direct.run(0, true);
    for (;;) {
        if (part.finished) return *part.finished;
        std::optional<Part> loop;
        if (part.top != 0) loop = translateFrom(part.top, part.last);
        if (!loop) {
            // From inside loops that no top-level loop closes around, the
            // loops around the entry run alone first, from the inside out,
            // as far as the steps that paid for the rest pay for them too,
            // and the rest of the text is translated from the next jump
            // back that is not one of them.
            if (part.nested) {
                std::uint64_t allowance = direct.work();
                for (;;) {
                    const std::uint64_t cost = direct.loopCost(part.entry, part.close);
                    if (cost > allowance) break;
                    const auto alone = translateFrom(part.entry, part.close);
                    if (!alone) break;
                    const std::optional<RunStatus> status = runPart(alone->program, 0, 0);
                    if (!status) return runOnDirectly(session, output, input, part);
                    if (*status != RunStatus::Completed) return *status;
                    allowance -= cost;
                    const DirectRun inner = part;
                    part = direct.runWithin(inner.close, 0, textEnd - 1);
                    if (part.finished) return *part.finished;
                    if (part.entry == 0) return RunStatus::Completed;  // it ended on that "]"
                    if (part.entry >= inner.entry || part.close <= inner.close) break;
                }
            }
            // The rest of the text from the entry on, as a run with a step
            // budget hands it over, also where the loop alone reads
            // otherwise than in the text.
            std::optional<RunStatus> status;
            if (const auto program = translateRest(session, passes, part)) status = runPart(*program, 0, part.budgetLeft);
            if (status) return *status;
            // Without the memory for it, on what is left of the budget.
            return runOnDirectly(session, output, input, part);
        }
        // The code is entered at the top of a loop that stayed a loop, when
        // its "]" goes back: the first that does, if the one handed over
        // was made into other code. What the run does directly until then
        // may be any amount of work, as inside a nest solved as a whole. So
        // once that comes to what paid for the part, the loop that jumps
        // back then is translated alone and runs from its "[", and the loops
        // around it, as their "]"s go back, one after another. Each such
        // translation is paid for by as many steps again done directly
        // since the last, or, for a loop around the one that ran alone
        // last, out of four times the part's bytes, granted once: a nest of
        // any depth cannot make the translations quadratic. A loop around
        // the last that no longer fits in that ends the climb: the part is
        // translated again from its "[" and entered there, so that the
        // loops inside it, which ran alone already, are not made again and
        // again as the loops around them go on directly.
        std::uint64_t paidFrom = direct.work() + direct.partCost();
        std::uint64_t climb = 0;
        bool granted = false;
        std::uint32_t innerOpen = 0;  // the loop that ran alone last, if any
        std::uint32_t innerClose = 0;
        for (;;) {
            const auto at = std::lower_bound(loop->loops.begin(), loop->loops.end(), part.entry,
                                             [](const LoopEntry& e, std::uint32_t open) { return e.open < open; });
            std::optional<LoopEntry> entry;
            if (at != loop->loops.end() && at->open == part.entry) {
                entry = *at;
            } else if (part.entry == part.top) {
                // The code begins with the top-level loop's "[", which
                // tests its counter as its "]" just did.
                entry = LoopEntry{part.top, 0, 0};
            }
            std::uint32_t from = part.entry;
            const std::uint32_t open = part.entry;
            const std::uint32_t close = part.close;
            const std::uint64_t bytes = close - open + 1;
            bool alone = false;
            if (!entry && close != 0) {
                const bool around = innerOpen != 0 && open < innerOpen && innerClose < close;
                if (around && bytes <= climb) {
                    alone = true;
                    climb -= bytes;
                } else if (around) {
                    if (auto inside = translateFrom(open, part.last)) {
                        loop = std::move(inside);
                        entry = LoopEntry{open, 0, 0};
                    }
                } else if (direct.work() >= paidFrom + direct.loopCostBound(bytes)) {
                    alone = true;
                    if (!granted) climb = 4 * std::uint64_t{part.last - part.top + 1};
                    granted = true;
                }
            }
            if (entry) {
                machine.pointer = static_cast<std::uint8_t>(machine.pointer - entry->offset);
                const std::optional<RunStatus> status = runPart(loop->program, entry->op, 0, direct.partCost());
                if (!status) {
                    machine.pointer = static_cast<std::uint8_t>(machine.pointer + entry->offset);
                    return runOnDirectly(session, output, input, part);
                }
                if (*status != RunStatus::Completed) return *status;
                part = direct.run(part.last, true);
                break;
            }
            if (alone) {
                const auto inner = translateFrom(open, close);
                if (inner) {
                    const std::optional<RunStatus> status = runPart(inner->program, 0, 0);
                    if (!status) return runOnDirectly(session, output, input, part);
                    if (*status != RunStatus::Completed) return *status;
                    if (close == part.last) {
                        part = direct.run(part.last, true);
                        break;
                    }
                    from = close;
                    innerOpen = open, innerClose = close;
                }
                paidFrom = direct.work();
            }
            const std::uint32_t top = part.top;
            const std::uint32_t last = part.last;
            part = direct.runWithin(from, top - 1, last - 1);
            if (part.finished) return *part.finished;
            if (part.entry == 0) {
                part = direct.run(last, true);
                break;
            }
            part.top = top, part.last = last;
        }
    }
}

}  // namespace xbf::threaded
