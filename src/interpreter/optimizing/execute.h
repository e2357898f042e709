// Runs a translated program on a machine.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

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

// Where a warm-up ended: with the program, or at a jump backwards, where
// the run goes on at op resumeAt, the jump's target, from the machine's
// pointer and page as they are then.
// anew: the loop it stopped in is not the one it went on in (warmUpMore),
// which had done spent of the work it had left when it ended.
struct WarmUp {
    std::optional<RunStatus> finished;
    std::uint32_t resumeAt = 0;
    bool anew = false;
    std::uint64_t spent = 0;
};

// The executor of one program, holding the memory it needs for itself, so
// that a run it has begun can stop to be handed over and, when the other
// engine cannot take it, go on here without asking for memory again.
class Executor {
public:
    // Nothing when the memory for the dispatch table cannot be had.
    static std::optional<Executor> forProgram(const Program& program);

    // As tryExecute, from op `from`.
    RunStatus run(Machine& machine, Output& output, Input& input, std::uint64_t stepBudget = 0,
                  std::uint32_t from = 0);
    // Runs without a budget from op `from` until the program ends or a jump
    // backwards finds that the jumps so far have gone back over `work` ops
    // in all (a jump from op j to op t counts j - t + 1: the ops of one more
    // pass), which is work the run has done and will likely do again. The
    // count starts again at a jump to a loop past every op a jump backwards
    // has left from, one the run has not yet gone round.
    WarmUp warmUp(Machine& machine, Output& output, Input& input, std::uint64_t work, std::uint32_t from = 0);
    // Goes on with the warm-up that stopped last, at op `from`, where it
    // stopped: the loop it stopped in has `more` work left, a loop past it
    // `work`, as above.
    WarmUp warmUpMore(Machine& machine, Output& output, Input& input, std::uint64_t work, std::uint64_t more,
                      std::uint32_t from);

    struct Slot {
        const void* handler;
        Instr in;
    };

private:
    explicit Executor(const Program& program) : program_(&program) {}

    const Program* program_;
    // Each op beside the address of its handler, with computed-goto
    // dispatch; a run fills in the handlers of its own loop unless the
    // last run left them there.
    std::vector<Slot> slots_;
    const void* filledWith_ = nullptr;  // the handlers in slots_: those of which loop
    std::uint32_t pausedFurthest_ = 0;  // of the last warm-up: the furthest op a jump backwards left from
};

// Writes the warnings of number literal id, as its Warn op does.
void writeWarnings(const Program& program, std::uint32_t id, Output& output);

}  // namespace xbf::threaded
