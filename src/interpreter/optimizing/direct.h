// Runs a large text as it stands until translating pays.
//
// Translation costs time and memory in proportion to the text it reads, so
// on a large text that mostly passes by once (comments, loops that never
// run, data) it costs more than reading the bytes one by one. The direct
// interpreter does that, with the fast engines' step counting, and at each
// jump backwards (the only way work repeats) it hands over to translated
// code once the work it has done outweighs translating the top-level loop
// there, or the text from the loop on. The direct interpreter allocates
// nothing: its tables (some 70 KiB) are part of it, on the stack, so a run
// that has begun never fails for want of memory. A text of at most
// Passes::translateAtOnce bytes is translated before the first instruction
// runs.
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

// Whether runInParts, not a translation before the run, runs the text.
bool runsInParts(const Session& session, const Passes& passes);

// How a translated part ran from op `from`: its status, or nothing when it
// could not run at all for want of memory. warmed is the work the run has
// done directly in the part's loop before handing it over, which showed the
// loop to be hot. It refers to the caller's
// function, which lives while runInParts runs: handing that down allocates
// nothing, so that a run never fails for want of memory before it starts.
class RunPart {
public:
    template <typename F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, RunPart>)
    RunPart(F&& f)  // a conversion, as from a lambda
        : f_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* g, const Program& part, std::uint32_t from, std::uint64_t budget, std::uint64_t warmed) {
              return (*static_cast<std::remove_reference_t<F>*>(g))(part, from, budget, warmed);
          }) {}
    std::optional<RunStatus> operator()(const Program& part, std::uint32_t from, std::uint64_t budget,
                                        std::uint64_t warmed = 0) const {
        return call_(f_, part, from, budget, warmed);
    }

private:
    void* f_;
    std::optional<RunStatus> (*call_)(void*, const Program&, std::uint32_t, std::uint64_t, std::uint64_t);
};

// Runs a text that runsInParts: directly, handing each top-level loop that
// pays for it to runPart translated, and going on directly after it; a run
// with a step budget hands the rest of the text over once. What runPart
// cannot run goes on directly from where it was to begin.
RunStatus runInParts(Session& session, Output& output, Input& input, const RunLimits& limits, const Passes& passes,
                     RunPart runPart);

}  // namespace xbf::threaded
