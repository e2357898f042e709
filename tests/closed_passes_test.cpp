// The later passes of a folded loop at once: on small generated loops,
// where the closed form exists it must leave every cell as the passes run
// one by one do, for every counter, cells that take others' values settled
// by the last passes and cells that add or xor in another's; where a cell
// depends on itself and two others, or on an accumulator, or the counter
// steps evenly there must be none. The generated code of the same
// loops is compared with the reference for every counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "differential.h"
#include "differential_programs.h"
#include "interpreter/native/engine.h"

#if XBF_HAVE_NATIVE
#include "interpreter/native/codegen.h"
#include "interpreter/native/folding.h"
#include "interpreter/native/loops.h"
#include "interpreter/optimizing/translate.h"
#endif

namespace xbf::test {
namespace {

// A counted loop at cell 1 over lanes at cells 3, 5, 7 and 9, the cell
// before each holding what is xored into it. Each lane changes by runs of
// + - * / ~ and xors of constants; where cross, one lane also takes another
// in, by a combine or by adding it, so that it depends on two. The counter
// steps by step.
struct LoopShape {
    std::string body;
    bool cross = false;
};

LoopShape randomLoop(Random& r, std::uint8_t step) {
    LoopShape shape;
    std::string& s = shape.body;
    int at = 1;
    auto moveTo = [&](int cell) {
        s += cell > at ? std::string(static_cast<std::size_t>(cell - at), '>') : std::string(static_cast<std::size_t>(at - cell), '<');
        at = cell;
    };
    s += '[';
    const std::uint32_t pieces = 1 + r.below(6);
    for (std::uint32_t i = 0; i < pieces; ++i) {
        const int lane = 3 + 2 * static_cast<int>(r.below(4));
        if (r.chance(30)) {
            moveTo(lane - 1);
            s += "[-]" + std::string(1 + r.below(255), '+') + '^';
            at = lane;
        } else if (r.chance(10)) {
            const int from = 3 + 2 * static_cast<int>(r.below(4));
            moveTo(from);
            s += '@';
            moveTo(lane - 1);
            s += "=^";
            at = lane;
            shape.cross = shape.cross || from != lane;
        } else if (r.chance(12)) {
            const int from = 3 + 2 * static_cast<int>(r.below(4));
            moveTo(from);
            s += '@';
            moveTo(lane - 1);
            s += "=[->+<]";
            shape.cross = shape.cross || from != lane;
        } else if (r.chance(15)) {
            // A lane that takes another's value, changed: settled, not closed,
            // where it does not take its own.
            const int from = 3 + 2 * static_cast<int>(r.below(4));
            moveTo(from);
            s += '@';
            moveTo(lane);
            s += '=';
            s += std::string(1 + r.below(4), r.pick("+*~"));
            shape.cross = shape.cross || from != lane;
        } else {
            moveTo(lane);
            const std::uint32_t ops = 1 + r.below(6);
            for (std::uint32_t k = 0; k < ops; ++k) {
                const char op = r.pick("++--*/~");
                s += (op == '+' || op == '-') ? std::string(1 + r.below(9), op) : std::string(1, op);
            }
        }
    }
    moveTo(1);
    s += step < 128 ? std::string(step, '+') : std::string(256u - step, '-');
    s += ']';
    return shape;
}

// The loop with its counter and lanes set first.
std::string withStarts(const std::string& body, std::uint8_t count, std::uint8_t seed) {
    std::string s = ">";
    s += std::string(count, '+');
    for (int cell = 2; cell <= 9; ++cell) s += '>' + std::string(static_cast<std::uint8_t>(seed * (cell + 3) + cell), '+');
    return s + std::string(8, '<') + body + ">>.";
}

const std::vector<std::uint8_t> kSteps = {255, 1, 3, 253, 5, 127, 2, 254};

#if XBF_HAVE_NATIVE
TEST(ClosedPasses, AgreeWithThePassesOneByOne) {
    Random r(77);
    int closed = 0;
    int settled = 0;
    int accumulated = 0;
    for (int trial = 0; trial < 300 && !::testing::Test::HasFailure(); ++trial) {
        const std::uint8_t step = kSteps[r.below(static_cast<std::uint32_t>(kSteps.size()))];
        const LoopShape shape = randomLoop(r, step);
        const threaded::Program program = threaded::translate(">" + shape.body, false);
        std::optional<native::FoldedLoop> folded;
        for (const native::Loop& loop : native::findLoops(program.code, 9))
            if (loop.stays && !folded) folded = native::foldLoop(program, loop, 12);
        if (!folded || !folded->closed) continue;
        ++closed;
        if (folded->closed->settle > 0) ++settled;
        if (std::any_of(folded->closed->cells.begin(), folded->closed->cells.end(),
                        [](const native::ClosedCell& cell) { return cell.accumulates(); }))
            ++accumulated;
        EXPECT_EQ(step % 2, 1) << shape.body;
        const native::ClosedPasses& c = *folded->closed;
        for (unsigned count = 0; count < 256; ++count) {
            std::map<int, std::uint8_t> cells{{native::Loop::kFirstCell, static_cast<std::uint8_t>(r.below(256))}};
            for (int at = -2; at <= 10; ++at) cells[at] = static_cast<std::uint8_t>(r.below(256));
            cells[c.counter] = static_cast<std::uint8_t>(count);
            if (!native::onePass(folded->first, cells)) continue;
            const std::uint8_t left = c.passesLeft(cells.at(c.counter));
            std::map<int, std::uint8_t> expected = cells;
            // All at once but the passes that settle the cells taking others'
            // values, then those one by one; fewer left than those, all so.
            if (left > c.settle) {
                for (const native::ClosedCell& cell : c.cells)
                    expected[cell.cell] = cell.after(cells[cell.cell], static_cast<std::uint8_t>(left - c.settle), cells[cell.from]);
                expected[c.counter] = c.settleCount;
                for (unsigned n = 0; n < c.settle; ++n) native::onePass(folded->first, expected);
            } else {
                while (native::onePass(folded->first, expected)) {
                }
            }
            EXPECT_EQ(expected[c.counter], 0) << shape.body << " from " << count;
            unsigned passes = 1;
            while (native::onePass(folded->first, cells) && passes < 512) ++passes;
            EXPECT_EQ(passes, left) << shape.body << " from " << count;
            EXPECT_EQ(cells, expected) << shape.body << " from " << count;
        }
    }
    EXPECT_GT(closed, 50);
    EXPECT_GT(settled, 10);
    EXPECT_GT(accumulated, 10);
}

// How many passes settle the cells that take others' values, or none where
// they take each other's in a ring.
TEST(ClosedPasses, CellsTakingOthersValuesSettleInTheLastPasses) {
    const struct {
        const char* body;
        int settle;  // -1: no closed form
    } cases[] = {
        {"[>>+@>=+>>=*<<<<<-]", 1},
        {"[>>>@>>>>=<<<<<+@>=<<<-]", 2},
        {"[>>>@>>>>=<<@<<=+>>>>@<<=<<<<<-]", -1},
        // Cell 4 xors in cell 3's end, a function of cell 3's start alone;
        // cell 5 adds in cell 3's, by way of cell 4 and the first cell.
        {"[>>+^<<<-]", 0},
        {"[>>+@>=[->+<]<<<-]", 1},
        // Cell 5 takes its own start with cells 3 and 4; xors in cell 4,
        // which xors in cell 3.
        {"[>>+^^<<<<-]", -1},
        {"[>>>^<<+^<<<-]", -1},
    };
    for (const auto& c : cases) {
        const threaded::Program program = threaded::translate(std::string(">") + c.body, false);
        std::optional<native::FoldedLoop> folded;
        for (const native::Loop& loop : native::findLoops(program.code, 9))
            if (loop.stays && !folded) folded = native::foldLoop(program, loop, 12);
        ASSERT_TRUE(folded) << c.body;
        EXPECT_EQ(folded->closed ? folded->closed->settle : -1, c.settle) << c.body;
    }
}
#endif

TEST(ClosedPasses, GeneratedCodeAgreesForEveryCounter) {
    if (!native::available()) GTEST_SKIP() << "this build has no native code generator";
    Random r(91);
    std::vector<std::string> bodies;
    for (const std::uint8_t step : {std::uint8_t{255}, std::uint8_t{3}, std::uint8_t{1}}) {
        for (int shapes = 0; shapes < 2; ++shapes) bodies.push_back(randomLoop(r, step).body);
    }
    // Cells taking others' values: settled by one pass (cells 4 and 6 take
    // cell 3's), by two (cell 8 takes cell 4's start, cell 4 then cell
    // 3's), and a ring of them (cells 4 and 6 through cell 8), which never
    // settles.
    // Accumulators: of a cell that steps, by a combine and by a sum; of one
    // that doubles and steps, which takes tables; of the counter.
    for (const char* body : {"[>>+@>=+>>=*<<<<<-]", "[>>>@>>>>=<<<<<+@>=<<<-]", "[>>>@>>>>=<<@<<=+>>>>@<<=<<<<<-]",
                             "[>>+^<<<-]", "[>>+@>=[->+<]<<<-]", "[>>*+^<<<-]", "[@>>=^<<<-]"}) {
        bodies.emplace_back(body);
    }
    for (const std::string& body : bodies) {
        for (unsigned count = 0; count < 256 && !::testing::Test::HasFailure(); ++count) {
            Trial trial;
            trial.program = withStarts(body, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count * 7));
            trial.budget = 1'000'000;
            const Verdict verdict = compareEngines(trial);
            EXPECT_TRUE(verdict.compared) << escaped(trial.program);
            EXPECT_EQ(verdict.mismatch, "") << escaped(trial.program);
        }
    }
}

#if XBF_HAVE_NATIVE
// A closed form takes up to 32 tables of 256 bytes a cell. A loop around a
// hundred loops that each close made 1.7 MB of code, slower to make than the
// threaded engine took for the whole run: past a bound, loops fold without
// tables, and the run still agrees with the reference.
TEST(ClosedPasses, TablesOfOneCodeAreBounded) {
    std::string text = "++[>";
    for (int i = 0; i < 100; ++i) {
        text += ">(3)<[>>(11)<[>" + std::string(1 + i % 7, '+') + "*>" + std::string(1 + i % 5, '-') + "~<<-]<<-]<";
    }
    text += "<-]>>>.>.";
    const threaded::Program program = threaded::translate(text, false);
    const std::optional<native::Code> code = native::generate(program, 0, nullptr, {}, {});
    ASSERT_TRUE(code);
    EXPECT_LT(code->size(), std::size_t{512} << 10);
    const Verdict verdict = compareEngines({text, "", false, 10'000'000});
    EXPECT_TRUE(verdict.compared);
    EXPECT_EQ(verdict.mismatch, "");
}
#endif

}  // namespace
}  // namespace xbf::test
