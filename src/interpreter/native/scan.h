// The long part of a search for a zero cell along a step, for the native
// code: once a few steps have found none, one look at the whole page finds
// the first zero of the step's orbit.
#pragma once

#include <cstdint>

namespace xbf::native {

// The first cell of the orbit pointer + step, pointer + 2 step, ... (mod
// 256) of page that holds 0, or 256 when the orbit holds no zero. step is
// 1 to 255, and the cell at pointer is not 0.
unsigned findZeroAlong(const std::uint8_t* page, unsigned pointer, unsigned step) noexcept;

}  // namespace xbf::native
