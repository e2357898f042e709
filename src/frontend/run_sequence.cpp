// The run sequence and the fatal stop, the only place that turns a failure
// into an exit status.
#include "frontend/run_sequence.h"

#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "frontend/dump.h"
#include "frontend/loader.h"
#include "frontend/options.h"
#include "platform/platform.h"

namespace xbf {

namespace {

constexpr int kFatalStatus = 3;
Output* standardOutput = nullptr;

[[noreturn]] void fatalStop() {
    if (standardOutput != nullptr) standardOutput->flush();
    platform::writeStandardErrorDirectly("\r\nAbnormal program termination\r\n");
    std::_Exit(kFatalStatus);
}

// Output that cannot be delivered must not end in a successful status.
[[noreturn]] void outputFailed(int error) {
    platform::outputLost(error);
    fatalStop();
}

}  // namespace

int runCommandLine(int argc, char** argv, Engine engine) {
    const auto commandLine = platform::commandLine(argc, argv);
    if (!commandLine) fatalStop();
    const std::vector<platform::NativeString>& arguments = *commandLine;
    const Options options = findOptions(arguments);

    Output output = Output::toDescriptor(platform::kStandardOutput, platform::isConsole(platform::kStandardOutput),
                                         outputFailed);
    standardOutput = &output;
    Input input = Input::fromDescriptor(platform::kStandardInput, &output);

    // The session is large (64 KiB of cells): keep it off the stack.
    auto session = std::make_unique<Session>();
    initMachine(*session);
    if (options.warn) session->warnFlag = true;
    if (arguments.size() > 1) {
        auto text = loadProgram(arguments[1]);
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
