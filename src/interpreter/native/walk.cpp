// A walk's passes found by one search for the first zero along the step,
// then their changes made as one run over the cells walked: 16 cells to an
// xor and an addition where the step divides 16, one cell at a time
// otherwise.
#include "interpreter/native/walk.h"

#include <bit>
#include <cstdlib>
#include <emmintrin.h>

namespace xbf::native {

namespace {

// A power of two up to 16 (a division would cost more than a short walk).
bool dividesSixteen(int step) { return step <= kWalkMaxStep && (step & (step - 1)) == 0; }

// The first cell from `from` on, along the plan's step, that holds 0 before
// the search would leave the page; -1 for none.
int firstZero(const std::uint8_t* page, int from, const WalkPlan& plan) {
    if (from < 0 || from > 255) return -1;
    const int step = plan.step;
    if (dividesSixteen(std::abs(step))) {
        const unsigned orbit = plan.orbit;
        const __m128i zero = _mm_setzero_si128();
        if (step > 0) {
            for (; from + 15 <= 255; from += 16) {
                const __m128i cells = _mm_loadu_si128(reinterpret_cast<const __m128i*>(page + from));
                const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(cells, zero))) & orbit;
                if (bits != 0) return from + std::countr_zero(bits);
            }
        } else {
            for (; from - 15 >= 0; from -= 16) {
                const __m128i cells = _mm_loadu_si128(reinterpret_cast<const __m128i*>(page + from - 15));
                const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(cells, zero))) & orbit;
                if (bits != 0) return from - 15 + (31 - std::countl_zero(bits));
            }
        }
    }
    for (; from >= 0 && from <= 255; from += step)
        if (page[from] == 0) return from;
    return -1;
}

}  // namespace

std::optional<WalkPlan> walkPlan(const std::vector<threaded::Instr>& code, std::uint32_t open) {
    using threaded::Op;
    const std::uint32_t after = code[open].x;
    if (code[open].op != Op::JumpIfZero || after < open + 3 || after > code.size()) return std::nullopt;
    const threaded::Instr& close = code[after - 1];
    if (close.op != Op::JumpIfNonZero || close.x != open + 1) return std::nullopt;
    const int step = static_cast<std::int8_t>(close.a);
    const int test = static_cast<std::int8_t>(close.b);
    if (step == 0 || std::abs(step) > kWalkMaxStep) return std::nullopt;
    int lo = 127;
    int hi = -128;
    for (std::uint32_t i = open + 1; i + 1 < after; ++i) {
        if (code[i].op != Op::AddAt && code[i].op != Op::Complement) return std::nullopt;
        const int k = static_cast<std::int8_t>(code[i].a);
        lo = std::min(lo, k);
        hi = std::max(hi, k);
    }
    // The cells a pass adds to must lie within one step, and behind every
    // cell a later pass tests: no test then reads a cell the walk changed.
    if (hi - lo >= std::abs(step)) return std::nullopt;
    if (step > 0 ? hi - test >= step : lo - test <= step) return std::nullopt;
    WalkPlan plan{};
    plan.step = static_cast<std::int8_t>(step);
    plan.test = static_cast<std::int8_t>(test);
    plan.lo = static_cast<std::int8_t>(lo);
    plan.span = static_cast<std::uint8_t>(hi - lo + 1);
    for (std::uint32_t i = open + 1; i + 1 < after; ++i) {
        const int at = static_cast<std::int8_t>(code[i].a) - lo;
        std::uint8_t& add = plan.adds[at];
        if (code[i].op == Op::AddAt) {
            add = static_cast<std::uint8_t>(add + code[i].b);
        } else {
            // ~((x ^ f) + a) = -((x ^ f) + a) - 1 = (x ^ ~f) - a.
            plan.flips[at] = static_cast<std::uint8_t>(~plan.flips[at]);
            add = static_cast<std::uint8_t>(-add);
        }
    }
    const int size = std::abs(step);
    if (dividesSixteen(size)) {
        for (int i = 0; i < 16; ++i) plan.pattern[i] = plan.adds[i % size];
        for (int i = 0; i < 16; ++i) plan.flipPattern[i] = plan.flips[i % size];
        for (int i = 0; i < 16; i += size) plan.orbit = static_cast<std::uint16_t>(plan.orbit | (step > 0 ? 1u << i : 1u << (15 - i)));
    }
    return plan;
}

unsigned walkAdds(std::uint8_t* page, unsigned pointer, const WalkPlan* plan) noexcept {
    const int step = plan->step;
    const int p = static_cast<int>(pointer);
    // Pass j > 0 runs while the cell p + j * step + test holds no 0.
    const int tested = p + plan->test;
    const int zero = firstZero(page, tested + step, *plan);
    if (zero < 0) return 256;
    const int size = std::abs(step);
    const int passes = dividesSixteen(size) ? std::abs(zero - tested) >> std::countr_zero(static_cast<unsigned>(size))
                                            : (zero - tested) / step;
    const int last = p + (passes - 1) * step;
    const int low = (step > 0 ? p : last) + plan->lo;
    const int high = (step > 0 ? last : p) + plan->lo + plan->span - 1;
    if (low < 0 || high > 255) return 256;
    if (dividesSixteen(size)) {
        // Cell low + i gets the add of offset lo + i % size, whichever pass
        // reaches it.
        const std::uint8_t* pattern = plan->pattern;
        const __m128i adds = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern));
        const __m128i flips = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan->flipPattern));
        int at = low;
        for (; at + 15 <= high; at += 16) {
            auto* cells = reinterpret_cast<__m128i*>(page + at);
            _mm_storeu_si128(cells, _mm_add_epi8(_mm_xor_si128(_mm_loadu_si128(cells), flips), adds));
        }
        if (at <= high && at + 15 <= 255) {
            // The last few cells as one more block of the page, its cells
            // past the walk added 0.
            alignas(16) static constexpr std::uint8_t kFirst[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirst + 16 - (high - at + 1)));
            auto* cells = reinterpret_cast<__m128i*>(page + at);
            const __m128i flipped = _mm_xor_si128(_mm_loadu_si128(cells), _mm_and_si128(flips, kept));
            _mm_storeu_si128(cells, _mm_add_epi8(flipped, _mm_and_si128(adds, kept)));
            at = high + 1;
        }
        for (; at <= high; ++at) {
            const int i = (at - low) & 15;
            page[at] = static_cast<std::uint8_t>((page[at] ^ plan->flipPattern[i]) + pattern[i]);
        }
    } else {
        for (int j = 0; j < passes; ++j)
            for (int i = 0; i < plan->span; ++i) {
                std::uint8_t& cell = page[p + j * step + plan->lo + i];
                cell = static_cast<std::uint8_t>((cell ^ plan->flips[i]) + plan->adds[i]);
            }
    }
    return static_cast<unsigned>(p + passes * step) & 0xFF;
}

}  // namespace xbf::native
