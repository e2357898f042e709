// What the end-to-end tests share: the binaries every case runs against, the
// fatal stop's message, the dumps that cases expect and scripts of lines.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "frontend/dump.h"

namespace xbf::test {

struct EngineBinary {
    std::string name;
    std::string binary;
};

// Every engine binary of this build, or the one binary that XBF_TEST_BINARY
// names (the Windows build under Wine, say).
inline const std::vector<EngineBinary>& engines() {
    static const std::vector<EngineBinary> all = [] {
        const char* binary = std::getenv("XBF_TEST_BINARY");
        if (binary != nullptr && *binary != '\0') return std::vector<EngineBinary>{{"target", binary}};
        return std::vector<EngineBinary>{
            {"xbf", XBF_BINARY}, {"threaded", XBF_THREADED_BINARY}, {"reference", XBF_REFERENCE_BINARY}};
    }();
    return all;
}

// Lines as a script file holds them, each ended by a line break.
inline std::string scriptOf(const std::vector<std::string>& lines) {
    std::string script;
    for (const std::string& line : lines) script += line + "\n";
    return script;
}

// A program writing 255 * 255 * 4 = 260,100 bytes, several output blocks.
inline const std::string kManyBytes = "-[>-[>++++[.-]<-]<-]";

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
