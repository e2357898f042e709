// Runs a translated program on a machine.
#pragma once

#include <cstdint>
#include <optional>

#include "interpreter/machine.h"
#include "interpreter/optimizing/ops.h"
#include "interpreter/run.h"
#include "interpreter/streams.h"

namespace xbf::threaded {

// Executes program on machine from its current pointer and page. With a
// step budget, a step is a jump backwards in the code or one step of a
// Scan; both are rare enough to count without slowing the unlimited run,
// which is a separate instantiation of the loop.
// Nothing when the executor cannot have the memory it needs for itself; it
// finds that out before the first op runs, so the machine and the streams
// are then as they were and the run can go on another way.
std::optional<RunStatus> tryExecute(const Program& program, Machine& machine, Output& output, Input& input,
                                    std::uint64_t stepBudget = 0);

// Writes the warnings of number literal id, as its Warn op does.
void writeWarnings(const Program& program, std::uint32_t id, Output& output);

}  // namespace xbf::threaded
