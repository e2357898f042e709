// The one entry point through which the front end runs a program, whatever
// engine executes it.
#pragma once

#include "interpreter/machine.h"
#include "interpreter/streams.h"

namespace xbf {

enum class Engine {
    Reference,   // follows the instructions literally; the oracle for the others
    Threaded,    // translates the text once into fast code, then runs that
    Native,      // the same translation as machine code, where the build and the system allow it
};

enum class RunStatus {
    Completed,         // the position passed the end of the text
    ConversionFailed,  // a number literal held no digit or too large a value
    BudgetExhausted,   // a test's step budget ran out first
};

// Only tests and fuzzers set a budget, so that programs that never end do not
// stall them; what counts as a step is the engine's own affair.
struct RunLimits {
    std::uint64_t stepBudget = 0;  // 0: no limit
};

// Executes session.programText once on session.machine. The machine keeps
// whatever the program left in it, also after a failed conversion.
RunStatus runProgram(Session& session, Output& output, Input& input, Engine engine, const RunLimits& limits = {});

// The literal engine; a step is one byte of the text.
RunStatus runReference(Session& session, Output& output, Input& input, const RunLimits& limits = {});

// The threaded engine; a step is a jump backwards in the translated code,
// so a budget that lets the reference finish lets it finish too.
RunStatus runThreaded(Session& session, Output& output, Input& input, const RunLimits& limits = {});

// The threaded engine's translation run as x86-64 machine code; where the
// build has no code generator or the system refuses executable memory, the
// threaded engine runs it instead. Steps count as there.
RunStatus runNative(Session& session, Output& output, Input& input, const RunLimits& limits = {});

}  // namespace xbf
