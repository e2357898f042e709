// Engine selection behind runProgram.
#include "interpreter/run.h"

namespace xbf {

// Hands session, streams and limits unchanged to the chosen engine and returns its status.
RunStatus runProgram(Session& session, Output& output, Input& input, Engine engine, const RunLimits& limits) {
    switch (engine) {
        case Engine::Reference:
            return runReference(session, output, input, limits);
        case Engine::Threaded:
            return runThreaded(session, output, input, limits);
        case Engine::Native:
            break;
    }
    // Stands after the switch so that an engine value matching no case still returns a status.
    return runNative(session, output, input, limits);
}

}  // namespace xbf
