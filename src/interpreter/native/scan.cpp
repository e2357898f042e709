// The zero cells of the page as a 256-bit mask, 16 cells to a compare; then
// for each zero, how many steps from the pointer reach it. The orbit of a
// step s holds the cells that differ from the pointer by a multiple of g,
// the largest power of two dividing s; the cell pointer + d (d a multiple of
// g) is reached after (d / g) * (s / g)^-1 steps, counted mod 256 / g. The
// zeros are taken as a mask, rotated so that bit d is the cell pointer + d,
// so that for the common steps, g forward or back, one bit search finds the
// first. Other steps count the steps to each zero of the orbit, or, where it
// holds many, walk along the step to the next one, which is near.
#include "interpreter/native/scan.h"

#include <bit>
#include <emmintrin.h>

namespace xbf::native {

namespace {

// The most zeros of the orbit for which the search counts the steps to each.
constexpr unsigned kFewZeros = 4;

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
    // The zeros by distance from the pointer: bit d of the four words is the
    // cell pointer + d, kept only where d is a multiple of g and not 0.
    const auto shift = static_cast<unsigned>(std::countr_zero(step));
    const unsigned g = 1u << shift;
    // Every g-th bit of a word, from bit 0 (a table: a division here
    // costs more than the search).
    static constexpr std::uint64_t kOrbits[] = {~std::uint64_t{0},     0x5555555555555555, 0x1111111111111111,
                                                0x0101010101010101,    0x0001000100010001, 0x0000000100000001,
                                                1,                     1};
    const std::uint64_t orbit = kOrbits[shift];
    const unsigned words = pointer / 64;
    const unsigned bit = pointer % 64;
    std::uint64_t ahead[4];
    for (unsigned w = 0; w < 4; ++w) {
        const std::uint64_t low = zeros[(w + words) % 4];
        const std::uint64_t high = zeros[(w + words + 1) % 4];
        ahead[w] = bit == 0 ? low : (low >> bit) | (high << (64 - bit));
        ahead[w] &= g > 64 && w % 2 == 1 ? 0 : orbit;
    }
    ahead[0] &= ~std::uint64_t{1};
    const unsigned period = 256 / g;
    // A step of g forward reaches the nearest zero first, one of g back the
    // farthest; only other steps need the count of steps to each zero.
    const unsigned odd = (step >> shift) & (period - 1);
    if (odd == 1) {
        for (unsigned w = 0; w < 4; ++w)
            if (ahead[w] != 0) return (pointer + 64 * w + static_cast<unsigned>(std::countr_zero(ahead[w]))) & 0xFF;
        return 256;
    }
    if (odd == period - 1) {
        for (unsigned w = 4; w-- > 0;)
            if (ahead[w] != 0) return (pointer + 64 * w + 63 - static_cast<unsigned>(std::countl_zero(ahead[w]))) & 0xFF;
        return 256;
    }
    const unsigned stepsPerG = inverse(step >> shift);
    unsigned best = 256;
    unsigned counted = 0;
    for (unsigned w = 0; w < 4; ++w) {
        for (std::uint64_t bits = ahead[w]; bits != 0; bits &= bits - 1) {
            // With many zeros in the orbit one is met soon: walking there
            // costs less than counting the steps to each of them.
            if (++counted > kFewZeros) {
                for (unsigned cell = (pointer + step) & 0xFF;; cell = (cell + step) & 0xFF)
                    if (page[cell] == 0) return cell;
            }
            const unsigned d = 64 * w + static_cast<unsigned>(std::countr_zero(bits));
            const unsigned k = ((d >> shift) * stepsPerG) & (period - 1);
            if (k < best) best = k;
        }
    }
    return best == 256 ? 256 : (pointer + best * step) & 0xFF;
}

}  // namespace xbf::native
