// End-to-end cases through the real binaries: program bytes, arguments and
// input in; standard output, standard error and exit status compared byte
// for byte. Every case runs against every engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frontend/dump.h"
#include "process.h"

namespace xbf::test {
namespace {

using namespace std::string_literals;

const std::string kFatal = "\r\nAbnormal program termination\r\n";

struct Engine {
    const char* name;
    const char* binary;
};
const Engine kEngines[] = {
    {"xbf", XBF_BINARY}, {"threaded", XBF_THREADED_BINARY}, {"reference", XBF_REFERENCE_BINARY}};

// The dump of a page whose cells are all zero but those listed.
std::string dumpOf(int page, int pointer, std::vector<std::pair<int, int>> cells = {}, bool hex = false) {
    Machine m;
    m.page = static_cast<std::uint8_t>(page);
    m.pointer = static_cast<std::uint8_t>(pointer);
    for (auto [index, value] : cells) m.memory[page * 256 + index] = static_cast<std::uint8_t>(value);
    return formatMemoryPage(m, hex);
}

struct Case {
    std::string name;
    std::string program;
    std::vector<std::string> arguments;  // "@" is replaced by the program file's name
    std::string input;
    std::string out;
    std::string err;
    int status = 0;
    std::string fileName = "prog.xbf";
    std::string argument0;  // empty: the binary's own path

    Case named(std::string file) && {
        fileName = std::move(file);
        return std::move(*this);
    }
    Case calledAs(std::string name) && {
        argument0 = std::move(name);
        return std::move(*this);
    }
};

Case c(std::string name, std::string program, std::vector<std::string> arguments, std::string input, std::string out,
       std::string err = "", int status = 0) {
    Case made;
    made.name = std::move(name);
    made.program = std::move(program);
    made.arguments = std::move(arguments);
    made.input = std::move(input);
    made.out = std::move(out);
    made.err = std::move(err);
    made.status = status;
    return made;
}

std::vector<Case> cases() {
    const std::string workedExample = "(2)<$" + std::string(17, '>') + "(9)(10)(255)\"Hello\">>>>>>+" + std::string(12, '<');
    const std::vector<std::pair<int, int>> workedCells{{17, 9},   {18, 10},  {19, 255}, {20, 72}, {21, 101},
                                                       {22, 108}, {23, 108}, {24, 111}, {31, 1}};
    return {
        // Command line and run sequence.
        c("no_arguments", "", {}, "", "", "", 0),
        c("hello_with_dump", "++++++++[>++++++++<-]>+.", {"@", "-d"}, "", "A" + dumpOf(0, 1, {{1, 65}})),
        c("echo_in_capitals", "+.", {"@", "-S"}, "", "+.\n\x01"),
        c("joined_switch_letters_are_no_switch", "+.", {"@", "-sd", "--s", "-s "}, "", "\x01"),
        c("repeated_and_reordered_switches", "+.", {"@", "-d", "-s", "-d", "-s"}, "", "+.\n\x01" + dumpOf(0, 0, {{0, 1}})),
        c("echo_of_empty_program", "", {"@", "-s"}, "", "\n"),
        c("program_ends_at_first_zero_byte", "+.\0+.+."s, {"@", "-s"}, "", "+.\n\x01"),
        c("missing_file_with_every_switch", "", {"no-such-file", "-w", "-s", "-d"}, "", "", kFatal, 3),
        c("directory_is_no_program", "", {".", "-d"}, "", "", kFatal, 3),
        c("first_argument_is_always_the_file", "+.", {"-s", "@"}, "", "", kFatal, 3),
        c("file_named_like_a_switch", "+.", {"-d"}, "", "\x01" + dumpOf(0, 0, {{0, 1}})).named("-d"),
        c("switch_in_argument_0", "+.", {"@"}, "", "\x01" + dumpOf(0, 0, {{0, 1}})).calledAs("-D"),
        c("hex_without_dump_does_nothing", "+.", {"@", "-h"}, "", "\x01"),
        c("comments_do_nothing", "hello world) :;\n\r\x80\xff", {"@", "-d"}, "", dumpOf(0, 0)),
        c("dump_worked_example", workedExample, {"@", "-d"}, "", dumpOf(2, 19, workedCells)),
        c("dump_worked_example_in_hex", workedExample, {"@", "-H", "-D"}, "", dumpOf(2, 19, workedCells, true)),
        c("failed_literal_after_output", "+.()+.", {"@", "-s", "-d"}, "", "+.()+.\n\x01", kFatal, 3),

        // Cell, pointer and stream instructions.
        c("input_end_reads_255_again", ",.,.,.", {"@"}, "A", "A\xff\xff"),
        c("bytes_pass_unchanged_both_ways", ",.,.,.,.,.", {"@"}, "\r\n\x1a\0\xff"s, "\r\n\x1a\0\xff"s),
        c("pointer_wraps_within_page", "<+>" + std::string(255, '>') + "+", {"@", "-d"}, "", dumpOf(0, 255, {{255, 2}})),
        c("combine_at_page_end_reaches_next_page", "(1)<$(8)$<<(5)<|$", {"@", "-d"}, "", dumpOf(1, 0, {{0, 13}})),
        c("combine_on_last_cell_of_memory_is_dropped", "(255)<$<+|", {"@", "-d"}, "", dumpOf(255, 0, {{255, 1}})),

        // Loops.
        c("loop_runs_twice", "++[>+<-]>.", {"@"}, "", "\x02"),
        c("skipped_loop_with_nested_loop", "[[-]+]>+.", {"@"}, "", "\x01"),
        c("inner_loop_skipped_inside_outer", "+[>[-]<-]", {"@", "-d"}, "", dumpOf(0, 0)),
        c("unmatched_open_bracket_ends_run", "+.>[+.", {"@", "-d"}, "", "\x01" + dumpOf(0, 1, {{0, 1}})),
        c("unmatched_close_bracket_goes_on_at_position_2", ".,.]", {"@"}, "ab\0"s, "\0ab\0"s),
        c("bracket_inside_string_literal_is_a_partner", "[\"]\"]", {"@", "-d"}, "", dumpOf(0, 1, {{0, ']'}})),

        // Literals.
        c("string_literal_then_print", "\"Hi\"<<.>.", {"@"}, "", "Hi"),
        c("string_literal_holds_instructions_as_data", "\"+[.\"", {"@", "-d"}, "",
         dumpOf(0, 3, {{0, '+'}, {1, '['}, {2, '.'}})),
        c("empty_string_literal", "\"\"+", {"@", "-d"}, "", dumpOf(0, 0, {{0, 1}})),
        c("unclosed_string_literal", "\"ab", {"@", "-d"}, "", dumpOf(0, 2, {{0, 'a'}, {1, 'b'}})),
        c("number_literal_warning", "(1a2)", {"@", "-w", "-d"}, "", "Warning 2:a is not number\n" + dumpOf(0, 1, {{0, 12}})),
        c("number_literal_silent_without_w", "(1a2)", {"@", "-d"}, "", dumpOf(0, 1, {{0, 12}})),
        c("number_literals_with_space", "(1 2)>(258)", {"@", "-w", "-d"}, "",
         "Warning 2:  is not number\n" + dumpOf(0, 4, {{0, 12}, {2, 2}, {3, 1}})),
        c("warning_holds_line_break", "(\n-5)", {"@", "-W", "-d"}, "",
         "Warning 1:\n is not number\nWarning 2:- is not number\n" + dumpOf(0, 1, {{0, 5}})),
        c("unclosed_number_literal", "(12", {"@", "-d"}, "", dumpOf(0, 1, {{0, 12}})),
        c("number_literal_of_2_to_63", "(9223372036854775808)", {"@", "-d"}, "", dumpOf(0, 8, {{7, 128}})),
        c("number_literal_beyond_extended_range", "+.(" + std::string(4933, '9') + ")", {"@"}, "", "\x01", kFatal, 3),
        c("number_literal_without_digits_warns_first", "(ab", {"@", "-w", "-d"}, "",
         "Warning 1:a is not number\nWarning 2:b is not number\n", kFatal, 3),
    };
}

struct Param {
    Engine engine;
    Case c;
};

void PrintTo(const Param& p, std::ostream* os) { *os << p.engine.name << " " << p.c.name; }

class Cli : public ::testing::TestWithParam<Param> {};

TEST_P(Cli, Case) {
    const Param& p = GetParam();
    const TempDir dir;
    dir.write(p.c.fileName, p.c.program);
    std::vector<std::string> arguments;
    for (const auto& a : p.c.arguments) arguments.push_back(a == "@" ? p.c.fileName : a);
    const Outcome got = runBinary(p.engine.binary, arguments, p.c.input, dir.path(), p.c.argument0);
    EXPECT_EQ(got.out, p.c.out);
    EXPECT_EQ(got.err, p.c.err);
    EXPECT_EQ(got.status, p.c.status);
}

std::vector<Param> allParams() {
    std::vector<Param> all;
    for (const Engine& e : kEngines)
        for (const Case& c : cases()) all.push_back({e, c});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Table, Cli, ::testing::ValuesIn(allParams()),
                         [](const auto& info) { return std::string(info.param.engine.name) + "_" + info.param.c.name; });

// Stream conditions that need a shell to arrange.
std::string shell(const std::string& script) {
    const TempDir dir;
    dir.write("out.xbf", "\"xyz\"<<<...");
    dir.write("loop.xbf", "+[.]");
    const Outcome got = runBinary("/bin/bash", {"-c", script, XBF_BINARY}, "", dir.path());
    return got.out + "|" + got.err + "|" + std::to_string(got.status);
}

TEST(Streams, FullDiskIsAFatalStop) {
    EXPECT_EQ(shell("\"$0\" out.xbf >/dev/full; echo $?"), "3\n|" + kFatal + "|0");
}

TEST(Streams, ClosedPipeEndsQuietlyBySignal) {
    EXPECT_EQ(shell("\"$0\" loop.xbf | head -c1; echo \" ${PIPESTATUS[0]}\""), "\x01 141\n||0");
    EXPECT_EQ(shell("trap '' PIPE; \"$0\" loop.xbf | head -c1; echo \" ${PIPESTATUS[0]}\""), "\x01 141\n||0");
}

TEST(Streams, ProgramFromAPipeIsReadToItsEnd) {
    EXPECT_EQ(shell("\"$0\" <(printf '\"ab\"<<.>.') -s"), "\"ab\"<<.>.\nab||0");
}

}  // namespace
}  // namespace xbf::test

namespace xbf::test {
namespace {

std::string slurpFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Programs that never end keep running until something stops them: a scan
// over a page without a zero cell, a counter stepping by 2 from an odd value.
TEST(Engines, ProgramsThatNeverEndKeepRunning) {
    const std::string fullPage = std::string("\"").append(256, 'a').append("\"[>]");
    for (const Engine& e : kEngines) {
        for (const std::string& program : {fullPage, std::string("+++[--]")}) {
            const TempDir dir;
            dir.write("forever.xbf", program);
            const Outcome got = runBinary("/usr/bin/timeout", {"0.3", e.binary, "forever.xbf"}, "", dir.path());
            EXPECT_EQ(got.status, 124) << e.name << " " << program.substr(program.size() - 7);
        }
    }
}

// The bundled examples print exactly what their .out files hold (the
// showcase with its dump).
TEST(Examples, PrintWhatTheirOutFilesSay) {
    const std::filesystem::path examples = XBF_EXAMPLES_DIR;
    for (const Engine& e : kEngines) {
        const TempDir dir;
        const Outcome hello = runBinary(e.binary, {(examples / "hello.xbf").string()}, "", dir.path());
        EXPECT_EQ(hello.out, slurpFile(examples / "hello.out")) << e.name;
        const Outcome showcase = runBinary(e.binary, {(examples / "showcase.xbf").string(), "-d"}, "", dir.path());
        EXPECT_EQ(showcase.out, slurpFile(examples / "showcase.out")) << e.name;
        EXPECT_EQ(showcase.status, 0);
    }
}

}  // namespace
}  // namespace xbf::test
