// Finding the loops worth a fast copy and planning their registers.
#include "interpreter/native/loops.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>

namespace xbf::native {

namespace {

// How many indexes of cells the general copy of a loop keeps in registers.
constexpr std::size_t kIndexRegisters = 8;

// Where the fast copy's offsets go: the split, lo and hi of the loop from
// the offsets it uses. False when the loop has nothing to gain or no
// pointer can satisfy it.
bool placeOffsets(const std::vector<threaded::Instr>& code, Loop& loop) {
    std::array<std::uint64_t, 4> cells{};  // a bit for each offset used
    const std::uint32_t end = loop.stays ? loop.last + 1 : loop.last;
    for (std::uint32_t i = loop.first; i < end; ++i) {
        forEachCell(code[i], [&](std::uint8_t k, bool) { cells[k >> 6] |= std::uint64_t{1} << (k & 63); });
        const threaded::Op op = code[i].op;
        if (op == threaded::Op::LoadFirst || op == threaded::Op::StoreFirst) loop.firstCell = true;
    }
    // The offsets used, in ascending order.
    std::vector<std::uint8_t> used;
    for (unsigned w = 0; w < cells.size(); ++w)
        for (std::uint64_t bits = cells[w]; bits != 0; bits &= bits - 1)
            used.push_back(static_cast<std::uint8_t>(64 * w + static_cast<unsigned>(std::countr_zero(bits))));
    if (used.empty() || (used.size() == 1 && used[0] == 0)) return false;
    // The widest gap, the one across the page's end included.
    int widest = used.front() + 256 - used.back();
    for (std::size_t i = 1; i < used.size(); ++i) {
        const int gap = used[i] - used[i - 1];
        if (gap > widest) {
            widest = gap;
            loop.split = used[i - 1];
        }
    }
    loop.lo = 256;
    loop.hi = -256;
    for (std::uint8_t k : used) {
        loop.lo = std::min(loop.lo, loop.offset(k));
        loop.hi = std::max(loop.hi, loop.offset(k));
    }
    // The page's first cell is then none of the loop's cells.
    if (loop.firstCell) --loop.lo;
    if (loop.hi - loop.lo > 255) return false;
    // What the fast copy reaches as one block must be one block in its
    // reading too: a combine's own and following cell, and a long string.
    auto contiguous = [&](std::uint8_t k, unsigned count) {
        return loop.offset(static_cast<std::uint8_t>(k + count - 1)) == loop.offset(k) + static_cast<int>(count) - 1;
    };
    for (std::uint32_t i = loop.first; i < end; ++i) {
        const threaded::Instr& in = code[i];
        if (isCombine(in.op) && !contiguous(in.a, 2)) return false;
        if (in.op == threaded::Op::SetBytes && in.b + 1u > kInlineBytes && !contiguous(in.a, in.b + 1u)) return false;
    }
    return true;
}

// How many ops of a loop change the page.
unsigned pageChanges(const std::vector<threaded::Instr>& code, const Loop& loop) {
    return static_cast<unsigned>(std::count_if(code.begin() + loop.first, code.begin() + loop.last + 1,
                                               [](const threaded::Instr& in) { return in.op == threaded::Op::SetPage; }));
}

// Which cells of a loop get registers: the most used ones. Each change of
// the page stores the registers to the old page's cells and loads them from
// the new page's, and so does each pass of a loop whose pointer moves, at
// its end and its top: there a cell is worth a register only when its uses
// outnumber those loads and stores.
void chooseHomes(const std::vector<threaded::Instr>& code, Loop& loop, unsigned registers) {
    struct Use {
        int offset;
        unsigned count;
        bool written;
    };
    std::vector<Use> uses;
    const unsigned changes = pageChanges(code, loop);
    const unsigned reloads = changes + (loop.stays ? 0 : 1);
    // Only the first few cells met count: a loop that touches more cells
    // than there are registers leaves the others in memory. Of each offset
    // from -255 to 255, and of the page's first cell last, its use, if any.
    constexpr std::size_t kCounted = 32;
    std::array<std::int8_t, 512 + 1> useOf;
    useOf.fill(-1);
    const std::uint32_t end = loop.stays ? loop.last + 1 : loop.last;
    for (std::uint32_t i = loop.first; i < end; ++i) {
        // A long string counts once: its cells are stored by a copy.
        if (code[i].op == threaded::Op::SetBytes && code[i].b + 1u > kInlineBytes) continue;
        auto use = [&](int offset, bool writes) {
            std::int8_t& at = useOf[offset == Loop::kFirstCell ? 512 : static_cast<std::size_t>(offset + 256)];
            if (at >= 0) {
                Use& u = uses[static_cast<std::size_t>(at)];
                ++u.count;
                u.written = u.written || writes;
                return;
            }
            if (uses.size() < kCounted) {
                at = static_cast<std::int8_t>(uses.size());
                uses.push_back({offset, 1, writes});
            }
        };
        forEachCell(code[i], [&](std::uint8_t k, bool writes) { use(loop.offset(k), writes); });
        // The count that the jump back changes and tests carries every
        // pass into the next: it is worth a register most.
        if (i == loop.last && changes == 0) {
            for (int more = 0; more < 8; ++more) forEachCell(code[i], [&](std::uint8_t k, bool writes) { use(loop.offset(k), writes); });
        }
        // Copies by way of the page's first cell keep it in a register too.
        if (code[i].op == threaded::Op::LoadFirst) use(Loop::kFirstCell, false);
        if (code[i].op == threaded::Op::StoreFirst) use(Loop::kFirstCell, true);
    }
    std::stable_sort(uses.begin(), uses.end(), [](const Use& a, const Use& b) { return a.count > b.count; });
    for (std::size_t h = 0; h < uses.size() && loop.homes.size() < registers; ++h) {
        if (uses[h].count <= reloads * (uses[h].written ? 2u : 1u)) continue;
        loop.homes.push_back({uses[h].offset, uses[h].written});
    }
}

// Which stores of a loop whose pointer stays need to happen only once.
void hoistStores(const std::vector<threaded::Instr>& code, Loop& loop) {
    if (!loop.stays) return;
    std::bitset<256> writtenTwice;  // cells that more than one op writes
    std::bitset<256> written;
    for (std::uint32_t i = loop.first; i <= loop.last; ++i) {
        if (code[i].op == threaded::Op::SetPage) return;  // the stores go to another page each pass
        std::bitset<256> mine;
        forEachCell(code[i], [&](std::uint8_t k, bool writes) {
            if (writes) mine.set(k);
        });
        writtenTwice |= written & mine;
        written |= mine;
    }
    // Only the ops that every pass runs before anything else may go: the
    // straight-line code at the top of the loop.
    std::bitset<256> touched;
    for (std::uint32_t i = loop.first; i < loop.last; ++i) {
        const threaded::Instr& in = code[i];
        if (isJump(in.op) || in.op == threaded::Op::Fail || in.op == threaded::Op::End) break;
        std::bitset<256> mine;
        forEachCell(in, [&](std::uint8_t k, bool) { mine.set(k); });
        const bool stores = in.op == threaded::Op::SetBytes || in.op == threaded::Op::SetAt;
        if (stores && (mine & (touched | writtenTwice)).none()) loop.hoisted.push_back(i);
        touched |= mine;
    }
}

}  // namespace

Region regionAround(const std::vector<threaded::Instr>& code, std::uint32_t i) { return Regions(code).around(i); }

Regions::Regions(const std::vector<threaded::Instr>& code) {
    // Every jump spans the ops between it and its target: backwards, both;
    // forwards, all before the target, where the code may well leave the
    // region. Spans that share an op join into one region; an op in none is
    // a region of its own, which needs no entry. In one pass: a jump
    // backwards joins the regions so far that its span reaches into.
    const auto size = static_cast<std::uint32_t>(code.size());
    for (std::uint32_t j = 0; j < size; ++j) {
        const threaded::Instr& in = code[j];
        if (!isJump(in.op)) continue;
        const std::uint32_t target = std::min(in.x, size);
        Region span{j, j};
        if (target <= j) {
            span.first = target;
        } else if (target > j + 1) {
            span.last = target - 1;
        } else {
            continue;
        }
        if (!wide_.empty() && wide_.back().last >= span.first) {
            span.last = std::max(span.last, wide_.back().last);
            while (!wide_.empty() && wide_.back().last >= span.first) {
                span.first = std::min(span.first, wide_.back().first);
                wide_.pop_back();
            }
        }
        wide_.push_back(span);
    }
    // A jump to the op after it spans nothing but itself.
    std::erase_if(wide_, [](const Region& r) { return r.last == r.first; });
}

Region Regions::around(std::uint32_t i) const {
    const auto it = std::upper_bound(wide_.begin(), wide_.end(), i, [](std::uint32_t op, const Region& r) { return op < r.first; });
    if (it != wide_.begin() && (it - 1)->holds(i)) return *(it - 1);
    return {i, i};
}

std::vector<Loop> findLoops(const std::vector<threaded::Instr>& code, unsigned registers, bool borrow, bool hoist,
                            Region region) {
    const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::size_t>(code.size(), std::size_t{region.last} + 1));
    // Loops around loops are looked at only up to this many ops, so that
    // nests that overlap cost time linear in the code.
    constexpr std::uint32_t kLongestNest = 1024;
    std::vector<Loop> loops;
    std::int64_t lastBackward = -1;  // the last jump backward seen
    std::int64_t lastMove = -1;      // the last op that moves the pointer
    for (std::uint32_t i = region.first; i < end; ++i) {
        const threaded::Instr& in = code[i];
        const bool backward = isJump(in.op) && in.x <= i;
        // A loop whose inner loops keep the pointer too: the outermost such
        // loop is made twice, its inner loops in each copy.
        const bool candidate = backward && closesLoop(in.op) && lastMove < in.x;
        if (candidate && (lastBackward < in.x || i - in.x <= kLongestNest)) {
            Loop loop;
            loop.first = in.x;
            loop.last = i;
            loop.stays = in.a == 0;
            // A loop that only partly overlaps one already found (jumps out
            // of a literal can make brackets cross) is left alone: the check
            // below for jumps into a loop's middle takes the loops as
            // disjoint.
            std::size_t outside = loops.size();
            while (outside > 0 && loops[outside - 1].first >= loop.first) --outside;
            const bool crosses = outside > 0 && loops[outside - 1].last >= loop.first;
            // A loop that changes the page with no cell worth a register,
            // and few enough cells for the general copy to keep an index of
            // each, gains nothing from a fast copy: the general one
            // addresses its cells through those indexes, one register fewer
            // on the path from a page's cell to the next page's base.
            auto worthIt = [&] {
                if (pageChanges(code, loop) == 0) return true;
                std::bitset<256> cells;
                for (std::uint32_t j = loop.first; j <= loop.last; ++j)
                    forEachCell(code[j], [&](std::uint8_t k, bool) { cells.set(k); });
                if (cells.count() > kIndexRegisters) return true;
                Loop trial = loop;
                chooseHomes(code, trial, registers);
                return !trial.homes.empty();
            };
            if (!crosses && placeOffsets(code, loop) && worthIt()) {
                // A nest is worth it where most of its ops are its own: a
                // loop around one busy inner loop is better left to that
                // loop's copies, which store constants once, before the
                // first pass.
                std::size_t kept = loops.size();
                std::uint32_t inner = 0;
                for (; kept > 0 && loops[kept - 1].first >= loop.first; --kept) {
                    inner += loops[kept - 1].last - loops[kept - 1].first + 1;
                }
                if (loop.last - loop.first + 1 - inner >= inner) {
                    loops.resize(kept);
                    loops.push_back(std::move(loop));
                }
            }
        }
        if (backward) lastBackward = i;
        if (movesPointer(in)) lastMove = i;
    }
    // Loops are disjoint and in order; drop those that some jump from
    // outside enters anywhere but at the top.
    std::vector<bool> entered(loops.size(), false);
    for (std::uint32_t i = region.first; i < end; ++i) {
        const threaded::Instr& in = code[i];
        if (!isJump(in.op)) continue;
        auto after = std::upper_bound(loops.begin(), loops.end(), in.x,
                                      [](std::uint32_t x, const Loop& l) { return x < l.first; });
        if (after == loops.begin()) continue;
        const auto r = static_cast<std::size_t>(after - 1 - loops.begin());
        const Loop& l = loops[r];
        if (in.x > l.first && in.x <= l.last && (i < l.first || i > l.last)) entered[r] = true;
    }
    std::vector<Loop> kept;
    for (std::size_t r = 0; r < loops.size(); ++r) {
        if (entered[r]) continue;
        Loop& l = loops[r];
        l.borrows = borrow && std::none_of(code.begin() + l.first, code.begin() + l.last + 1, [](const threaded::Instr& in) {
            return in.op == threaded::Op::Output || in.op == threaded::Op::Input || in.op == threaded::Op::Warn ||
                   in.op == threaded::Op::SetPage;
        });
        chooseHomes(code, l, registers + (l.borrows ? 2 : 0));
        if (hoist) hoistStores(code, loops[r]);
        kept.push_back(std::move(loops[r]));
    }
    return kept;
}

}  // namespace xbf::native
