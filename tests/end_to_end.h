// What the end-to-end tests share: the binaries every case runs against, the
// fatal stop's message and the dumps that cases expect.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "frontend/dump.h"

namespace xbf::test {

struct Engine {
    const char* name;
    const char* binary;
};
inline const Engine kEngines[] = {{"xbf", XBF_BINARY}, {"reference", XBF_REFERENCE_BINARY}};

inline const std::string kFatal = "\r\nAbnormal program termination\r\n";

// The dump of a page whose cells are all zero but those listed.
inline std::string dumpOf(int page, int pointer, const std::vector<std::pair<int, int>>& cells = {}, bool hex = false) {
    Machine m;
    m.page = static_cast<std::uint8_t>(page);
    m.pointer = static_cast<std::uint8_t>(pointer);
    for (auto [index, value] : cells) m.memory[page * 256 + index] = static_cast<std::uint8_t>(value);
    return formatMemoryPage(m, hex);
}

}  // namespace xbf::test
