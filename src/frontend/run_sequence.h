// The whole life of one xbf process: switches, loading, echo, run, dump and
// the exit status.
#pragma once

#include "interpreter/run.h"

namespace xbf {

// Runs the command line with the given engine and returns the exit status;
// a fatal stop ends the process from inside with status 3.
int runCommandLine(int argc, char** argv, Engine engine);

}  // namespace xbf
