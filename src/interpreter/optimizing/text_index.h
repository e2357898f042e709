// What the translator needs to know about the text before it decodes any
// path through it: every bracket's partner and every literal's extent and
// value. All of it is a pure function of the bytes, computed in time and
// memory linear in the length of the text.
#pragma once

#include <cstdint>
#include <vector>

#include "interpreter/machine.h"
#include "interpreter/number_literal.h"

namespace xbf::opt {

// A number literal that starts at some "(".
struct NumberLiteral {
    std::uint32_t close = 0;  // position of its ")", 0 when the text ends first
    bool converts = false;    // false: no digit, or beyond the extended range
    LiteralBytes cells{};     // what it stores, when it converts
    // The bytes it reports under -w: count positions in
    // TextIndex::warningPositions from first on, ascending.
    std::uint32_t warningsFirst = 0;
    std::uint32_t warningsCount = 0;
};

// A value for each byte that is "[", "]", a double quote or "(", kept only
// for those bytes: texts that are mostly comment then cost nothing per byte.
class PositionLinks {
public:
    // Notes where the linkable bytes of the text stand; all values start at 0.
    void reset(const ProgramText& text);
    // The value of a linkable position, 0 for any other.
    std::uint32_t operator[](std::uint32_t position) const;
    // The value of a linkable position, to be set.
    std::uint32_t& at(std::uint32_t position);

private:
    // A bit per position, set for the linkable ones, and for each 64-bit
    // word the number of linkable positions before it: a value is found by
    // its rank in constant time, at about a fifth of a byte per position.
    std::size_t rank(std::uint32_t position) const;

    std::vector<std::uint64_t> bits_;
    std::vector<std::uint32_t> before_;
    std::vector<std::uint32_t> values_;
};

struct TextIndex {
    // Indexed by 1-based position, one past the end included:
    //   "[" and "]": the partner's position, 0 when it has none;
    //   double quote: the position of the next double quote, 0 when none;
    //   "(": the index of its entry in numbers.
    // Partners are found by matching every byte 91 and 93 in order on a
    // stack, which pairs them exactly as the reference's scans do.
    PositionLinks link;
    std::vector<NumberLiteral> numbers;
    std::vector<std::uint32_t> warningPositions;  // filled only when asked for
    bool unmatchedClose = false;                  // some "]" has no partner
};

// The longest text the translator handles; positions must fit in 32 bits
// with room for one past the end.
inline constexpr std::size_t kMaxTranslatableLength = 0xFFFFFFF0u;

TextIndex indexText(const ProgramText& text, bool collectWarnings);

}  // namespace xbf::opt
