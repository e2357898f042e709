// Engine selection behind runProgram.
#include "interpreter/run.h"

namespace xbf {

RunStatus runProgram(Session& session, Output& output, Input& input, Engine engine, const RunLimits& limits) {
    switch (engine) {
        case Engine::Reference:
            break;
    }
    return runReference(session, output, input, limits);
}

}  // namespace xbf
