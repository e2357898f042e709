// xbf-debug: the command-line front end of the debugger. It reads its own
// command line, loads the program as xbf does, and feeds command lines from
// a script or the terminal to the command interpreter; the program's output
// goes to standard output among the debugger's messages, or to a file.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "debugger/cli/line_reader.h"
#include "debugger/commands.h"
#include "debugger/session.h"
#include "frontend/loader.h"
#include "interpreter/streams.h"
#include "platform/platform.h"

#ifndef XBF_VERSION
#define XBF_VERSION "unknown"
#endif

namespace xbf::debug {
namespace {

constexpr int kUsageStatus = 2;
constexpr int kFileStatus = 1;
constexpr std::string_view kPrompt = "(xbf-debug) ";

constexpr std::string_view kUsage =
    "Usage: xbf-debug [OPTIONS] FILE [-w] [-s] [-d] [-h]\n"
    "Runs the program FILE of xbf's dialect step by step, on xbf's reference engine,\n"
    "with breakpoints, watches and a view of the whole machine.\n"
    "\n"
    "Options:\n"
    "  -x SCRIPT   read the debugger's commands from SCRIPT instead of the terminal\n"
    "  -i INPUT    give the program the bytes of INPUT as its standard input\n"
    "              (without it, the program reads the debugger's standard input)\n"
    "  -o OUTPUT   write what xbf would write to standard output (the echo, the\n"
    "              program's bytes, warnings, the dump) to OUTPUT instead\n"
    "  --help      show this text and exit\n"
    "  --version   show the version and exit\n"
    "  --          end of the options: the next argument is FILE\n"
    "\n"
    "The switches mean what they mean for xbf, and case does not matter:\n"
    "  -w  number literals report the bytes that are not digits\n"
    "  -s  the program text is written out when the run starts\n"
    "  -d  the memory page dump is written when the run completes\n"
    "  -h  that dump, and pages shown by print, in hexadecimal\n"
    "\n"
    "At the prompt, \"help\" lists the debugger's commands.\n";

std::atomic<bool> interrupted{false};
// The terminal echoes Ctrl-C as "^C" without a line break.
std::atomic<bool> interruptEchoed{false};

extern "C" void onInterrupt(int) {
    interrupted.store(true);
    interruptEchoed.store(true);
}

void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read at the prompt returns, so the line can be dropped.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
}

struct Arguments {
    std::optional<std::string> program;
    std::optional<std::string> script;
    std::optional<std::string> input;
    std::optional<std::string> output;
    Switches switches;
    bool help = false;
    bool version = false;
};

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "xbf-debug: %s\nTry 'xbf-debug --help'.\n", message.c_str());
    return kUsageStatus;
}

// Parses the command line; a usage error is returned as its exit status.
std::optional<int> parseArguments(int argc, char** argv, Arguments& a) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                optionsEnded = true;
            } else if (arg == "--help") {
                a.help = true;
            } else if (arg == "--version") {
                a.version = true;
            } else if (arg == "-x" || arg == "-i" || arg == "-o") {
                if (i + 1 == argc) return usageError("option " + std::string(arg) + " needs a file name");
                auto& target = arg == "-x" ? a.script : arg == "-i" ? a.input : a.output;
                if (target) return usageError("option " + std::string(arg) + " given twice");
                target = argv[++i];
            } else if (sameIgnoringCase(arg, "-w")) {
                a.switches.warn = true;
            } else if (sameIgnoringCase(arg, "-s")) {
                a.switches.echo = true;
            } else if (sameIgnoringCase(arg, "-d")) {
                a.switches.dump = true;
            } else if (sameIgnoringCase(arg, "-h")) {
                a.switches.hexadecimal = true;
            } else {
                return usageError("unknown option '" + std::string(arg) + "'");
            }
            continue;
        }
        if (a.program) return usageError("one program file only, not '" + *a.program + "' and '" + std::string(arg) + "'");
        a.program = std::string(arg);
    }
    if (!a.help && !a.version && !a.program) return usageError("no program file");
    return std::nullopt;
}

std::optional<std::string> readFile(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    if (!file) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return bytes;
}

[[noreturn]] void standardOutputFailed(int error) {
    platform::outputLost(error);
    std::_Exit(kFileStatus);
}

int run(int argc, char** argv) {
    Arguments args;
    if (const auto status = parseArguments(argc, argv, args)) return *status;
    if (args.help) {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
        return 0;
    }
    if (args.version) {
        std::printf("xbf-debug %s\n", XBF_VERSION);
        return 0;
    }

    auto text = loadProgram(platform::NativeString(*args.program));
    if (!text) {
        std::fprintf(stderr, "xbf-debug: cannot read the program file '%s'\n", args.program->c_str());
        return kFileStatus;
    }
    std::vector<std::string> scriptLines;
    if (args.script) {
        const auto script = readFile(*args.script);
        if (!script) {
            std::fprintf(stderr, "xbf-debug: cannot read the script '%s'\n", args.script->c_str());
            return kFileStatus;
        }
        std::size_t start = 0;
        while (start < script->size()) {
            auto end = script->find('\n', start);
            if (end == std::string::npos) end = script->size();
            std::string line = script->substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            scriptLines.push_back(std::move(line));
            start = end + 1;
        }
    }
    std::optional<std::string> inputBytes;
    if (args.input) {
        inputBytes = readFile(*args.input);
        if (!inputBytes) {
            std::fprintf(stderr, "xbf-debug: cannot read the input '%s'\n", args.input->c_str());
            return kFileStatus;
        }
    }
    std::unique_ptr<std::ofstream> outputFile;
    if (args.output) {
        outputFile = std::make_unique<std::ofstream>(*args.output, std::ios::binary | std::ios::trunc);
        if (!*outputFile) {
            std::fprintf(stderr, "xbf-debug: cannot write the output '%s'\n", args.output->c_str());
            return kFileStatus;
        }
    }
    std::unique_ptr<LineReader> terminal;
    if (!args.script) {
        terminal = LineReader::openTerminal(std::string(kPrompt), interrupted);
        if (!terminal) {
            std::fprintf(stderr, "xbf-debug: no terminal to read commands from; give them in a file with -x SCRIPT\n");
            return kUsageStatus;
        }
    }

    Output console = Output::toDescriptor(platform::kStandardOutput, platform::isConsole(platform::kStandardOutput),
                                          standardOutputFailed);
    // The debugger's messages start on a line of their own, also when the
    // program's output left its last line open on the same stream.
    bool programLineOpen = false;
    const auto programSink = [&](std::string_view bytes) {
        if (bytes.empty()) return;
        if (outputFile) {
            outputFile->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            return;
        }
        console.write(bytes);
        programLineOpen = bytes.back() != '\n';
    };
    const auto messageSink = [&](std::string_view message) {
        if (interruptEchoed.exchange(false) && terminal) programLineOpen = true;
        if (programLineOpen) console.put('\n');
        programLineOpen = false;
        console.write(message);
    };

    const auto length = text->size();
    messageSink("Program " + *args.program + ": " + std::to_string(length) + (length == 1 ? " byte. " : " bytes. ") +
                "\"help\" lists the commands.\n");
    // The session holds the 64 KiB machine: keep it off the stack.
    const auto session = std::make_unique<DebugSession>(std::move(*text), args.switches, programSink);
    if (inputBytes) {
        session->setInput(std::move(*inputBytes));
    } else {
        session->setInputStream(Input::fromDescriptor(platform::kStandardInput, &console));
    }
    CommandInterpreter commands(*session, messageSink, programSink, &interrupted);
    installInterruptHandler();

    commands.reportStart();
    for (std::size_t next = 0;;) {
        std::optional<std::string> line;
        if (outputFile) outputFile->flush();
        // A Ctrl-C that came while no command ran must not stop the next one.
        interrupted.store(false);
        if (args.script) {
            if (next == scriptLines.size()) break;
            line = scriptLines[next++];
            messageSink(std::string(kPrompt) + *line + "\n");
        } else {
            console.flush();
            line = terminal->read();
            // What the terminal echoed for a Ctrl-C at the prompt is behind us.
            interruptEchoed.store(false);
            if (!line) break;
        }
        if (!commands.execute(*line)) break;
    }
    console.flush();
    if (outputFile) {
        outputFile->flush();
        if (!*outputFile) {
            std::fprintf(stderr, "xbf-debug: writing the output '%s' failed\n", args.output->c_str());
            return kFileStatus;
        }
    }
    return 0;
}

}  // namespace
}  // namespace xbf::debug

int main(int argc, char** argv) { return xbf::debug::run(argc, argv); }
