// The switch search over the argument list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/options.h"

namespace xbf {
namespace {

// Runs findOptions over a table of argument lists and compares the four flags it returns with the
// expected ones, row by row.
TEST(Options, SwitchesAreWholeArgumentsOfAnyCase) {
    struct Row {
        std::vector<std::string> arguments;
        bool warn, echo, dump, hexadecimal;
    };
    // Near misses such as "-sd" or "-s " must set nothing, as only a whole argument counts. The
    // row starting with "-d" expects dump, so argument 0 is searched too. The last row has bytes
    // above 0x7f, which are negative where char is signed.
    const std::vector<Row> rows{
        {{"xbf"}, false, false, false, false},
        {{"xbf", "p", "-w", "-s", "-d", "-h"}, true, true, true, true},
        {{"xbf", "p", "-W", "-S", "-D", "-H"}, true, true, true, true},
        {{"xbf", "p", "-sd", "--s", "-s ", " -d", "s", "-", "-x"}, false, false, false, false},
        {{"-d", "-s"}, false, true, true, false},
        {{"xbf", "p", "-h", "-h"}, false, false, false, true},
        {{"xbf", "p", "-\xe4", "\xff"}, false, false, false, false},
    };
    for (const Row& row : rows) {
        const Options o = findOptions(row.arguments);
        EXPECT_EQ(o.warn, row.warn);
        EXPECT_EQ(o.echo, row.echo);
        EXPECT_EQ(o.dump, row.dump);
        EXPECT_EQ(o.hexadecimal, row.hexadecimal);
    }
}

}  // namespace
}  // namespace xbf
