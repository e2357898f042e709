// End-to-end cases through the real binaries: program bytes, arguments and
// input in; standard output, standard error and exit status compared byte
// for byte. Every case runs against every engine.
//
// The same cases run against another build of xbf, such as xbf.exe under
// Wine, when these are set:
//   XBF_TEST_BINARY    the binary to run instead of the engines built here
//   XBF_TEST_LAUNCHER  the program, with its options, that starts it (words
//                      separated by spaces); it gets the binary, argument 0
//                      and the arguments (tests/windows/launch.cpp)
//   XBF_TEST_HOST      "windows" when the binary's host translates line ends
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "end_to_end.h"
#include "process.h"

namespace xbf::test {
namespace {

using namespace std::string_literals;

enum class Host { Posix, Windows };

Host host() {
    const char* name = std::getenv("XBF_TEST_HOST");
    return name != nullptr && std::string_view(name) == "windows" ? Host::Windows : Host::Posix;
}

std::vector<std::string> launcher() {
    std::vector<std::string> words;
    std::istringstream line(std::getenv("XBF_TEST_LAUNCHER") != nullptr ? std::getenv("XBF_TEST_LAUNCHER") : "");
    for (std::string word; line >> word;) words.push_back(word);
    return words;
}

// Standard output as it reaches a file through a text stream of Windows.
std::string crlf(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// What the program's output bytes become on the host under test.
std::string onHost(const std::string& bytes) { return host() == Host::Windows ? crlf(bytes) : bytes; }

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
    // Cases of one host only expect the bytes exactly as they reach the
    // files; the others expect the program's bytes, which onHost turns into
    // what the host under test delivers.
    std::optional<Host> only;
    // Windows only, through the launcher:
    bool held = false;           // another process holds the program file open
    std::string commandLine;     // the whole command line as typed, instead of arguments
    std::string locale;          // LC_ALL, from which Wine takes the ANSI code page

    Case named(std::string file) && {
        fileName = std::move(file);
        return std::move(*this);
    }
    Case calledAs(std::string name) && {
        argument0 = std::move(name);
        return std::move(*this);
    }
    Case onlyOn(Host h) && {
        only = h;
        return std::move(*this);
    }
    Case heldOpen() && {
        held = true;
        return std::move(*this);
    }
    Case typed(std::string line) && {
        commandLine = std::move(line);
        return std::move(*this);
    }
    Case inLocale(std::string name) && {
        locale = std::move(name);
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
        c("bytes_pass_unchanged_both_ways", ",.,.,.,.,.", {"@"}, "\r\n\x1a\0\xff"s, "\r\n\x1a\0\xff"s)
            .onlyOn(Host::Posix),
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
        // Loops that only move the pointer until a zero cell: by steps other
        // than 1, and around the end of the page in both directions.
        c("scan_right_by_2", "+>>+>>>+<<<<<[>>]", {"@", "-d"}, "", dumpOf(0, 4, {{0, 1}, {2, 1}, {5, 1}})),
        c("scan_left_by_3", ">>>+>>>+[<<<]", {"@", "-d"}, "", dumpOf(0, 0, {{3, 1}, {6, 1}})),
        c("scan_right_wraps_around_the_page", "<+<+>+[>]", {"@", "-d"}, "", dumpOf(0, 0, {{254, 1}, {255, 2}})),
        c("scan_left_by_2_wraps_around_the_page", ">+<+[<<]", {"@", "-d"}, "", dumpOf(0, 254, {{0, 1}, {1, 1}})),
        c("scan_right_by_3_wraps_around_the_page", "<<<+>+>+[>>>]", {"@", "-d"}, "",
          dumpOf(0, 2, {{253, 1}, {254, 1}, {255, 1}})),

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

// A host whose standard streams translate line ends and whose program text
// passes through an ANSI code page. The expectations are the bytes exactly as
// they reach the files.
std::vector<Case> windowsCases() {
    std::string everyByteButQuote;
    for (int b = 1; b < 256; ++b)
        if (b != '"') everyByteButQuote += static_cast<char>(b);
    std::vector<Case> all{
        // Text-mode streams.
        c("line_feed_goes_out_as_13_10_other_bytes_unchanged", std::string(10, '+') + ".+++." + std::string(13, '+') + ".",
          {"@"}, "", "\r\n\r\x1a"),
        c("input_65_13_10_reads_65_10_then_end", ",>,>,", {"@", "-d"}, "A\r\n",
          crlf(dumpOf(0, 2, {{0, 65}, {1, 10}, {2, 255}}))),
        c("every_13_of_the_input_is_removed", ",>,>,", {"@", "-d"}, "\rA\r\rB\r",
          crlf(dumpOf(0, 2, {{0, 65}, {1, 66}, {2, 255}}))),
        c("input_of_nothing_but_13_is_no_end", ",.", {"@"}, std::string(70000, '\r') + "A", "A"),
        c("byte_26_ends_the_input_for_good", ",>,>,", {"@", "-d"}, "A\x1a" "B",
          crlf(dumpOf(0, 2, {{0, 65}, {1, 255}, {2, 255}}))),

        // Arguments and the program file.
        c("file_held_open_by_another_process_is_no_program", "+.", {"@", "-s"}, "", "", kFatal, 3)
            .heldOpen(),
        c("command_line_split_by_windows_rules", "+.", {}, "",
          "+.\r\n\x01" + crlf(dumpOf(0, 0, {{0, 1}})))
            .named("my prog.xbf")
            .typed(R"(xbf "my prog.xbf" "-"S -"d")"),
        c("file_name_outside_the_code_page", "+.", {"@"}, "", "\x01")
            .named("\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.xbf")
            .inLocale("C.UTF-8"),

        // The ANSI code page round trip. In cp1252 every byte maps to a
        // character and back.
        c("single_byte_code_page_keeps_every_byte", "\"" + everyByteButQuote + "\"", {"@", "-s"},
          "", crlf("\"" + everyByteButQuote + "\"\n"))
            .inLocale("C.UTF-8"),
        // In cp932 the trail byte 5C of the katakana 83 5C still runs "\"
        // (the pointer becomes 3), while the NEC sign 87 90 comes back as its
        // twin 81 E0, which shows that the conversion did take place.
        c("double_byte_trail_byte_runs_backslash", "+++\x83\x5C\x87\x90", {"@", "-s", "-d"}, "",
          crlf("+++\x83\x5C\x81\xE0\n" + dumpOf(0, 3, {{0, 3}})))
            .inLocale("ja_JP.UTF-8"),
        // ED 40 comes back as FA 5C: the conversion makes a "\" out of a "@".
        c("code_page_round_trip_can_make_a_backslash", "+++\xED\x40", {"@", "-s", "-d"}, "",
          crlf("+++\xFA\x5C\n" + dumpOf(0, 3, {{0, 3}})))
            .inLocale("ja_JP.UTF-8"),
    };
    for (Case& each : all) each.only = Host::Windows;
    return all;
}

struct Param {
    EngineBinary engine;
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
    Launch launch{launcher(), {}};
    std::string argument0 = p.c.argument0;
    if (p.c.held || !p.c.commandLine.empty()) {
        ASSERT_FALSE(launch.launcher.empty()) << "needs XBF_TEST_LAUNCHER";
    }
    if (p.c.held) launch.launcher.insert(launch.launcher.end(), {"--hold", p.c.fileName});
    if (!p.c.commandLine.empty()) {
        launch.launcher.push_back("--raw");
        argument0 = p.c.commandLine;
        arguments.clear();
    }
    if (!p.c.locale.empty()) launch.environment.emplace_back("LC_ALL", p.c.locale);
    const Outcome got = runBinary(p.engine.binary, arguments, p.c.input, dir.path(), argument0, launch);
    EXPECT_EQ(got.out, p.c.only ? p.c.out : onHost(p.c.out));
    EXPECT_EQ(got.err, p.c.err);
    EXPECT_EQ(got.status, p.c.status);
}

std::vector<Param> allParams() {
    std::vector<Param> all;
    std::vector<Case> table = cases();
    for (Case& c : windowsCases()) table.push_back(std::move(c));
    for (const EngineBinary& e : engines())
        for (const Case& c : table)
            if (!c.only || *c.only == host()) all.push_back({e, c});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Table, Cli, ::testing::ValuesIn(allParams()),
                         [](const auto& info) { return info.param.engine.name + "_" + info.param.c.name; });

}  // namespace
}  // namespace xbf::test

namespace xbf::test {
namespace {

// Programs that never end keep running until something stops them: a scan
// over a page without a zero cell, a counter stepping by 2 from an odd value.
TEST(Engines, ProgramsThatNeverEndKeepRunning) {
    const std::string fullPage = std::string("\"").append(256, 'a').append("\"[>]");
    for (const EngineBinary& e : engines()) {
        for (const std::string& program : {fullPage, std::string("+++[--]")}) {
            const TempDir dir;
            dir.write("forever.xbf", program);
            const Outcome got = runBinary("/usr/bin/timeout", {"0.3", e.binary, "forever.xbf"}, "", dir.path());
            EXPECT_EQ(got.status, 124) << e.name << " " << program.substr(program.size() - 7);
        }
    }
}

// Every program in examples/ prints exactly what its .out file holds, given
// its .in file as input and the switches in its .args file, if it has them.
// Its comment header, the text before its first empty line, holds no
// instruction character, so that the prose cannot run as code.
TEST(Examples, PrintWhatTheirOutFilesSay) {
    namespace fs = std::filesystem;
    const fs::path examples = XBF_EXAMPLES_DIR;
    std::vector<fs::path> programs;
    for (const auto& entry : fs::directory_iterator(examples))
        if (entry.path().extension() == ".xbf") programs.push_back(entry.path());
    ASSERT_GE(programs.size(), 6u);
    const Launch launch{launcher(), {}};
    for (const fs::path& program : programs) {
        SCOPED_TRACE(program.filename().string());
        const auto sidecar = [&](const char* extension) {
            const fs::path file = fs::path(program).replace_extension(extension);
            return fs::exists(file) ? slurp(file) : std::string();
        };
        const std::string text = slurp(program);
        const std::string header = text.substr(0, text.find("\n\n"));
        EXPECT_EQ(header.find_first_of("><+-.,=@\\$/*|&^~[]\"("), std::string::npos) << header;
        std::vector<std::string> arguments{program.string()};
        std::istringstream switches(sidecar(".args"));
        for (std::string word; switches >> word;) arguments.push_back(word);
        for (const EngineBinary& e : engines()) {
            const TempDir dir;
            const Outcome got = runBinary(e.binary, arguments, sidecar(".in"), dir.path(), "", launch);
            EXPECT_EQ(got.out, onHost(slurp(fs::path(program).replace_extension(".out")))) << e.name;
            EXPECT_EQ(got.err, "") << e.name;
            EXPECT_EQ(got.status, 0) << e.name;
        }
    }
}

}  // namespace
}  // namespace xbf::test
