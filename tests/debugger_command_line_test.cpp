// xbf-debug's own command line, run through the real binary: its failures
// and their status, help and version, the worked session of the docs, and
// continue writing exactly what xbf writes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "debugger/commands.h"
#include "debugger/session.h"
#include "differential.h"
#include "differential_programs.h"
#include "end_to_end.h"
#include "process.h"

namespace xbf::test {
namespace {

// The debugger's own command line: what goes wrong is said on standard
// error, with status 2 for a command line it cannot use and 1 for a file it
// cannot read or write.
TEST(DebuggerCommandLine, FailuresSayWhatAndEndWithTheirStatus) {
    const std::string usage = "\nTry 'xbf-debug --help'.\n";
    struct Failure {
        std::vector<std::string> arguments;
        std::string err;
        int status;
    };
    const std::vector<Failure> failures = {
        {{}, "xbf-debug: no program file" + usage, 2},
        {{"-q", "prog.xbf"}, "xbf-debug: unknown option '-q'" + usage, 2},
        {{"-sd", "prog.xbf"}, "xbf-debug: unknown option '-sd'" + usage, 2},
        {{"prog.xbf", "-x"}, "xbf-debug: option -x needs a file name" + usage, 2},
        {{"-x", "script", "-x", "script", "prog.xbf"}, "xbf-debug: option -x given twice" + usage, 2},
        {{"prog.xbf", "other.xbf"}, "xbf-debug: one program file only, not 'prog.xbf' and 'other.xbf'" + usage, 2},
        {{"-x", "missing", "prog.xbf"}, "xbf-debug: cannot read the script 'missing'\n", 1},
        {{"-x", "script", "missing.xbf"}, "xbf-debug: cannot read the program file 'missing.xbf'\n", 1},
        {{"-x", "script", "."}, "xbf-debug: cannot read the program file '.'\n", 1},
        {{"-x", "script", "--", "-d"}, "xbf-debug: cannot read the program file '-d'\n", 1},
        {{"-x", "script", "-i", "missing", "prog.xbf"}, "xbf-debug: cannot read the input 'missing'\n", 1},
        {{"-x", "script", "-o", "no/such/dir", "prog.xbf"}, "xbf-debug: cannot write the output 'no/such/dir'\n", 1},
    };
    const TempDir dir;
    dir.write("prog.xbf", "+.");
    dir.write("script", "continue\n");
    for (const Failure& f : failures) {
        const Outcome got = runBinary(XBF_DEBUG_BINARY, f.arguments, "", dir.path());
        EXPECT_EQ(got.out, "") << f.err;
        EXPECT_EQ(got.err, f.err);
        EXPECT_EQ(got.status, f.status) << f.err;
    }
}

// A breakpoint on every byte of a large text needs more memory than a
// limited address space gives: that command fails, and the session goes on
// as it was, the debugger never aborting.
TEST(DebuggerCommandLine, ACommandShortOfMemoryFailsAloneAndTheSessionGoesOn) {
    if (kAddressSanitizer) GTEST_SKIP() << "no address-space limit leaves AddressSanitizer room to start";
    const TempDir dir;
    dir.write("prog.xbf", std::string(20'000'000, '+') + ".");
    dir.write("script", scriptOf({"break +", "info breaks", "break 2", "step 3"}));
    Launch launch;
    launch.addressSpaceLimit = std::uint64_t{250} << 20;
    const Outcome got = runBinary(XBF_DEBUG_BINARY, {"-x", "script", "prog.xbf"}, "", dir.path(), "", launch);
    EXPECT_EQ(got.out,
              "Program prog.xbf: 20000001 bytes. \"help\" lists the commands.\n"
              "At 1 (line 1, column 1) '+': pointer 0, page 0, cell 0\n"
              "(xbf-debug) break +\n"
              "break: not enough memory for that.\n"
              "(xbf-debug) info breaks\n"
              "No breakpoints or watches.\n"
              "(xbf-debug) break 2\n"
              "Breakpoint 1 at 2.\n"
              "(xbf-debug) step 3\n"
              "Breakpoint 1.\n"
              "At 2 (line 1, column 2) '+': pointer 0, page 0, cell 1\n");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

TEST(DebuggerCommands, HelpListsEveryCommandWithItsShortForm) {
    const std::string help(debug::CommandInterpreter::helpText());
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"step [N]", "s"},      {"next", "n"},      {"continue", "c"},        {"finish", "f"},
        {"run", "r"},           {"restart", "re"},  {"break POS", "b"},       {"delete [ID]", "d"},
        {"info breaks", "i"},   {"watch PAGE:CELL", "wa"}, {"where", "w"},    {"print [PAGE] [hex]", "p"},
        {"set PAGE:CELL VALUE", "se"}, {"output", "o"}, {"input", "in"},      {"trace [N] FILE", "t"},
        {"help", "h"},          {"quit", "q"},
    };
    for (const auto& [command, shortForm] : commands) {
        const auto at = help.find("\n  " + command + " ");
        ASSERT_NE(at, std::string::npos) << command;
        const std::string line = help.substr(at + 1, help.find('\n', at + 1) - at - 1);
        EXPECT_NE(line.find(" " + shortForm + " "), std::string::npos) << line;
    }
}

TEST(DebuggerCommandLine, HelpAndVersion) {
    const TempDir dir;
    const Outcome help = runBinary(XBF_DEBUG_BINARY, {"--help"}, "", dir.path());
    EXPECT_EQ(help.out.rfind("Usage: xbf-debug [OPTIONS] FILE [-w] [-s] [-d] [-h]\n", 0), 0u) << help.out;
    EXPECT_EQ(help.status, 0);
    const Outcome version = runBinary(XBF_DEBUG_BINARY, {"--version"}, "", dir.path());
    EXPECT_EQ(version.out.rfind("xbf-debug ", 0), 0u);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.status, 0);
}

// The worked session of docs/debugging.md shows what the debugger prints:
// every line of these sessions stands as a line there.
TEST(DebuggerCommandLine, WorkedSessionInTheDocsIsWhatItPrints) {
    const std::string docs = slurp(std::filesystem::path(XBF_DOCS_DIR) / "debugging.md");
    ASSERT_FALSE(docs.empty());
    const std::vector<std::pair<std::string, std::vector<std::string>>> sessions = {
        {"(51)(3)<[<.-<-]\n", {"break ]", "continue", "where", "print 0:0..1"}},
        {"(51)(3)<[<.->-]\n", {"watch 0:1", "c", "c", "delete", "c"}},
    };
    const TempDir dir;
    for (const auto& [program, commands] : sessions) {
        dir.write("countdown.xbf", program);
        dir.write("script", scriptOf(commands));
        const Outcome got = runBinary(XBF_DEBUG_BINARY, {"-x", "script", "countdown.xbf"}, "", dir.path());
        std::istringstream lines(got.out);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_NE(docs.find("\n" + line + "\n"), std::string::npos) << "not in docs/debugging.md: " << line;
        }
    }
}

// Under -o, what the run writes goes to a file that must hold exactly what
// xbf writes to standard output: the echo, the program's bytes, warnings
// and the dump, also up to a fatal stop. The switches are matched as xbf
// matches them.
TEST(DebuggerCommandLine, ContinueWritesWhatXbfWrites) {
    std::vector<std::pair<std::string, std::string>> programs;  // text, input
    for (const char* example : {"hello.xbf", "showcase.xbf"}) {
        programs.emplace_back(slurp(std::filesystem::path(XBF_EXAMPLES_DIR) / example), "");
    }
    for (const std::string& program : trickyPrograms()) {
        // Only programs that end: continue runs until the program does.
        debug::DebugSession probe(program, {});
        probe.setInput("Az");
        probe.continueRun(nullptr, 200'000);
        if (probe.ending() != debug::Ending::Running) programs.emplace_back(program, "Az");
    }
    ASSERT_GT(programs.size(), 40u);
    const std::vector<std::vector<std::string>> switchSets = {{}, {"-S", "-d", "-w"}, {"-d", "-H"}};
    const TempDir dir;
    dir.write("script", "continue\n");
    std::size_t i = 0;
    for (const auto& [program, input] : programs) {
        const auto& switches = switchSets[i++ % switchSets.size()];
        dir.write("prog.xbf", program);
        dir.write("input", input);
        std::vector<std::string> xbfArguments = {"prog.xbf"};
        xbfArguments.insert(xbfArguments.end(), switches.begin(), switches.end());
        std::vector<std::string> debugArguments = {"-x", "script", "-i", "input", "-o", "written", "prog.xbf"};
        debugArguments.insert(debugArguments.end(), switches.begin(), switches.end());
        const Outcome xbf = runBinary(XBF_BINARY, xbfArguments, input, dir.path());
        const Outcome debugged = runBinary(XBF_DEBUG_BINARY, debugArguments, "", dir.path());
        ASSERT_EQ(debugged.status, 0) << debugged.err;
        EXPECT_EQ(slurp(dir.path() / "written"), xbf.out) << "program \"" << escaped(program) << "\"";
        const bool fatal = debugged.out.find("Here xbf reports \"Abnormal program termination\"") != std::string::npos;
        EXPECT_EQ(fatal, xbf.status == 3) << "program \"" << escaped(program) << "\"";
    }
}

}  // namespace
}  // namespace xbf::test
