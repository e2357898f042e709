// The state every engine works on: 256 pages of 256 byte cells, the two 8-bit
// registers, the loaded program and the warning flag.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace xbf {

inline constexpr std::size_t kPageSize = 256;
inline constexpr std::size_t kPageCount = 256;
inline constexpr std::size_t kCellCount = kPageSize * kPageCount;

struct Machine {
    // One flat array: page p + 1 follows page p, which is what lets the
    // bitwise combines reach cell 0 of the next page from cell 255.
    std::array<std::uint8_t, kCellCount> memory{};
    std::uint8_t pointer = 0;
    std::uint8_t page = 0;

    std::size_t currentIndex() const { return std::size_t{page} * kPageSize + pointer; }
    std::uint8_t& currentCell() { return memory[currentIndex()]; }
    std::uint8_t& firstCellOfPage() { return memory[std::size_t{page} * kPageSize]; }

    bool operator==(const Machine&) const = default;
};

// The program's bytes; positions count from 1. The loader guarantees that it
// holds no zero byte.
using ProgramText = std::string;

// Everything a run shares: kept in one value so that tests can run many
// machines side by side in one process.
struct Session {
    Machine machine;
    ProgramText programText;
    bool warnFlag = false;
};

// Brings a session back to its initial state: no warnings, registers and
// every cell zero, no program.
void initMachine(Session& session);

}  // namespace xbf
