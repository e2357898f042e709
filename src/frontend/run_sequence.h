// The whole life of one xbf process: switches, loading, echo, run, dump and
// the exit status.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "interpreter/run.h"

namespace xbf {

inline constexpr int kFatalStatus = 3;
inline constexpr std::string_view kFatalMessage = "\r\nAbnormal program termination\r\n";

// Runs the command line with the given engine and returns the exit status;
// a fatal stop ends the process from inside with status 3.
int runCommandLine(int argc, char** argv, Engine engine);

// How a run sequence ended when the calling process lives on after it.
enum class Ending { Completed, FatalStop, BudgetExhausted };

// The run sequence on a session and streams that the caller owns, with the
// arguments as for runCommandLineInMemory: the session keeps the machine as
// the program left it, also after a fatal stop, which is returned instead of
// ending the process.
Ending runCommandLineWith(std::span<const std::string_view> arguments, Session& session, Output& output, Input& input,
                          Engine engine, const RunLimits& limits = {});

// What one command line did when it ran inside the calling process.
struct CapturedRun {
    int status = 0;                // 0, or kFatalStatus after a fatal stop
    bool budgetExhausted = false;  // the step budget ended the run early: no dump
    std::string out;
    std::string_view err;          // empty, or kFatalMessage: recording it needs no memory
    Machine machine;               // as the program left it
};

// The same run sequence with standard input and output in memory, for tests
// and fuzzers: arguments[0] stands for the program's own path and
// arguments[1], when present, names the program file, loaded from disk as
// usual. A fatal stop is recorded in the result instead of ending the process;
// only when not even the result's machine can be had does std::bad_alloc
// leave it, before anything has run.
CapturedRun runCommandLineInMemory(std::span<const std::string_view> arguments, std::string_view input, Engine engine,
                                   const RunLimits& limits = {});

}  // namespace xbf
