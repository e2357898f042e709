// What the translator needs to know about the text before it decodes any
// path through it: every bracket's partner and every literal's extent and
// value. All of it is a pure function of the bytes, computed in time and
// memory linear in the length of the text.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "interpreter/machine.h"
#include "interpreter/number_literal.h"

namespace xbf::threaded {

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
// Positions before the first one noted have no value.
class PositionLinks {
public:
    // Notes that the next linkable position, at or after every one noted
    // so far, is `position`; its value starts at 0. Returns its rank, by
    // which its value can be set in constant time.
    std::uint32_t append(std::uint32_t position);
    // The value of a linkable position, 0 for any other, at any position.
    std::uint32_t operator[](std::uint32_t position) const;
    std::uint32_t& byRank(std::uint32_t rank) { return values_[rank]; }
    // The first linkable position at or after `position`, kNone when there
    // is none: every byte before it is a step of one byte.
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    std::uint32_t nextFrom(std::uint32_t position) const;
    std::uint32_t count() const { return static_cast<std::uint32_t>(values_.size()); }
    // Room for this many linkable positions, spread over this many positions.
    void reserve(std::size_t links, std::size_t positions);

private:
    // A bit per position from base_ on, set for the linkable ones, and for
    // each 64-bit word the number of linkable positions before it: a value
    // is found by its rank in constant time, at about a fifth of a byte per
    // position.
    std::size_t rank(std::uint32_t position) const;

    std::uint32_t base_ = 0;  // the first position of word 0, a multiple of 64
    bool started_ = false;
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
    std::uint32_t unmatchedCloses = 0;            // "]" without partner from `from` on
    std::uint32_t from = 1;                       // the first position indexed
};

// Of eight bytes of the text loaded into a word, not all 0, the index (in
// the text's order) of the first that is not 0: the passes that test eight
// bytes at a time go on from there.
inline std::uint32_t firstNonZeroByte(std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::uint32_t>(std::countr_zero(word)) / 8;
    } else {
        return static_cast<std::uint32_t>(std::countl_zero(word)) / 8;
    }
}

// The longest text the translator handles; positions must fit in 32 bits
// with room for one past the end.
inline constexpr std::size_t kMaxTranslatableLength = 0xFFFFFFF0u;

// The index of the text from position `from` on, as if the text began
// there: literals only look ahead, so theirs are exact, and so is the
// partner of every "[" and of every "]" whose partner follows `from`. The
// others are unmatched here, and counted.
TextIndex indexText(std::string_view text, bool collectWarnings, std::uint32_t from = 1);

// The index a translation from position `entry` needs: from the entry, or,
// when "]" after it close loops opened before it, from the outermost of
// those loops' "[", or, when a "]" has no partner at all, of the whole text.
TextIndex indexTextForEntry(std::string_view text, bool collectWarnings, std::uint32_t entry);

}  // namespace xbf::threaded
