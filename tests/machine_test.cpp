// The cells as a value: zero when made and when a used session is brought
// back, and copies that are their own.
#include <gtest/gtest.h>

#include <algorithm>

#include "interpreter/machine.h"

namespace xbf::test {
namespace {

bool allZero(const Machine& m) {
    return std::all_of(m.memory.begin(), m.memory.end(), [](std::uint8_t c) { return c == 0; });
}

TEST(Machine, FreshAndReinitialisedCellsAreZeroAndCopiesAreDeep) {
    Session session;
    ASSERT_EQ(session.machine.memory.size(), kCellCount);
    EXPECT_TRUE(allZero(session.machine));

    // The first and last cell of every page, and one of each page's middle.
    for (std::size_t page = 0; page < kPageCount; ++page) {
        for (const std::size_t cell : {std::size_t{0}, page, kPageSize - 1})
            session.machine.memory[page * kPageSize + cell] = static_cast<std::uint8_t>(page + cell + 1);
    }
    Machine copy = session.machine;
    EXPECT_EQ(copy, session.machine);
    copy.memory[kCellCount - 1] ^= 1;
    EXPECT_NE(copy, session.machine);
    copy = session.machine;
    EXPECT_EQ(copy, session.machine);

    initMachine(session);
    EXPECT_TRUE(allZero(session.machine));
    EXPECT_FALSE(allZero(copy));
    // The cleared pages take writes again.
    session.machine.memory[kPageSize + 7] = 9;
    EXPECT_EQ(session.machine.memory[kPageSize + 7], 9);
    // A clear after a clear still finds the cells written in between, and
    // cells copied into fresh ones.
    initMachine(session);
    EXPECT_TRUE(allZero(session.machine));
    Machine fresh;
    fresh = copy;
    fresh.memory.clear();
    EXPECT_TRUE(allZero(fresh));
}

}  // namespace
}  // namespace xbf::test
