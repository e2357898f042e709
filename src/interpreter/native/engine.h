// The native engine: the threaded engine's translation, run as machine
// code where this build and the system allow it, else by the threaded
// executor, with the same results either way.
#pragma once

#include <cstdint>

#include "interpreter/optimizing/translate.h"
#include "interpreter/run.h"

namespace xbf::native {

// Whether this build holds the code generator.
bool available();

// How a folded pass orders its steps: whichever of the two orders keeps
// more in registers, or always one of them.
enum class StepOrder : unsigned char { Cheaper, AsWritten, ByChains };

// The code generator's ideas, each of which can be switched off, so that a
// test shows it exact and a benchmark what it earns.
struct Ideas {
    bool fastCopies = true;     // loops whose pointer stays get a copy that addresses cells without wrapping
    bool homes = true;          // a fast copy keeps its most used cells in registers
    bool hoistedStores = true;  // what a fast copy stores anew on every pass is stored once, before it
    bool combineChains = true;  // combines in a row run on one index and test for the page's end once
    bool foldedPasses = true;   // a loop of straight-line code runs as values in registers, stored once a pass
    // Fewer registers for folded passes than the generator has, so that a
    // test sees values go to the stack; 0 for all of them.
    unsigned foldingRegisters = 0;
    StepOrder stepOrder = StepOrder::Cheaper;
    bool tables = true;  // a folded value of one byte alone, made by several steps, is looked up in a table
    bool closedPasses = true;  // the later passes of a folded loop whose cells each depend on their own alone run at once
    bool walks = true;   // a loop that adds and moves on runs as one search for its end and one run of adds
    bool guesses = true;  // a pointer or page set from a cell in a loop takes last pass's value, checked after
    bool heldCells = true;  // a cell changed just before a combine that reads it stays in a register for it
    bool skippedStores = true;  // = does not store what the next op changes and stores anyway
    // Not an idea of the generator but when it runs: without a step budget,
    // the threaded engine runs the program first, until its jumps backwards
    // have gone back over warmUp ops, and the code takes over at the next
    // jump backwards; a program that ends sooner needs no code. With 0, the
    // code is made before anything runs.
    std::uint64_t warmUp = 0;
    // With a warm-up, not 0 and less than it: a loop of a small region that
    // has gone back over this many ops is warm. From the quickWarmLoops-th
    // warm loop on (none of them hot), the warm-up hands a warm loop over to
    // quick code (no folded passes, a couple of thousand instructions an op
    // to make) for it and the loops after it, which stops at a jump
    // backwards once a loop has gone back over warmUp ops in all; code with
    // every idea is made there. Many warm loops in a row, none hot alone, run
    // so instead of on the threaded engine.
    std::uint64_t quickAfter = 0;
    unsigned quickWarmLoops = 4;
    // After a warm-up, code is made only for the loops around where it takes
    // over, and the threaded engine runs what comes after them.
    bool regions = true;
    // A region's code is made without general copies of its loops at first,
    // and made again with them for a run that needs one.
    bool laterGeneralCopies = true;
};

// The ideas of the runs users make: all of them, after a warm-up of 2^15
// ops, with quick code for small loops after 2^12. The threaded engine
// goes back over an op in a nanosecond or two, and making code costs some
// tens of microseconds even for a small program, so a program that ends
// within the warm-up (most of the small ones people write and try) saves
// that, and one that goes on has lost a few tens of microseconds at most.
Ideas usersIdeas();

struct NativeRun {
    RunStatus status = RunStatus::Completed;
    bool ranNative = false;  // false: the threaded engine ran it, or nothing did
    bool direct = false;     // the direct interpreter ran it to its end: nothing was translated
    bool warmedUp = false;   // it ended while the threaded engine first warmed up: no code was needed
    bool gaveUp = false;     // the code of some region could not be made: the threaded engine ran on
};

// runNative with a choice of passes and of the generator's ideas, telling
// which executor ran.
NativeRun runWithPasses(Session& session, Output& output, Input& input, const RunLimits& limits,
                      const threaded::Passes& passes, const Ideas& ideas = {});

}  // namespace xbf::native
