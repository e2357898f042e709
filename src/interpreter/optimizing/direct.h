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
#include <memory>
#include <optional>
#include <type_traits>

#include "interpreter/machine.h"
#include "interpreter/optimizing/ops.h"
#include "interpreter/optimizing/translate.h"
#include "interpreter/run.h"
#include "interpreter/streams.h"

namespace xbf::threaded {

struct DirectRun {
    // Set when the run ended here; otherwise translated code goes on.
    std::optional<RunStatus> finished;
    // Where translated code takes over, as translate's entry: a "[" whose
    // cell is not 0, or position 2 after an unmatched "]".
    std::uint32_t entry = 1;
    // In a run without a step budget, where a top-level loop is handed over
    // alone: the positions of its "[" and its "]", after which the direct
    // interpreter goes on; 0 and 0 when the rest of the text is.
    std::uint32_t top = 0;
    std::uint32_t last = 0;
    std::uint64_t budgetLeft = 0;  // the step budget left for it, 0 for none
    bool started = false;          // the run has begun: runRest goes on with it
};

// Runs the text directly when it is too large to translate at once. The
// direct interpreter allocates nothing: its tables (some 70 KiB) are part
// of it, on the stack, so a run that has begun never fails for want of
// memory.
DirectRun runDirect(Session& session, Output& output, Input& input, const RunLimits& limits, const Passes& passes);

// The translation of what is left after runDirect has handed over, or
// nothing when the memory for it cannot be had.
std::optional<Program> translateRest(const Session& session, const Passes& passes, const DirectRun& direct);

// Runs what is left after a hand-over: the translation with the threaded
// executor, or, without one or when the executor cannot have its memory,
// directly from the hand-over on, translating nothing. The run has begun,
// so it cannot go to an engine that starts from the beginning.
RunStatus runRest(std::optional<Program> program, Session& session, Output& output, Input& input,
                  const DirectRun& direct);

// Whether runInParts, not a translation before the run, runs the text.
bool runsInParts(const Session& session, const Passes& passes);

// How a translated part ran from op `from`: its status, or nothing when it
// could not run at all for want of memory. It refers to the caller's
// function, which lives while runInParts runs: handing that down allocates
// nothing, so that a run never fails for want of memory before it starts.
class RunPart {
public:
    template <typename F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, RunPart>)
    RunPart(F&& f)  // a conversion, as from a lambda
        : f_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* g, const Program& part, std::uint32_t from, std::uint64_t budget) {
              return (*static_cast<std::remove_reference_t<F>*>(g))(part, from, budget);
          }) {}
    std::optional<RunStatus> operator()(const Program& part, std::uint32_t from, std::uint64_t budget) const {
        return call_(f_, part, from, budget);
    }

private:
    void* f_;
    std::optional<RunStatus> (*call_)(void*, const Program&, std::uint32_t, std::uint64_t);
};

// Runs a text that runsInParts: directly, handing each top-level loop that
// pays for it to runPart translated, and going on directly after it; a run
// with a step budget hands the rest of the text over once. What runPart
// cannot run goes on directly from where it was to begin.
RunStatus runInParts(Session& session, Output& output, Input& input, const RunLimits& limits, const Passes& passes,
                     RunPart runPart);

}  // namespace xbf::threaded
