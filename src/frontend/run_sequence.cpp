// The run sequence and the fatal stop, the only place that turns a failure
// into an exit status.
#include "frontend/run_sequence.h"

#include <cerrno>
#include <csignal>
#include <memory>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "frontend/dump.h"
#include "frontend/loader.h"
#include "frontend/options.h"

namespace xbf {

namespace {

constexpr int kFatalStatus = 3;
Output* standardOutput = nullptr;

[[noreturn]] void fatalStop() {
    if (standardOutput != nullptr) standardOutput->flush();
    static constexpr std::string_view kMessage = "\r\nAbnormal program termination\r\n";
    std::size_t done = 0;
    while (done < kMessage.size()) {
        const ssize_t n = ::write(STDERR_FILENO, kMessage.data() + done, kMessage.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::_exit(kFatalStatus);
}

// Output that cannot be delivered must not end in a successful status. A
// reader that went away ends the process as it ends every other tool in a
// pipeline, by SIGPIPE, also when the signal was inherited ignored.
[[noreturn]] void outputFailed(int error) {
    if (error == EPIPE) {
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    fatalStop();
}

}  // namespace

int runCommandLine(int argc, char** argv, Engine engine) {
    const std::vector<std::string_view> arguments(argv, argv + argc);
    const Options options = findOptions(arguments);

    Output output = Output::toDescriptor(STDOUT_FILENO, ::isatty(STDOUT_FILENO) == 1, outputFailed);
    standardOutput = &output;
    Input input = Input::fromDescriptor(STDIN_FILENO, &output);

    // The session is large (64 KiB of cells): keep it off the stack.
    auto session = std::make_unique<Session>();
    initMachine(*session);
    if (options.warn) session->warnFlag = true;
    if (argc > 1) {
        auto text = loadProgram(argv[1]);
        if (!text) fatalStop();
        session->programText = std::move(*text);
    }
    if (options.echo) {
        output.write(session->programText);
        output.put('\n');
    }
    if (runProgram(*session, output, input, engine) == RunStatus::ConversionFailed) fatalStop();
    if (options.dump) dumpMemoryPage(session->machine, options.hexadecimal, output);
    output.flush();
    standardOutput = nullptr;
    return 0;
}

}  // namespace xbf
