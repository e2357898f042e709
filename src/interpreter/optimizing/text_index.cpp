// Bracket partners by one forward pass with a stack; literal extents and
// number literal values by one backward pass.
//
// Every "(" between two ")" closes at the same ")", and its digit text is a
// suffix of the digit text of any "(" before it, so walking backwards from
// each ")" and prepending one byte at a time yields every literal's value
// without reading any byte twice. Paths that enter a literal in its middle
// (a jump can land anywhere a bracket byte stands) therefore cost nothing
// extra.
#include "interpreter/optimizing/text_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace xbf::threaded {

namespace {

constexpr std::size_t kExactDigits = 19;  // every value of up to 19 digits is below 2^64

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digit text between a position and the next ")", grown at its front.
class DigitSuffix {
public:
    void prepend(char digit, std::uint32_t position, std::string_view text, std::uint32_t close) {
        ++total_;
        if (digit == '0') return;  // a leading zero changes nothing
        significant_ = total_;
        if (significant_ <= kExactDigits) {
            std::uint64_t scale = 1;
            for (std::uint64_t i = 1; i < significant_; ++i) scale *= 10;
            value_ += static_cast<std::uint64_t>(digit - '0') * scale;
        } else if (significant_ == limitLength()) {
            // Only here does the value depend on more than the length: read
            // the significant digits once, from this digit to the ")".
            std::string digits;
            digits.reserve(significant_);
            for (std::uint32_t p = position; p < close; ++p) {
                if (isDigit(text[p - 1])) digits.push_back(text[p - 1]);
            }
            const auto value = numberLiteralValue(digits);
            atLimitConverts_ = value.has_value();
            atLimitValue_ = value.value_or(0);
        }
    }

    std::optional<std::uint64_t> value() const {
        if (total_ == 0) return std::nullopt;
        if (significant_ <= kExactDigits) return numberLiteralValue(std::to_string(value_));
        if (significant_ < limitLength()) return kTopBit;
        if (significant_ == limitLength() && atLimitConverts_) return atLimitValue_;
        return std::nullopt;
    }

private:
    // Digit counts above 19 are compared with the length of the largest
    // extended value only.
    static std::uint64_t limitLength() { return kMostLiteralDigits; }

    std::uint64_t total_ = 0;        // digits, leading zeros included
    std::uint64_t significant_ = 0;  // digits from the first non-zero one on
    std::uint64_t value_ = 0;        // the value, while significant_ <= 19
    bool atLimitConverts_ = false;  // at exactly the limit's length, the value is
    std::uint64_t atLimitValue_ = 0;  // known once the leading digit is
};

constexpr bool linkable(char c) { return c == '[' || c == ']' || c == '"' || c == '('; }

// The bytes either pass looks at, so that each skips every other byte with
// one test: most of a text is neither.
enum ByteClass : std::uint8_t { kLinkable = 1, kLiteralByte = 2 };
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        if (linkable(static_cast<char>(c))) table[c] |= kLinkable;
        if (linkable(static_cast<char>(c)) || c == ')' || isDigit(static_cast<char>(c))) table[c] |= kLiteralByte;
    }
    return table;
}();
std::uint8_t classOf(char c) { return kByteClass[static_cast<unsigned char>(c)]; }

NumberLiteral numberLiteral(std::uint32_t close, const DigitSuffix& digits) {
    NumberLiteral lit;
    lit.close = close;
    if (const auto value = digits.value()) {
        lit.converts = true;
        lit.cells = literalBytes(*value);
    }
    return lit;
}

// Of the eight bytes of a word loaded from the text, the high bit of the
// first linkable one is set, and of none when none is; bits above it may
// be set too. (The subtraction's borrow runs upwards only from a byte that
// matches, so below the first match every byte is tested exactly.)
std::uint64_t linkableBytes(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    auto has = [&](char c) {
        const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
        return (x - kOnes) & ~x;
    };
    return (has('[') | has(']') | has('"') | has('(')) & kHighs;
}

// A linkable position, with its rank in the index.
struct Linked {
    std::uint32_t position;
    std::uint32_t rank;
};

// Notes every linkable position, pairs the brackets and links each double
// quote to the next, in one pass; returns the "(" positions, in order.
// Eight bytes at a time, most of which are not linkable: each word read
// goes to the first linkable byte in it, or past it.
std::vector<Linked> matchBrackets(std::string_view text, TextIndex& index) {
    std::vector<Linked> open;
    std::vector<Linked> numbers;
    // Most texts indexed are short, or one loop of a long one: first
    // capacities that they rarely outgrow spare the vectors their growth
    // from one element.
    const std::size_t span = text.size() + 1 - std::min<std::size_t>(index.from, text.size() + 1);
    open.reserve(std::min<std::size_t>(span, 32));
    numbers.reserve(std::min<std::size_t>(span, 16));
    index.link.reserve(std::min<std::size_t>(span, 256), std::min<std::size_t>(span, 4096));
    std::optional<std::uint32_t> quote;  // the rank of the last double quote
    const auto n = static_cast<std::uint32_t>(text.size());
    for (std::uint32_t p = index.from; p <= n; ++p) {
        if (p + 7 <= n) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + p - 1, sizeof word);
            const std::uint64_t marks = linkableBytes(word);
            if (marks == 0) {
                p += 7;
                continue;
            }
            p += firstNonZeroByte(marks);
        }
        const char c = text[p - 1];
        if ((classOf(c) & kLinkable) == 0) continue;
        const std::uint32_t rank = index.link.append(p);
        if (c == '"') {
            if (quote) index.link.byRank(*quote) = p;
            quote = rank;
        } else if (c == '(') {
            numbers.push_back({p, rank});
        } else if (c == '[') {
            open.push_back({p, rank});
        } else if (c == ']') {
            if (open.empty()) {
                ++index.unmatchedCloses;
                continue;
            }
            index.link.byRank(rank) = open.back().position;
            index.link.byRank(open.back().rank) = p;
            open.pop_back();
        }
    }
    return numbers;
}

// The number literals, when no warnings are collected: only the bytes
// from each "(" to its ")" are read, backwards from the ")" as the full
// pass reads them, and the literals are numbered in the order it numbers
// them, the last first.
void indexNumbers(std::string_view text, const std::vector<Linked>& numbers, TextIndex& index) {
    index.numbers.reserve(numbers.size());
    const auto n = static_cast<std::uint32_t>(text.size());
    std::uint32_t close = 0;
    std::uint32_t read = 0;  // the digits from here up to the ")" are in `digits`
    DigitSuffix digits;
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
        const std::uint32_t q = it->position;
        // A ")" between this "(" and the one after it closes this one, and
        // the digit text starts anew there.
        const std::uint32_t bound = it == numbers.rbegin() ? n : read - 1;
        const void* const paren = std::memchr(text.data() + q, ')', bound - q);
        if (paren != nullptr || it == numbers.rbegin()) {
            close = paren != nullptr ? q + 1 + static_cast<std::uint32_t>(static_cast<const char*>(paren) - (text.data() + q)) : 0;
            read = close == 0 ? n + 1 : close;
            digits = DigitSuffix{};
        }
        for (; read > q + 1; --read) {
            const char c = text[read - 2];
            if (isDigit(c)) digits.prepend(c, read - 1, text, close == 0 ? n + 1 : close);
        }
        index.link.byRank(it->rank) = static_cast<std::uint32_t>(index.numbers.size());
        index.numbers.push_back(numberLiteral(close, digits));
    }
}

void indexLiterals(std::string_view text, bool collectWarnings, TextIndex& index) {
    const auto n = static_cast<std::uint32_t>(text.size());
    std::uint32_t nextQuote = 0;
    std::uint32_t close = 0;  // the ")" after the current position, 0 for none
    DigitSuffix digits;
    // This segment's reported bytes, collected from the right; reversed when
    // the segment ends so that each literal's are ascending and contiguous.
    std::size_t segmentStart = 0;
    std::size_t segmentUsed = 0;  // how many of them some literal reports
    std::vector<std::uint32_t> segmentLiterals;
    auto endSegment = [&] {
        auto& w = index.warningPositions;
        w.resize(segmentStart + segmentUsed);
        std::reverse(w.begin() + static_cast<std::ptrdiff_t>(segmentStart), w.end());
        for (std::uint32_t id : segmentLiterals) {
            NumberLiteral& lit = index.numbers[id];
            lit.warningsFirst = static_cast<std::uint32_t>(w.size() - lit.warningsCount);
        }
        segmentLiterals.clear();
        segmentStart = w.size();
        segmentUsed = 0;
    };

    std::uint32_t rank = index.link.count();
    for (std::uint32_t p = n; p >= index.from; --p) {
        const char c = text[p - 1];
        if ((classOf(c) & kLiteralByte) == 0) {
            if (collectWarnings) index.warningPositions.push_back(p);
            continue;
        }
        if (linkable(c)) --rank;
        if (c == '"') {
            index.link.byRank(rank) = nextQuote;
            nextQuote = p;
        } else if (c == '(') {
            NumberLiteral lit = numberLiteral(close, digits);
            if (collectWarnings) {
                lit.warningsCount = static_cast<std::uint32_t>(index.warningPositions.size() - segmentStart);
                segmentUsed = lit.warningsCount;
                segmentLiterals.push_back(static_cast<std::uint32_t>(index.numbers.size()));
            }
            index.link.byRank(rank) = static_cast<std::uint32_t>(index.numbers.size());
            index.numbers.push_back(lit);
        }
        // From here on the literals to the left see this byte too.
        if (c == ')') {
            if (collectWarnings) endSegment();
            close = p;
            digits = DigitSuffix{};
        } else if (isDigit(c)) {
            digits.prepend(c, p, text, close == 0 ? n + 1 : close);
        } else if (collectWarnings) {
            index.warningPositions.push_back(p);
        }
    }
    if (collectWarnings) endSegment();
}

// The position of the count-th "[" before `position` that is still open
// there, 0 when fewer are.
std::uint32_t enclosingOpen(std::string_view text, std::uint32_t position, std::uint32_t count) {
    std::uint32_t depth = 0;
    for (std::uint32_t p = position - 1; p >= 1; --p) {
        if (text[p - 1] == ']') {
            ++depth;
        } else if (text[p - 1] == '[') {
            if (depth == 0 && --count == 0) return p;
            if (depth != 0) --depth;
        }
    }
    return 0;
}

}  // namespace

void PositionLinks::reserve(std::size_t links, std::size_t positions) {
    values_.reserve(links);
    bits_.reserve(positions / 64 + 2);
    before_.reserve(positions / 64 + 2);
}

std::uint32_t PositionLinks::append(std::uint32_t position) {
    if (!started_) {
        started_ = true;
        base_ = position & ~std::uint32_t{63};
    }
    const std::size_t word = (position - base_) >> 6;
    // Most links are a few words apart: one word at a time, in line.
    while (word >= bits_.size()) {
        before_.push_back(count());
        bits_.push_back(0);
    }
    bits_[word] |= std::uint64_t{1} << (position & 63);
    values_.push_back(0);
    return count() - 1;
}

namespace {

// Built for every x86-64 processor, the first of which have no population
// count instruction, std::popcount is a call into the compiler's runtime;
// the few shifts and one multiply of the classic form stay in line.
unsigned bitsSet(std::uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

}  // namespace

std::size_t PositionLinks::rank(std::uint32_t position) const {
    const std::size_t word = (position - base_) >> 6;
    const std::uint64_t below = bits_[word] & ((std::uint64_t{1} << (position & 63)) - 1);
    return before_[word] + bitsSet(below);
}

std::uint32_t PositionLinks::nextFrom(std::uint32_t position) const {
    if (!started_) return kNone;
    position = std::max(position, base_);
    std::size_t word = (position - base_) >> 6;
    if (word >= bits_.size()) return kNone;
    std::uint64_t bits = bits_[word] & (~std::uint64_t{0} << (position & 63));
    while (bits == 0) {
        if (++word == bits_.size()) return kNone;
        bits = bits_[word];
    }
    return base_ + static_cast<std::uint32_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
}

std::uint32_t PositionLinks::operator[](std::uint32_t position) const {
    if (position < base_ || ((position - base_) >> 6) >= bits_.size()) return 0;
    if (((bits_[(position - base_) >> 6] >> (position & 63)) & 1) == 0) return 0;
    return values_[rank(position)];
}

TextIndex indexText(std::string_view text, bool collectWarnings, std::uint32_t from) {
    TextIndex index;
    index.from = from;
    const std::vector<Linked> numbers = matchBrackets(text, index);
    if (collectWarnings) {
        indexLiterals(text, true, index);
    } else {
        indexNumbers(text, numbers, index);
    }
    return index;
}

// The text is indexed from where no path from the entry leads before: the
// entry itself, or, when "]" after it close loops opened before it, the
// outermost of those loops' "[". A "]" without any partner goes back to
// position 2, and then the whole text is indexed.
TextIndex indexTextForEntry(std::string_view text, bool collectWarnings, std::uint32_t entry) {
    if (entry > 1) {
        TextIndex index = indexText(text, collectWarnings, entry);
        if (index.unmatchedCloses == 0) return index;
        const std::uint32_t open = enclosingOpen(text, entry, index.unmatchedCloses);
        if (open > 1) {
            index = indexText(text, collectWarnings, open);
            if (index.unmatchedCloses == 0) return index;
        }
    }
    return indexText(text, collectWarnings, 1);
}

}  // namespace xbf::threaded
