// Unit tests for the pieces with logic of their own: number conversion, the
// switch search, the dump layout and the instruction semantics on a machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/dump.h"
#include "frontend/options.h"
#include "frontend/run_sequence.h"
#include "interpreter/number_literal.h"
#include "interpreter/run.h"
#include "process.h"

namespace xbf {
namespace {

// The value table expects this for numbers from 2^63 up to the largest extended value, so 2^64
// gives kTopBit, not 0.
constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;

// Adds one in decimal: trailing nines become zeros and the digit before them goes up. Some digit
// must not be a nine, or i would run below 0; the leading 1 ensures that.
std::string largestPlusOne() {
    std::string s(largestExtendedDecimal());
    int i = static_cast<int>(s.size()) - 1;
    while (s[i] == '9') s[i--] = '0';
    ++s[i];
    return s;
}

TEST(NumberLiteral, LargestExtendedValueHasItsKnownDigits) {
    const std::string_view digits = largestExtendedDecimal();
    EXPECT_EQ(digits.size(), kMostLiteralDigits);
    EXPECT_EQ(digits.substr(0, 40), "1189731495357231765021263853030970205169");
    EXPECT_EQ(digits.substr(digits.size() - 40), "8849149662444156604419552086811989770240");
}

TEST(NumberLiteral, ValueTable) {
    struct Row {
        std::string digits;
        std::optional<std::uint64_t> value;
    };
    // Leading zeros do not count towards the length: 100,000 zeros and a 1 give 1. The largest
    // value has 4,933 digits and begins 1189, so 4,932 nines still convert and 4,933 do not. An
    // empty string has no value, which is not the same as 0.
    const std::vector<Row> rows{
        {"", std::nullopt},
        {"0", 0},
        {"000", 0},
        {"007", 7},
        {"255", 255},
        {"65536", 65536},
        {"9223372036854775807", 9223372036854775807u},
        {"0009223372036854775807", 9223372036854775807u},
        {"9223372036854775808", kTopBit},
        {"18446744073709551616", kTopBit},
        {std::string(4932, '9'), kTopBit},
        {std::string(largestExtendedDecimal()), kTopBit},
        {std::string("000").append(largestExtendedDecimal()), kTopBit},
        {largestPlusOne(), std::nullopt},
        {std::string(4933, '9'), std::nullopt},
        {std::string(100000, '0').insert(0, "1"), std::nullopt},
        {std::string(100000, '0') + "1", 1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(numberLiteralValue(row.digits), row.value) << row.digits.substr(0, 40) << " (" << row.digits.size()
                                                             << " digits)";
    }
}

TEST(NumberLiteral, BytesAreTheFewestThatHoldTheValue) {
    struct Row {
        std::uint64_t value;
        std::vector<int> cells;
    };
    // The least significant byte comes first: 258 is 2 + 1 * 256, so {2, 1}. Zero still takes one
    // byte.
    const std::vector<Row> rows{
        {0, {0}},
        {7, {7}},
        {255, {255}},
        {256, {0, 1}},
        {258, {2, 1}},
        {65535, {255, 255}},
        {65536, {0, 0, 1}},
        {2147483648u, {0, 0, 0, 128}},
        {4294967296u, {0, 0, 0, 0, 1}},
        {9223372036854775807u, {255, 255, 255, 255, 255, 255, 255, 127}},
        {kTopBit, {0, 0, 0, 0, 0, 0, 0, 128}},
    };
    for (const Row& row : rows) {
        const LiteralBytes bytes = literalBytes(row.value);
        EXPECT_EQ(std::vector<int>(bytes.bytes, bytes.bytes + bytes.count), row.cells) << row.value;
    }
}

TEST(Options, SwitchesAreWholeArgumentsOfAnyCase) {
    struct Row {
        std::vector<std::string> arguments;
        bool warn, echo, dump, hexadecimal;
    };
    // The row starting with "-d" shows that argument 0 is searched too. Repeating a switch does
    // not turn it off again. Bytes above 127 are negative where char is signed, which matters to
    // any case folding.
    const std::vector<Row> rows{
        {{"xbf"}, false, false, false, false},
        {{"xbf", "p", "-w", "-s", "-d", "-h"}, true, true, true, true},
        {{"xbf", "p", "-W", "-S", "-D", "-H"}, true, true, true, true},
        {{"xbf", "p", "-sd", "--s", "-s ", " -d", "s", "-", "-x"}, false, false, false, false},
        {{"-d", "-s"}, false, true, true, false},
        {{"xbf", "p", "-h", "-h"}, false, false, false, true},
        {{"xbf", "p", "-\xe4", "\xff"}, false, false, false, false},
    };
    for (const Row& row : rows) {
        const Options o = findOptions(row.arguments);
        EXPECT_EQ(o.warn, row.warn);
        EXPECT_EQ(o.echo, row.echo);
        EXPECT_EQ(o.dump, row.dump);
        EXPECT_EQ(o.hexadecimal, row.hexadecimal);
    }
}

// A row is 67 characters: line break, label, space, then 16 cells of a separator and three digits
// each.
std::string zeroRow(char label) {
    std::string row = "\n";
    row += label;
    row += ' ';
    for (int i = 0; i < 16; ++i) row += " 000";
    return row;
}

Machine workedExampleMachine() {
    Machine m;
    m.page = 2;
    m.pointer = 19;
    const int values[] = {9, 10, 255, 72, 101, 108, 108, 111};
    // Page 2 begins at index 2 * 256 = 512. Pointer 19 is row 1, column 3, so it lands on the 255,
    // and the dump puts the mark in place of the separator before it.
    for (int i = 0; i < 8; ++i) m.memory[512 + 17 + i] = static_cast<std::uint8_t>(values[i]);
    m.memory[512 + 31] = 1;
    return m;
}

TEST(Dump, WorkedExampleInDecimal) {
    std::string expected =
        "\nMemoryPage:2 Pointer:19\n"
        "   0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F";
    expected += zeroRow('0');
    expected += "\n1  000 009 010_255 072 101 108 108 111 000 000 000 000 000 000 001";
    for (char label : std::string_view("23456789ABCDEF")) expected += zeroRow(label);
    expected += "\n";
    EXPECT_EQ(formatMemoryPage(workedExampleMachine(), false), expected);
}

TEST(Dump, WorkedExampleInHexadecimal) {
    const std::string text = formatMemoryPage(workedExampleMachine(), true);
    EXPECT_EQ(text.substr(0, 25 + 64), "\nMemoryPage:2 Pointer:19\n"
                                       "   0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F");
    EXPECT_NE(text.find("\n0  x00 x00 x00"), std::string::npos);
    EXPECT_NE(text.find("\n1  x00 x09 x0A_xFF x48 x65 x6C x6C x6F x00 x00 x00 x00 x00 x00 x01\n"), std::string::npos);
    EXPECT_EQ(text.size(), 1 + 24 + 64 + 16 * 67 + 1u);
}

TEST(Dump, MarksExactlyThePointerCellAtBothEnds) {
    Machine m;
    m.page = 7;
    m.memory[7 * 256 + 255] = 200;
    m.memory[0] = 99;  // page 0 must not show
    const std::string first = formatMemoryPage(m, false);
    EXPECT_EQ(first.substr(0, 24), "\nMemoryPage:7 Pointer:0\n");
    EXPECT_NE(first.find("\n0 _000 000"), std::string::npos);
    EXPECT_EQ(first.find("099"), std::string::npos);
    m.pointer = 255;
    const std::string last = formatMemoryPage(m, false);
    EXPECT_TRUE(last.ends_with(" 000_200\n"));
    EXPECT_EQ(std::count(last.begin(), last.end(), '_'), 1);
}

struct Ran {
    Session session;
    std::string out;
    RunStatus status;
};

// Runs text on a newly initialised machine and returns the session as well, so that tests can
// inspect cells afterwards. Warnings share the captured output with the program's own bytes, which
// makes their order testable.
Ran runText(const std::string& text, const std::string& input = "", bool warn = false) {
    Ran ran;
    initMachine(ran.session);
    ran.session.programText = text;
    ran.session.warnFlag = warn;
    Output out = Output::toMemory();
    Input in = Input::fromBytes(input);
    ran.status = runProgram(ran.session, out, in, Engine::Reference);
    ran.out = out.captured();
    return ran;
}

TEST(Reference, CellInstructionsWrapAsUnsignedBytes) {
    struct Row {
        std::string text;
        int cell;
    };
    // A literal leaves the pointer after the cells it fills, so < goes back before the operator
    // acts. Doubling 255 gives 510 - 256 = 254; halving drops the low bit, so 1 becomes 0.
    const std::vector<Row> rows{
        {"-", 255},      {"-+", 0},        {std::string(256, '+'), 0}, {"(128)<*", 0}, {"(255)<*", 254},
        {"(64)<*", 128}, {"(255)</", 127}, {"+/", 0},                  {"~", 255},     {"(170)<~", 85},
        {"(170)<~~", 170},
    };
    for (const Row& row : rows) {
        const Ran ran = runText(row.text);
        EXPECT_EQ(ran.session.machine.memory[0], row.cell) << row.text;
        EXPECT_EQ(ran.session.machine.pointer, 0) << row.text;
    }
}

TEST(Reference, BitwiseCombinesReachTheFlatFollowingCell) {
    // page 0, pointer 3: cell 3 holds 12, cell 4 holds 10.
    for (auto [op, expected] : {std::pair{'|', 14}, {'&', 8}, {'^', 6}}) {
        // The literals leave the pointer at 5 and << returns it to 3. The operator combines cells
        // 3 and 4, stores into 4 and moves there: 1100 | 1010 is 1110, or 14.
        const Ran ran = runText(std::string(">>>(12)(10)<<") + op);
        const Machine& m = ran.session.machine;
        EXPECT_EQ(m.memory[4], expected) << op;
        EXPECT_EQ(m.memory[3], 12);
        EXPECT_EQ(m.pointer, 4);
    }
    // pointer 255 of page 0 writes cell 0 of page 1 and wraps to cell 0 of page 0.
    const Ran wrap = runText("(1)<$(8)$<<(5)<|");
    // $ takes the page from the current cell and keeps the pointer. The first $ goes to page 1,
    // where 8 fills cell 0; the second reads a zero and returns to page 0. Then << wraps the
    // pointer from 1 to 255, where the 5 goes, and 5 | 8 = 13.
    EXPECT_EQ(wrap.session.machine.memory[256], 13);
    EXPECT_EQ(wrap.session.machine.memory[0], 1);
    EXPECT_EQ(wrap.session.machine.pointer, 0);
    EXPECT_EQ(wrap.session.machine.page, 0);
    // On the last cell of the last page the result goes nowhere.
    const Ran last = runText("(255)<$<+|");
    // The target would be index 65536, one past the last cell. The pointer still moves, wrapping
    // from 255 to 0, where a new Machine has it.
    Machine expected;
    expected.memory[0] = 255;
    expected.memory[65535] = 1;
    expected.page = 255;
    EXPECT_EQ(last.session.machine, expected);
}

TEST(Reference, RegisterInstructions) {
    // $ then = copies the first cell of the new page into the same pointer.
    const Ran ran = runText("(2)<$(77)$>>++$=");
    // The second $ reads the zero beside the 77 and returns to page 0. There >>++ makes cell 3 a
    // 2, which the last $ uses to reach page 2 with the pointer at 3, so the copy lands at 512 +
    // 3.
    EXPECT_EQ(ran.session.machine.memory[515], 77);
    EXPECT_EQ(ran.session.machine.memory[3], 2);
    EXPECT_EQ(ran.session.machine.page, 2);
    // @ > = copies the starting cell to its right; \ jumps within the page.
    const Ran at = runText("(9)<@>=>(200)<\\");
    EXPECT_EQ(at.session.machine.memory[1], 9);
    EXPECT_EQ(at.session.machine.pointer, 200);
}

TEST(Reference, StringLiteralWrapsWithinItsPage) {
    const Ran ran = runText("(3)<$" + std::string(254, '>') + "\"a[.\"");
    const Machine& m = ran.session.machine;
    // The text fills cells 254, 255 and 0 without changing the page. Inside quotes [ and . are
    // data, so no loop opens and nothing is printed.
    EXPECT_EQ(m.memory[3 * 256 + 254], 'a');
    EXPECT_EQ(m.memory[3 * 256 + 255], '[');
    EXPECT_EQ(m.memory[3 * 256 + 0], '.');
    EXPECT_EQ(m.pointer, 1);
    EXPECT_EQ(m.page, 3);
    EXPECT_EQ(ran.out, "");
}

TEST(Reference, NumberLiteralWrapsAndWarnsInOrder) {
    const Ran ran = runText("<(2x5-8)+.", "", true);
    // Other characters are skipped, with a warning giving their offset from 0, and the digits join
    // up: 2, 5 and 8 make 258, stored as 2 and 1. The first < wraps the pointer to 255, so the
    // second byte goes to cell 0.
    EXPECT_EQ(ran.session.machine.memory[255], 2);
    EXPECT_EQ(ran.session.machine.memory[0], 1);
    EXPECT_EQ(ran.session.machine.memory[1], 1);
    EXPECT_EQ(ran.out, "Warning 3:x is not number\nWarning 5:- is not number\n\x01");
    const Ran failed = runText("+.(x)+", "", true);
    // Without digits the literal has no value, like the empty string in the value table, and the
    // run stops before the last +.
    EXPECT_EQ(failed.status, RunStatus::ConversionFailed);
    EXPECT_EQ(failed.out, "\x01Warning 3:x is not number\n");
    EXPECT_EQ(failed.session.machine.memory[0], 1);
}

TEST(Reference, InputEndsAs255Again) {
    const Ran ran = runText(",>,>,", "A");
    EXPECT_EQ(ran.session.machine.memory[0], 'A');
    EXPECT_EQ(ran.session.machine.memory[1], 255);
    EXPECT_EQ(ran.session.machine.memory[2], 255);
}

}  // namespace
}  // namespace xbf

namespace xbf {
namespace {

TEST(Reference, StepBudgetStopsAProgramThatNeverEnds) {
    Session session;
    session.programText = "+[]";
    Output out = Output::toMemory();
    Input in = Input::fromBytes("");
    EXPECT_EQ(runProgram(session, out, in, Engine::Reference, RunLimits{1000}), RunStatus::BudgetExhausted);
    // The first run leaves 1 in cell 0. Without this reset + would make it 2, and a second pass
    // round the loop would need more than the four steps allowed. A budget equal to the step count
    // is enough.
    initMachine(session);
    session.programText = "+[-]";  // four steps
    EXPECT_EQ(runProgram(session, out, in, Engine::Reference, RunLimits{4}), RunStatus::Completed);
}

}  // namespace
}  // namespace xbf

namespace xbf::test {
namespace {

// The in-process run that fuzzers use keeps the run sequence of the binary,
// but a fatal stop becomes a result instead of the end of the test process.
TEST(InMemoryRun, RunsTheSequenceAndRecordsTheFatalStop) {
    const TempDir dir;
    // The argument lists hold string_views, so each path needs a named string that outlives the
    // run.
    const std::string program = dir.write("p.xbf", ",.(1x)").string();
    const std::vector<std::string_view> echoRun{"xbf", program, "-s", "-W", "-d"};
    const CapturedRun ran = runCommandLineInMemory(echoRun, "A", Engine::Reference);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.out, ",.(1x)\nAWarning 4:x is not number\n" + formatMemoryPage(ran.machine, false));
    // Neither , nor . moves the pointer, so the literal's 1 replaces the 'A' in cell 0.
    EXPECT_EQ(ran.machine.memory[0], 1);
    EXPECT_EQ(ran.machine.pointer, 1);

    const std::string absent = (dir.path() / "missing").string();
    const std::vector<std::string_view> missing{"xbf", absent, "-s"};
    const CapturedRun failed = runCommandLineInMemory(missing, "", Engine::Reference);
    EXPECT_EQ(failed.status, 3);
    EXPECT_EQ(failed.err, "\r\nAbnormal program termination\r\n");
    // Even with -s nothing is echoed, as there is no program text to show.
    EXPECT_EQ(failed.out, "");

    const std::string loop = dir.write("loop.xbf", "+[.]").string();
    const std::vector<std::string_view> endless{"xbf", loop, "-d"};
    const CapturedRun cut = runCommandLineInMemory(endless, "", Engine::Reference, RunLimits{100});
    EXPECT_TRUE(cut.budgetExhausted);
    // The status is 0 as for a finished run, so only budgetExhausted tells them apart. The dump is
    // skipped despite -d.
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(cut.out.find("MemoryPage"), std::string::npos);
}

}  // namespace
}  // namespace xbf::test
