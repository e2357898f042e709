// Number literal conversion against a slow model that is plainly right: the
// digit text becomes a binary big number, which is compared with 2^63 - 1 and
// with the largest finite 80-bit extended value, (2^64 - 1) * 2^16320: in
// binary, 64 one bits followed by 16320 zero bits.
//
// The digit text is the input's decimal digits in order; every other byte is
// dropped, so that mutations keep making digit texts. The bytes a value
// stores are checked too.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "interpreter/number_literal.h"

namespace {

using xbf::fuzz::check;

// A natural number in 32-bit limbs, least significant first, without zero
// limbs at the top.
struct Big {
    std::vector<std::uint32_t> limbs;

    void multiplyAdd(std::uint32_t factor, std::uint32_t addend) {
        std::uint64_t carry = addend;
        for (auto& limb : limbs) {
            const std::uint64_t product = std::uint64_t{limb} * factor + carry;
            limb = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
        if (carry != 0) limbs.push_back(static_cast<std::uint32_t>(carry));
    }
};

// Negative, zero or positive as a is less than, equal to or greater than b.
int compare(const Big& a, const Big& b) {
    if (a.limbs.size() != b.limbs.size()) return a.limbs.size() < b.limbs.size() ? -1 : 1;
    for (auto i = a.limbs.size(); i-- > 0;)
        if (a.limbs[i] != b.limbs[i]) return a.limbs[i] < b.limbs[i] ? -1 : 1;
    return 0;
}

Big fromDecimal(std::string_view digits) {
    Big value;
    // Nine digits at a time: 10^9 fits a limb.
    for (std::size_t i = 0; i < digits.size(); i += 9) {
        const std::string_view chunk = digits.substr(i, 9);
        std::uint32_t factor = 1, addend = 0;
        for (char c : chunk) {
            factor *= 10;
            addend = addend * 10 + static_cast<std::uint32_t>(c - '0');
        }
        value.multiplyAdd(factor, addend);
    }
    return value;
}

const Big& int64Max() {
    static const Big value{{0xFFFFFFFFu, 0x7FFFFFFFu}};
    return value;
}

const Big& largestExtended() {
    static const Big value = [] {
        Big v;
        v.limbs.assign(16320 / 32, 0);
        v.limbs.push_back(0xFFFFFFFFu);
        v.limbs.push_back(0xFFFFFFFFu);
        return v;
    }();
    return value;
}

std::optional<std::uint64_t> model(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    const Big value = fromDecimal(digits);
    if (compare(value, largestExtended()) > 0) return std::nullopt;
    if (compare(value, int64Max()) > 0) return std::uint64_t{1} << 63;
    std::uint64_t exact = 0;
    for (auto i = value.limbs.size(); i-- > 0;) exact = exact << 32 | value.limbs[i];
    return exact;
}

void checkBytes(std::uint64_t value) {
    const xbf::LiteralBytes bytes = xbf::literalBytes(value);
    check(bytes.count >= 1 && bytes.count <= 8, "a value fills one to eight cells");
    std::uint64_t rebuilt = 0;
    for (int i = bytes.count; i-- > 0;) rebuilt = rebuilt << 8 | bytes.bytes[i];
    check(rebuilt == value, "the cells hold the value, least significant byte first");
    check(bytes.count == 1 || bytes.bytes[bytes.count - 1] != 0, "no cell is spent on a leading zero byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string digits;
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] >= '0' && data[i] <= '9') digits.push_back(static_cast<char>(data[i]));
    const auto value = xbf::numberLiteralValue(digits);
    check(value == model(digits), "the conversion agrees with the big-number model");
    if (value) checkBytes(*value);
    return 0;
}
