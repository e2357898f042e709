// The one entry point through which the front end runs a program, whatever
// engine executes it.
#pragma once

#include "interpreter/machine.h"
#include "interpreter/streams.h"

namespace xbf {

enum class Engine {
    Reference,  // follows the instructions literally; the oracle for the others
};

enum class RunStatus {
    Completed,         // the position passed the end of the text
    ConversionFailed,  // a number literal held no digit or too large a value
};

// Executes session.programText once on session.machine. The machine keeps
// whatever the program left in it, also after a failed conversion.
RunStatus runProgram(Session& session, Output& output, Input& input, Engine engine);

// The literal engine; runProgram dispatches to it.
RunStatus runReference(Session& session, Output& output, Input& input);

}  // namespace xbf
