// The state every engine works on: 256 pages of 256 byte cells, the two 8-bit
// registers, the loaded program and the warning flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace xbf {

inline constexpr std::size_t kPageSize = 256;
inline constexpr std::size_t kPageCount = 256;
inline constexpr std::size_t kCellCount = kPageSize * kPageCount;

// The 65,536 cells, one flat array: page p + 1 follows page p, which is
// what lets the bitwise combines reach cell 0 of the next page from cell
// 255. A value with the interface of a std::array (copies are deep, ==
// compares every cell), but its pages come from the system as zero pages
// mapped on first touch: a short program pays for the few pages it visits,
// not for clearing all sixteen. Building or copying one throws
// std::bad_alloc when the system has no memory left.
class Cells {
public:
    Cells();
    Cells(const Cells& other);
    Cells& operator=(const Cells& other) noexcept;
    ~Cells();

    static constexpr std::size_t size() { return kCellCount; }
    std::uint8_t* data() { return cells_; }
    const std::uint8_t* data() const { return cells_; }
    std::uint8_t& operator[](std::size_t index) { return cells_[index]; }
    const std::uint8_t& operator[](std::size_t index) const { return cells_[index]; }
    // Throws std::out_of_range past the last cell.
    std::uint8_t& at(std::size_t index);
    std::uint8_t* begin() { return cells_; }
    std::uint8_t* end() { return cells_ + kCellCount; }
    const std::uint8_t* begin() const { return cells_; }
    const std::uint8_t* end() const { return cells_ + kCellCount; }

    // Every cell zero again, its pages given back where the host can: the
    // address of the cells may change.
    void clear() noexcept;

    friend bool operator==(const Cells& a, const Cells& b) noexcept;

private:
    std::uint8_t* cells_;
};

struct Machine {
    Cells memory;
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
