// Turning the digits of a number literal into the bytes it stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace xbf {

// The value of a decimal digit text: exact up to 2^63 - 1; the pattern with
// only the top bit set from 2^63 up to the largest finite 80-bit extended
// value, (2^64 - 1) * 2^16320; nothing (a failed conversion) above that or
// for an empty text. Runs in time linear in the text's length.
std::optional<std::uint64_t> numberLiteralValue(std::string_view digits);

// The cells a value fills, least significant first: the fewest bytes that
// hold it, at least one.
struct LiteralBytes {
    std::uint8_t bytes[8];
    int count;
};
LiteralBytes literalBytes(std::uint64_t value);

// The largest finite 80-bit extended value as decimal digits (4,933 of them),
// computed once on first use.
std::string_view largestExtendedDecimal();
inline constexpr std::size_t kMostLiteralDigits = 4933;  // its length: no value has more digits

}  // namespace xbf
