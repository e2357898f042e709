// The cells and the initial state of the shared session.
#include "interpreter/machine.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/platform.h"

namespace xbf {

namespace {

std::uint8_t* reserveCells() {
    std::uint8_t* cells = platform::reserveZeroPages(kCellCount);
    // Throwing here, inside the member initializer, means no constructed object starts with a null
    // block, and its destructor never runs on one.
    if (cells == nullptr) throw std::bad_alloc();
    return cells;
}

}  // namespace

Cells::Cells() : cells_(reserveCells()) {}

// The copy writes all 65,536 bytes, so it touches every page of the new block, zero or not.
Cells::Cells(const Cells& other) : cells_(reserveCells()) { std::memcpy(cells_, other.cells_, kCellCount); }

// Reuses the block already owned, so nothing is allocated and pointers into these cells stay
// valid; memcpy must not be given overlapping ranges, hence the self check.
Cells& Cells::operator=(const Cells& other) noexcept {
    if (this != &other) std::memcpy(cells_, other.cells_, kCellCount);
    return *this;
}

Cells::~Cells() { platform::releaseZeroPages(cells_, kCellCount); }

std::uint8_t& Cells::at(std::size_t index) {
    if (index >= kCellCount) throw std::out_of_range("cell index");
    return cells_[index];
}

// The returned address must replace the old one, as the destructor releases whatever cells_ holds.
void Cells::clear() noexcept { cells_ = platform::zeroPages(cells_, kCellCount); }

bool operator==(const Cells& a, const Cells& b) noexcept { return std::memcmp(a.cells_, b.cells_, kCellCount) == 0; }

// Pointers into the cells taken before this call must be fetched again.
void initMachine(Session& session) {
    session.warnFlag = false;
    session.machine.pointer = 0;
    session.machine.page = 0;
    session.programText.clear();
    session.machine.memory.clear();
}

}  // namespace xbf
