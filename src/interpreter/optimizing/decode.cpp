// Chains over the text, found with a work list of jump targets.
#include "interpreter/optimizing/decode.h"

#include <algorithm>
#include <bit>
#include <vector>


namespace xbf::threaded {

namespace {

// The positions some chain has read, a bit each: the bytes between two
// brackets or literals are claimed a word at a time.
class ReadSet {
public:
    explicit ReadSet(std::size_t size) : words_(size / 64 + 1, 0) {}

    bool has(std::size_t i) const { return ((words_[i >> 6] >> (i & 63)) & 1) != 0; }
    void set(std::size_t i) { words_[i >> 6] |= std::uint64_t{1} << (i & 63); }

    // Marks every index from `from` on up to the first one already marked,
    // or up to `to`, and returns where it stopped.
    std::size_t claim(std::size_t from, std::size_t to) {
        std::size_t i = from;
        while (i < to) {
            const std::size_t bit = i & 63;
            const std::size_t span = std::min<std::size_t>(64 - bit, to - i);
            const std::uint64_t mask = (span == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << span) - 1) << bit;
            std::uint64_t& word = words_[i >> 6];
            if (const std::uint64_t marked = word & mask; marked != 0) {
                const std::size_t end = (i & ~std::size_t{63}) + static_cast<std::size_t>(std::countr_zero(marked));
                word |= mask & ((std::uint64_t{1} << (end & 63)) - 1);
                return end;
            }
            word |= mask;
            i += span;
        }
        return to;
    }

private:
    std::vector<std::uint64_t> words_;
};

}  // namespace

DecodedText findChains(std::string_view text, const TextIndex& index, std::uint32_t entry) {
    const auto n = static_cast<std::uint32_t>(text.size());
    const std::uint32_t from = index.from;
    DecodedText reach;
    reach.first = from;
    reach.labels.assign(n + 2 - from, 0);
    ReadSet read(n + 2 - from);  // by position - from
    // First in, first out: the order of the chains is the order of the code.
    std::vector<std::uint32_t> work;
    work.reserve(16);
    work.push_back(entry);
    reach.chains.reserve(16);
    std::size_t next = 0;
    auto flags = [&](std::uint32_t position) -> std::uint8_t& { return reach.labels[position - from]; };

    auto target = [&](std::uint32_t position, LabelFlags why) {
        if (position > n) return;  // the end of the text needs no chain
        if ((flags(position) & (kEntry | kRestart)) == 0) work.push_back(position);
        flags(position) |= why;
    };

    while (next != work.size()) {
        const std::uint32_t start = work[next++];
        if (start > n || read.has(start - from)) continue;
        std::uint32_t p = start;
        bool failed = false;
        while (p <= n && !read.has(p - from) && !failed) {
            // The bytes up to the next bracket or literal are read at once,
            // up to the first that an earlier chain read.
            const std::uint32_t literal = std::min(index.link.nextFrom(p), n + 1);
            if (literal > p) {
                p = from + static_cast<std::uint32_t>(read.claim(p - from, literal - from));
                continue;
            }
            read.set(p - from);
            const Step step = stepAt(text, index, p);
            if (step.kind == StepKind::Open || step.kind == StepKind::Close) {
                const std::uint32_t partner = index.link[p];
                if (partner != 0) {
                    target(partner + 1, kEntry);
                } else {
                    reach.unmatchedBracket = true;
                    if (step.kind == StepKind::Close) target(2, kRestart);
                }
            }
            if (step.kind == StepKind::String) reach.openLiteral = reach.openLiteral || index.link[p] == 0;
            if (step.kind == StepKind::Number || step.kind == StepKind::Failing)
                reach.openLiteral = reach.openLiteral || index.numbers[index.link[p]].close == 0;
            failed = step.kind == StepKind::Failing;
            p = step.next;
        }
        if (!failed && p <= n) flags(p) |= kMerge;
        reach.chains.push_back({start, p});
    }
    return reach;
}

}  // namespace xbf::threaded
