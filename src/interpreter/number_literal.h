// Turning the digits of a number literal into the bytes it stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "interpreter/streams.h"

namespace xbf {

// What every value from 2^63 up stores: converted to a signed 64-bit
// integer it overflows to the pattern with only the top bit set.
inline constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;

// The value of a decimal digit text: exact up to 2^63 - 1; kTopBit from 2^63
// up to the largest finite 80-bit extended value, (2^64 - 1) * 2^16320;
// nothing (a failed conversion) above that or for an empty text. Runs in
// time linear in the text's length.
std::optional<std::uint64_t> numberLiteralValue(std::string_view digits);

// The cells a value fills, least significant first: the fewest bytes that
// hold it, at least one.
struct LiteralBytes {
    std::uint8_t bytes[8];
    int count;
};
LiteralBytes literalBytes(std::uint64_t value);

// The warning for a byte of a number literal that is no digit, at the
// 1-based position of the text; the line shows the byte's 0-based offset.
void writeNotNumberWarning(Output& out, std::uint64_t position, std::uint8_t byte);

// The largest finite 80-bit extended value as decimal digits (4,933 of them),
// computed once on first use.
std::string_view largestExtendedDecimal();
inline constexpr std::size_t kMostLiteralDigits = 4933;  // its length: no value has more digits

}  // namespace xbf
