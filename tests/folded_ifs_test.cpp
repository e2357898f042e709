// Ifs inside a folded pass: an inner loop of straight-line code that runs
// at most once folds on both ways, so that the pass never gives itself to
// the fast copy for it; one whose cell may hold more than 1 does where it
// does. What the passes compute, the differential programs check.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "interpreter/native/engine.h"

#if XBF_HAVE_NATIVE
#include "interpreter/native/folding.h"
#include "interpreter/native/loops.h"
#include "interpreter/optimizing/translate.h"
#endif

namespace xbf::test {
namespace {

#if XBF_HAVE_NATIVE
std::optional<native::FoldedLoop> outerFolded(const std::string& text) {
    const threaded::Program program = threaded::translate(text, false);
    for (const native::Loop& loop : native::findLoops(program.code, 9))
        if (loop.stays && loop.first <= 2) return native::foldLoop(program, loop, 12);
    return std::nullopt;
}

TEST(FoldedIfs, FoldOnBothWays) {
    struct Case {
        std::string text;
        bool handsOver;
    };
    const Case cases[] = {
        // Taking 1 from a cell halved seven times: 0 or 1.
        {">(60)<[>+++++++++++++@>=///////[<+>>~<-]<<-]", false},
        // The translator's if, which clears its cell.
        {">(60)<[>+++++++++++++@>=///////[>(5)<<[-]]>[->+<](7)<<<<-]", false},
        {">(60)<[>+++++++++++++@>=///////[>++>~<<@[-]+-]<<-]", false},
        // Halved six times, the cell may hold up to 3: a guard.
        {">(60)<[>+++++++++++++@>=//////[<+>>~<-]<<-]", true},
        // Four ifs whose values on both ways would leave cells in memory:
        // skipped until one runs.
        {">[>>" + std::string(13, '+') + "@>=///////[<<+>>>~<-]<<>>>>>" + std::string(23, '+') + "@>=///////[<<++>>>~<-]<<<<<<>>>>>>>>>" +
             std::string(33, '+') + "@>=///////[<<+++>>>~<-]<<<<<<<<<<>>>>>>>>>>>>>" + std::string(43, '+') +
             "@>=///////[<<++++>>>~<-]<<<<<<<<<<<<<<<-]",
         true},
    };
    for (const Case& c : cases) {
        const std::optional<native::FoldedLoop> folded = outerFolded(c.text);
        ASSERT_TRUE(folded) << c.text;
        EXPECT_EQ(folded->handsOver(), c.handsOver) << c.text;
    }
}
#endif

}  // namespace
}  // namespace xbf::test
