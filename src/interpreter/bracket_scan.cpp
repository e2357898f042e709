// The reference engine's bracket scans: a taken bracket walks the text one
// byte at a time, counting nesting, until it meets its partner or an end.
#include "interpreter/bracket_scan.h"

namespace xbf {

namespace {

using Position = std::int64_t;

}  // namespace

Position forwardScan(const ProgramText& text, Position position) {
    const auto length = static_cast<Position>(text.size());
    Position depth = 0;
    Position last = position;
    for (Position scan = position + 1; scan <= length; ++scan) {
        const std::uint8_t b = byteAt(text, scan);
        if (b == '[') ++depth;
        if (b == ']') {
            if (depth == 0) return scan;
            --depth;
        }
        last = scan;
    }
    return last;
}

Position backwardScan(const ProgramText& text, Position position) {
    Position depth = 0;
    Position last = position;
    for (Position scan = position - 1; scan >= 1; --scan) {
        const std::uint8_t b = byteAt(text, scan);
        if (b == ']') ++depth;
        if (b == '[') {
            if (depth == 0) return scan;
            --depth;
        }
        last = scan;
    }
    return last;
}

}  // namespace xbf
