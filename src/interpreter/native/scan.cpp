// The zero cells of the page as a 256-bit mask, 16 cells to a compare; then
// for each zero, how many steps from the pointer reach it. The orbit of a
// step s holds the cells that differ from the pointer by a multiple of g,
// the largest power of two dividing s; the cell pointer + d (d a multiple of
// g) is reached after (d / g) * (s / g)^-1 steps, counted mod 256 / g.
#include "interpreter/native/scan.h"

#include <bit>
#include <emmintrin.h>

namespace xbf::native {

namespace {

// The inverse of an odd number mod 256: each Newton step doubles the bits
// that are right, from the three that x * x = 1 (mod 8) gives.
unsigned inverse(unsigned odd) {
    unsigned x = odd;
    for (int i = 0; i < 3; ++i) x *= 2 - odd * x;
    return x & 0xFF;
}

}  // namespace

unsigned findZeroAlong(const std::uint8_t* page, unsigned pointer, unsigned step) noexcept {
    std::uint64_t zeros[4] = {};
    const __m128i zero = _mm_setzero_si128();
    for (unsigned chunk = 0; chunk < 16; ++chunk) {
        const __m128i cells = _mm_loadu_si128(reinterpret_cast<const __m128i*>(page + 16 * chunk));
        const auto bits = static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(cells, zero)));
        zeros[chunk / 4] |= bits << (16 * (chunk % 4));
    }
    const unsigned g = step & (0u - step);
    const unsigned period = 256 / g;
    const unsigned stepsPerG = inverse(step / g);
    unsigned best = 256;
    for (unsigned word = 0; word < 4; ++word) {
        for (std::uint64_t bits = zeros[word]; bits != 0; bits &= bits - 1) {
            const unsigned cell = 64 * word + static_cast<unsigned>(std::countr_zero(bits));
            const unsigned d = (cell - pointer) & 0xFF;
            if (d == 0 || d % g != 0) continue;
            const unsigned k = ((d / g) * stepsPerG) & (period - 1);
            if (k < best) best = k;
        }
    }
    return best == 256 ? 256 : (pointer + best * step) & 0xFF;
}

}  // namespace xbf::native
