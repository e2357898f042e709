// Number literal conversion without relying on the width of long double:
// every value past 2^63 - 1 stores the same pattern, so only the length of
// the digit text and, at the boundaries, a string comparison matter.
#include "interpreter/number_literal.h"

#include <algorithm>
#include <string>
#include <vector>

namespace xbf {

namespace {
constexpr std::string_view kInt64Max = "9223372036854775807";
}  // namespace

std::string_view largestExtendedDecimal() {
    static const std::string digits = [] {
        // (2^64 - 1) * 2^16320 in base 10^9 limbs, least significant first;
        // multiplying by 2^30 at a time keeps each product below 2^60.
        constexpr std::uint64_t kBase = 1'000'000'000;
        std::vector<std::uint64_t> limbs{709551615, 446744073, 18};
        auto multiply = [&](std::uint64_t factor) {
            std::uint64_t carry = 0;
            for (auto& limb : limbs) {
                const std::uint64_t product = limb * factor + carry;
                limb = product % kBase;
                carry = product / kBase;
            }
            while (carry != 0) {
                limbs.push_back(carry % kBase);
                carry /= kBase;
            }
        };
        for (int shift = 0; shift < 16320; shift += 30) multiply(std::uint64_t{1} << std::min(30, 16320 - shift));
        std::string text = std::to_string(limbs.back());
        for (auto it = limbs.rbegin() + 1; it != limbs.rend(); ++it) {
            const std::string part = std::to_string(*it);
            text.append(9 - part.size(), '0').append(part);
        }
        return text;
    }();
    return digits;
}

std::optional<std::uint64_t> numberLiteralValue(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    const auto first = digits.find_first_not_of('0');
    if (first == std::string_view::npos) return 0;
    const std::string_view significant = digits.substr(first);

    // Equal-length decimal texts without leading zeros compare as numbers.
    if (significant.size() < kInt64Max.size() ||
        (significant.size() == kInt64Max.size() && significant <= kInt64Max)) {
        std::uint64_t value = 0;
        for (char c : significant) value = value * 10 + static_cast<std::uint64_t>(c - '0');
        return value;
    }
    // Only a text as long as the limit needs its digits, which take a
    // while to compute.
    if (significant.size() < kMostLiteralDigits) return kTopBit;
    if (significant.size() == kMostLiteralDigits && significant <= largestExtendedDecimal()) return kTopBit;
    return std::nullopt;
}

void writeNotNumberWarning(Output& out, std::uint64_t position, std::uint8_t byte) {
    out.write("Warning ");
    out.write(std::to_string(position - 1));
    out.put(':');
    out.put(byte);
    out.write(" is not number\n");
}

LiteralBytes literalBytes(std::uint64_t value) {
    LiteralBytes out{};
    do {
        out.bytes[out.count++] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    } while (value != 0);
    return out;
}

}  // namespace xbf
