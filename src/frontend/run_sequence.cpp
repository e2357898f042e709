// The run sequence and the fatal stop, the only place that turns a failure
// into an exit status.
#include "frontend/run_sequence.h"

#include <cerrno>
#include <csignal>
#include <memory>
#include <unistd.h>
#include <vector>

#include "frontend/dump.h"
#include "frontend/loader.h"
#include "frontend/options.h"

namespace xbf {

namespace {

Output* standardOutput = nullptr;

[[noreturn]] void fatalStop() {
    if (standardOutput != nullptr) standardOutput->flush();
    std::size_t done = 0;
    while (done < kFatalMessage.size()) {
        const ssize_t n = ::write(STDERR_FILENO, kFatalMessage.data() + done, kFatalMessage.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::_exit(kFatalStatus);
}

// Output that cannot be delivered must not end in a successful status. A
// reader that went away ends the process as it ends every other tool in a
// pipeline, by SIGPIPE, also when the signal was inherited ignored or
// blocked.
[[noreturn]] void outputFailed(int error) {
    if (error == EPIPE) {
        std::signal(SIGPIPE, SIG_DFL);
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        ::sigprocmask(SIG_UNBLOCK, &pipeSignal, nullptr);
        std::raise(SIGPIPE);
    }
    fatalStop();
}

enum class Ending { Completed, FatalStop, BudgetExhausted };

// Everything between the command line and the exit status, on whatever
// streams the caller set up. A failure is returned, never acted on, so that
// the caller alone decides how the process ends.
Ending runSequence(std::span<const std::string_view> arguments, Session& session, Output& output, Input& input,
                   Engine engine, const RunLimits& limits) {
    const Options options = findOptions(arguments);
    initMachine(session);
    if (options.warn) session.warnFlag = true;
    if (arguments.size() > 1) {
        auto text = loadProgram(std::string(arguments[1]));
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

}  // namespace

int runCommandLine(int argc, char** argv, Engine engine) {
    const std::vector<std::string_view> arguments(argv, argv + argc);
    Output output = Output::toDescriptor(STDOUT_FILENO, ::isatty(STDOUT_FILENO) == 1, outputFailed);
    standardOutput = &output;
    Input input = Input::fromDescriptor(STDIN_FILENO, &output);

    // The session is large (64 KiB of cells): keep it off the stack.
    auto session = std::make_unique<Session>();
    // Without a step budget a run either completes or fails.
    if (runSequence(arguments, *session, output, input, engine, {}) != Ending::Completed) fatalStop();
    output.flush();
    standardOutput = nullptr;
    return 0;
}

CapturedRun runCommandLineInMemory(std::span<const std::string_view> arguments, std::string_view input, Engine engine,
                                   const RunLimits& limits) {
    Output output = Output::toMemory();
    Input in = Input::fromBytes(input);
    auto session = std::make_unique<Session>();
    const Ending ending = runSequence(arguments, *session, output, in, engine, limits);

    CapturedRun run;
    run.out = output.captured();
    if (ending == Ending::FatalStop) {
        run.status = kFatalStatus;
        run.err = kFatalMessage;
    }
    run.budgetExhausted = ending == Ending::BudgetExhausted;
    run.machine = session->machine;
    return run;
}

}  // namespace xbf
