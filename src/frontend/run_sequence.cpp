// The run sequence and the fatal stop, the only place that turns a failure
// into an exit status.
#include "frontend/run_sequence.h"

#include <cstdlib>
#include <vector>

#include "frontend/dump.h"
#include "frontend/loader.h"
#include "frontend/options.h"
#include "platform/platform.h"

namespace xbf {

namespace {

Output* standardOutput = nullptr;

[[noreturn]] void fatalStop() {
    if (standardOutput != nullptr) standardOutput->flush();
    platform::writeStandardErrorDirectly(kFatalMessage);
    std::_Exit(kFatalStatus);
}

// Output that cannot be delivered must not end in a successful status.
[[noreturn]] void outputFailed(int error) {
    platform::outputLost(error);
    fatalStop();
}

// Everything between the command line and the exit status, on whatever
// streams the caller set up. A failure is returned, never acted on, so that
// the caller alone decides how the process ends; the one kind that arrives
// as an exception, running short of memory that nothing can do without
// (the session, the dump's text), the caller takes for a failure too.
Ending runSequence(std::span<const platform::NativeString> arguments, Session& session, Output& output, Input& input,
                   Engine engine, const RunLimits& limits) {
    const Options options = findOptions(arguments);
    initMachine(session);
    if (options.warn) session.warnFlag = true;
    if (arguments.size() > 1) {
        auto text = loadProgram(arguments[1]);
        if (!text) return Ending::FatalStop;
        session.programText = std::move(*text);
    }
    if (options.echo) {
        output.write(session.programText);
        output.put('\n');
    }
    switch (runProgram(session, output, input, engine, limits)) {
        case RunStatus::Completed: break;
        case RunStatus::ConversionFailed: return Ending::FatalStop;
        case RunStatus::BudgetExhausted: return Ending::BudgetExhausted;
    }
    if (options.dump) dumpMemoryPage(session.machine, options.hexadecimal, output);
    return Ending::Completed;
}

int runOnStandardStreams(const std::vector<platform::NativeString>& arguments, Engine engine) {
    Output output = Output::toDescriptor(platform::kStandardOutput, platform::isConsole(platform::kStandardOutput),
                                         outputFailed);
    standardOutput = &output;
    platform::writePendingOutputOnSignals(&output.pending());
    // What the engines need for themselves never fails a run: they fall
    // back to leaner ones. What is left to run short of is what the program
    // itself needs (its text, the session) and the few buffers of the front
    // end; that, or any other exception, ends in the fatal stop while the
    // output it flushes still exists.
    try {
        Input input = Input::fromDescriptor(platform::kStandardInput, &output);
        Session session;
        // Without a step budget a run either completes or fails.
        if (runSequence(arguments, session, output, input, engine, {}) != Ending::Completed) fatalStop();
    } catch (...) {
        fatalStop();
    }
    output.flush();
    platform::writePendingOutputOnSignals(nullptr);
    standardOutput = nullptr;
    return 0;
}

}  // namespace

int runCommandLine(int argc, char** argv, Engine engine) {
    // Nothing is written before the output exists: a failure up to then
    // has nothing to flush. No exception leaves main.
    try {
        const auto arguments = platform::commandLine(argc, argv);
        if (!arguments) fatalStop();
        return runOnStandardStreams(*arguments, engine);
    } catch (...) {
        fatalStop();
    }
}

Ending runCommandLineWith(std::span<const std::string_view> arguments, Session& session, Output& output, Input& input,
                          Engine engine, const RunLimits& limits) {
    std::vector<platform::NativeString> native;
    for (const std::string_view argument : arguments) native.emplace_back(argument.begin(), argument.end());
    return runSequence(native, session, output, input, engine, limits);
}

CapturedRun runCommandLineInMemory(std::span<const std::string_view> arguments, std::string_view input, Engine engine,
                                   const RunLimits& limits) {
    CapturedRun run;
    // A failure that ends a real process through the fatal stop is
    // recorded here, running short of memory included.
    try {
        Output output = Output::toMemory();
        Input in = Input::fromBytes(input);
        Session session;
        Ending ending = Ending::FatalStop;
        try {
            ending = runCommandLineWith(arguments, session, output, in, engine, limits);
        } catch (...) {
        }
        run.out = output.captured();
        run.budgetExhausted = ending == Ending::BudgetExhausted;
        run.machine = session.machine;
        if (ending != Ending::FatalStop) return run;
    } catch (...) {
    }
    run.status = kFatalStatus;
    run.err = kFatalMessage;
    return run;
}

}  // namespace xbf
