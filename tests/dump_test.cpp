// The layout of the memory page dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "frontend/dump.h"

namespace xbf {
namespace {

// The row opens with its line break and ends without one, so rows can be appended in turn and the
// dump's last line break is added once, after row F.
std::string zeroRow(char label) {
    std::string row = "\n";
    row += label;
    row += ' ';
    for (int i = 0; i < 16; ++i) row += " 000";
    return row;
}

// Page 2 starts at cell 2 * 256 = 512. The eight values fill cells 17 to 24 of it, so pointer 19
// (row 1, column 3) stands on 255, and cell 31 is row 1's last column.
Machine workedExampleMachine() {
    Machine m;
    m.page = 2;
    m.pointer = 19;
    const int values[] = {9, 10, 255, 72, 101, 108, 108, 111};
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
    // The string_view leaves out the literal's terminating zero, which a loop over the bare
    // literal would take as one more label.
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
    // Each row takes 67 characters: line break, label, blank and 16 cells of 4. Hexadecimal cells
    // are as wide as decimal ones.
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
    // Cell 255 ends row F, so its mark and value come right before the closing line break.
    m.pointer = 255;
    const std::string last = formatMemoryPage(m, false);
    EXPECT_TRUE(last.ends_with(" 000_200\n"));
    EXPECT_EQ(std::count(last.begin(), last.end(), '_'), 1);
}

}  // namespace
}  // namespace xbf
