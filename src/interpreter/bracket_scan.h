// The reference engine's bracket scans, which every faster way of finding a
// bracket's partner must agree with.
#pragma once

#include <cstdint>

#include "interpreter/machine.h"

namespace xbf {

// The byte at a 1-based position of the text, which the caller has checked.
inline std::uint8_t byteAt(const ProgramText& text, std::int64_t position) {
    return static_cast<std::uint8_t>(text[static_cast<std::size_t>(position - 1)]);
}

// A taken "[" at position: the position of its matching "]" or, without
// one, the last position of the text (the run then ends).
std::int64_t forwardScan(const ProgramText& text, std::int64_t position);

// A taken "]" at position: the position of its matching "[" or, without
// one, position 1 (the run then goes on at position 2).
std::int64_t backwardScan(const ProgramText& text, std::int64_t position);

}  // namespace xbf
