// Folded passes. Ifs: an inner loop of straight-line code that runs at
// most once folds on both ways, so that the pass never gives itself to the
// fast copy for it; one whose cell may hold more than 1 does where it does.
// Lively passes: the passes but the last leave out what only cells that
// the next pass sets before reading need, and agree with the reference for
// every count. What other passes compute, the differential programs check.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "differential.h"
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
    const std::string fourIfs = ">[>>" + std::string(13, '+') + "@>=///////[<<+>>>~<-]<<>>>>>" + std::string(23, '+') +
                                "@>=///////[<<++>>>~<-]<<<<<<>>>>>>>>>" + std::string(33, '+') +
                                "@>=///////[<<+++>>>~<-]<<<<<<<<<<>>>>>>>>>>>>>" + std::string(43, '+') +
                                "@>=///////[<<++++>>>~<-]<<<<<<<<<<<<<<<";
    const Case cases[] = {
        // Taking 1 from a cell halved seven times: 0 or 1.
        {">(60)<[>+++++++++++++@>=///////[<+>>~<-]<<-]", false},
        // The translator's if, which clears its cell.
        {">(60)<[>+++++++++++++@>=///////[>(5)<<[-]]>[->+<](7)<<<<-]", false},
        {">(60)<[>+++++++++++++@>=///////[>++>~<<@[-]+-]<<-]", false},
        // Halved six times, the cell may hold up to 3: a guard.
        {">(60)<[>+++++++++++++@>=//////[<+>>~<-]<<-]", true},
        // Four ifs whose values on both ways would leave cells in memory:
        // skipped until one runs, where the counter steps by 2; by 1, the
        // later passes run at once, as the ifs only count and flip.
        {fourIfs + "--]", true},
        {fourIfs + "-]", false},
    };
    for (const Case& c : cases) {
        const std::optional<native::FoldedLoop> folded = outerFolded(c.text);
        ASSERT_TRUE(folded) << c.text;
        EXPECT_EQ(folded->handsOver(), c.handsOver) << c.text;
    }
}

// A value of one byte alone becomes a lookup only where that leaves out
// enough steps: not where the steps before it make values that other steps
// read anyway, as an if's test, which its sum and its flip both take.
TEST(FoldedTables, OnlyWhereTheyLeaveOutSteps) {
    const struct {
        const char* text;
        std::size_t tables;
    } cases[] = {
        {">(60)<[>+++++++++++++@>=///////[<+>>~<-]<<-]", 0},
        {">(60)<[>*+~/*~/+*~>+<<-]", 1},
    };
    for (const auto& c : cases) {
        const std::optional<native::FoldedLoop> folded = outerFolded(c.text);
        ASSERT_TRUE(folded) << c.text;
        EXPECT_EQ(folded->first.tables.size(), c.tables) << c.text;
    }
}

TEST(LivelyPasses, LeaveOutWhatOnlyTheLastPassNeeds) {
    struct Case {
        std::string body;
        bool lively;
    };
    const Case cases[] = {
        // Cell 2 takes in the count and counts, which no closed form makes;
        // the page's first cell and cell 3, a chain made from cell 2, are
        // set before they are read on every pass.
        {"[^+@>=**~/~**/~*<<-]", true},
        // The same chain into cell 4 through a combine, which reads cell
        // 4's start: too little to leave out.
        {"[^+@>=**~/~**/~*^<<<-]", false},
        // A pass that may hand over to the fast copy keeps every store.
        {"[^+@>=**~/~**/~*<[>>~<<-]<-]", false},
    };
    for (const Case& c : cases) {
        const std::optional<native::FoldedLoop> folded = outerFolded(">" + c.body);
        ASSERT_TRUE(folded) << c.body;
        EXPECT_EQ(folded->lively.has_value(), c.lively) << c.body;
        for (unsigned count = 0; count < 256 && !::testing::Test::HasFailure(); count += 17) {
            Trial trial;
            trial.program = ">";
            trial.program.append(count, '+');
            trial.program += ">+++>+++++>+++++++<<<";
            trial.program += c.body;
            trial.program += ">.>.>.>.<<<<<=.";
            trial.budget = 1'000'000;
            const Verdict verdict = compareEngines(trial);
            EXPECT_TRUE(verdict.compared) << escaped(trial.program);
            EXPECT_EQ(verdict.mismatch, "") << escaped(trial.program);
        }
    }
}
#endif

}  // namespace
}  // namespace xbf::test
