// Chains over the text, found with a work list of jump targets.
#include "interpreter/optimizing/decode.h"

#include <algorithm>
#include <cstring>
#include <vector>


namespace xbf::threaded {

DecodedText findChains(std::string_view text, const TextIndex& index, std::uint32_t entry) {
    const auto n = static_cast<std::uint32_t>(text.size());
    const std::uint32_t from = index.from;
    DecodedText reach;
    reach.first = from;
    reach.labels.assign(n + 2 - from, 0);
    std::vector<std::uint8_t> read(n + 2 - from, 0);  // bytes, for memchr and memset
    // First in, first out: the order of the chains is the order of the code.
    std::vector<std::uint32_t> work{entry};
    std::size_t next = 0;
    auto flags = [&](std::uint32_t position) -> std::uint8_t& { return reach.labels[position - from]; };

    auto target = [&](std::uint32_t position, LabelFlags why) {
        if (position > n) return;  // the end of the text needs no chain
        if ((flags(position) & (kEntry | kRestart)) == 0) work.push_back(position);
        flags(position) |= why;
    };

    while (next != work.size()) {
        const std::uint32_t start = work[next++];
        if (start > n || read[start - from] != 0) continue;
        std::uint32_t p = start;
        bool failed = false;
        while (p <= n && !read[p - from] && !failed) {
            // The bytes up to the next bracket or literal are read at once,
            // up to the first that an earlier chain read.
            const std::uint32_t literal = std::min(index.link.nextFrom(p), n + 1);
            if (literal > p) {
                std::uint8_t* const gap = read.data() + (p - from);
                const void* const earlier = std::memchr(gap, 1, literal - p);
                const std::uint32_t end =
                    earlier == nullptr ? literal : p + static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(earlier) - gap);
                std::memset(gap, 1, end - p);
                p = end;
                continue;
            }
            read[p - from] = 1;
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
