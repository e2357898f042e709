// x86-64 machine code for the threaded engine's translated programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "interpreter/machine.h"
#include "interpreter/native/engine.h"
#include "interpreter/native/executable_memory.h"
#include "interpreter/native/loops.h"
#include "interpreter/optimizing/ops.h"
#include "interpreter/run.h"
#include "interpreter/streams.h"

namespace xbf::native {

// Where code made for a region stopped: with the program, or at op leftAt,
// from the machine's pointer and page as they are then. That op is the first
// past the region or, in code made without general copies, the top of a
// loop that needs its general copy for the pass it begins.
// Quick code also stops at the target of a jump backwards once it has done
// its work (hot), and tells the work it did.
struct RegionRun {
    std::optional<RunStatus> finished;
    std::uint32_t leftAt = 0;
    bool needsGeneralCopies = false;
    bool hot = false;
    std::uint64_t worked = 0;
};

// Where generated code starts and what it holds.
struct Start {
    // 0, or the target of a jump, where a run of the threaded engine that
    // stopped at that jump goes on.
    std::uint32_t op = 0;
    // Only the region around op (see regionAround): run with runRegion, the
    // code stops where the run leaves it, and it costs the time and memory
    // of that region alone.
    bool regionOnly = false;
    // Without them, a versioned loop whose pointer test fails leaves the
    // code, which then costs only the fast copies; made for a region only.
    bool generalCopies = true;
    // With regionOnly: from the region's first op to the end of the code.
    bool toTheEnd = false;
    // Not 0: quick code, made without folded passes, for loops that may not
    // be hot: its jumps backwards count the ops they go back over, as the
    // warm-up does, and the first to find quickWork of them spent (in the
    // region of op, quickLoopWork in a region after it) stops the run at its
    // target. It needs regions.
    std::uint64_t quickWork = 0;
    // Of quick code: the last op it holds (at least the region's last), and
    // the work of each loop it enters past its first region.
    std::uint32_t quickThrough = 0;
    std::uint64_t quickLoopWork = 0;
    // The program's regions, where the caller has them, found once for all
    // the code it makes.
    const Regions* regions = nullptr;
};

// The machine code of one translated program, or of a region of it. It reads the program's tables
// (byte pool, warnings) while it runs, so it must be run with the program it
// was generated from.
class Code {
public:
    // Runs from the machine's pointer and page, like threaded::execute, and
    // counts steps the same way. The code of a whole program.
    RunStatus run(const threaded::Program& program, Machine& machine, Output& output, Input& input) const;
    // The same for the code of a region, until the run leaves it.
    RegionRun runRegion(const threaded::Program& program, Machine& machine, Output& output, Input& input) const;

    const std::uint8_t* bytes() const { return memory_.data(); }
    std::size_t size() const { return size_; }
    std::size_t entry() const { return entry_; }

private:
    friend std::optional<Code> generate(const threaded::Program&, std::uint64_t, std::vector<struct CodeMark>*,
                                        const Ideas&, Start);
    Code(ExecutableMemory memory, std::size_t size, std::size_t entry, std::uint64_t budget, Region region)
        : memory_(std::move(memory)), size_(size), entry_(entry), budget_(budget), region_(region) {}

    ExecutableMemory memory_;
    std::size_t size_;
    std::size_t entry_;
    std::uint64_t budget_;  // a step budget's steps, or quick code's work
    Region region_;
};

// Where the code of an op begins, for a profiler's symbol map: in the code
// in line, or in the general copy of a loop, out of line.
struct CodeMark {
    std::size_t at;
    std::uint32_t opIndex;  // the op's index in the program's code
    bool general;
};

// Machine code for program, or nothing when the program holds an op the
// generator does not handle or the system gives no executable memory. Time
// and memory are linear in the number of ops. A step budget of 0 means no
// limit, and then the code counts nothing; otherwise it counts what the
// threaded engine counts. With marks, it receives a mark for every op's
// code, in the order of the code. Ideas switched off make slower code that
// does the same.
std::optional<Code> generate(const threaded::Program& program, std::uint64_t stepBudget,
                             std::vector<CodeMark>* marks = nullptr, const Ideas& ideas = {}, Start start = {});

// Test hook: while set, Code::run enters the code through this function,
// which must call entry(context) under the host's calling convention and
// return what it returns. Null enters it directly.
using EntryCaller = int (*)(const void* entry, void* context);
void enterCodeThroughForTesting(EntryCaller caller);

}  // namespace xbf::native
