// Number literal conversion: the value of a digit text and the cells it fills.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "interpreter/number_literal.h"

namespace xbf {
namespace {

// Adds one on the text itself, as the number is thousands of digits long: trailing 9s turn to 0
// and the digit before them goes up, so 1299 would become 1300. The walk left has no bound of its
// own and relies on a digit other than 9, here the leading 1.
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
    // Three outcomes: the exact value up to 2^63 - 1, kTopBit from there through the largest
    // extended value, and nothing for an empty text or a greater number. Leading zeros do not
    // count towards the size: 100000 zeros before a 1 give 1, while a 1 before them gives nothing.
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
        // Rows run to 100001 digits, so a failure shows the first 40 and the length.
        EXPECT_EQ(numberLiteralValue(row.digits), row.value) << row.digits.substr(0, 40) << " (" << row.digits.size()
                                                             << " digits)";
    }
}

TEST(NumberLiteral, BytesAreTheFewestThatHoldTheValue) {
    struct Row {
        std::uint64_t value;
        std::vector<int> cells;
    };
    // Cells hold the lowest byte first: 258 = 2 + 1 * 256 gives {2, 1}. Zero still fills one cell.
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
        // Only the first count bytes belong to the value, so the comparison stops there.
        EXPECT_EQ(std::vector<int>(bytes.bytes, bytes.bytes + bytes.count), row.cells) << row.value;
    }
}

}  // namespace
}  // namespace xbf
