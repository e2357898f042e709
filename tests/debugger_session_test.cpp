// The stepping core against xbf itself: a program run under the debugger,
// straight through or one step at a time, writes the same bytes and leaves
// the same machine as xbf's own engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "debugger/session.h"
#include "differential.h"
#include "in_memory_run.h"
#include "differential_programs.h"
#include "interpreter/run.h"

namespace xbf::test {
namespace {

using debug::DebugSession;
using debug::Ending;
using debug::StopInfo;
using debug::StopReason;

InMemoryRun<RunStatus> runXbf(const std::string& program, const std::string& input, bool warn) {
    return runInMemory(program, input, warn,
                       [](Session& s, Output& o, Input& i) { return runProgram(s, o, i, Engine::Native); });
}

// Runs the program under the debugger, by continue or step by step, and
// compares it with xbf; false when the debugger's run did not end within
// the budget, and so was not compared.
bool expectSameAsXbf(const std::string& program, const std::string& input, bool warn, bool stepwise,
                     std::uint64_t budget) {
    std::string sunk;
    DebugSession session(program, {warn, false, false, false}, [&](std::string_view b) { sunk += b; });
    session.setInput(input);
    if (stepwise) {
        while (session.ending() == Ending::Running && session.stepsTaken() < budget) {
            if (session.step(1).steps != 1) {
                ADD_FAILURE() << "a step did not run: " << escaped(program);
                return false;
            }
        }
    } else {
        session.continueRun(nullptr, budget);
    }
    if (session.ending() == Ending::Running) return false;

    const auto xbf = runXbf(program, input, warn);
    const std::string what = "program \"" + escaped(program) + "\", -w " + std::to_string(warn) +
                             (stepwise ? ", step by step" : ", by continue");
    const bool completed = session.ending() == Ending::Completed;
    EXPECT_EQ(completed, xbf.result == RunStatus::Completed) << what;
    EXPECT_EQ(sunk, xbf.out) << what;
    EXPECT_EQ(session.output(), xbf.out) << what;
    EXPECT_TRUE(session.machine() == xbf.session->machine) << what;
    return true;
}

TEST(DebuggerSession, RunsTheDifferentialProgramsAsXbfDoes) {
    int compared = 0;
    for (const std::string& program : trickyPrograms()) {
        for (const bool warn : {false, true}) {
            for (const bool stepwise : {false, true}) {
                compared += expectSameAsXbf(program, "Az\xff", warn, stepwise, 200'000);
            }
        }
    }
    Random r(20240611);
    for (int i = 0; i < 1500 && !HasFailure(); ++i) {
        const std::string program = randomProgram(r);
        const std::string input = randomInput(r);
        const bool warn = r.chance(30);
        compared += expectSameAsXbf(program, input, warn, i % 2 == 1, 20'000);
    }
    // Most runs must end, or the comparison says little.
    EXPECT_GT(compared, 1000);
}

TEST(DebuggerSession, StepsOnePassOfTheLoopAtATime) {
    // Comments are steps; a taken bracket and a whole literal are one step.
    DebugSession s("a++[-]\"xy\"(12)b", {});
    const std::vector<debug::Position> expected = {2, 3, 4, 5, 6, 5, 6, 7, 11, 15, 16};
    for (const debug::Position p : expected) {
        s.step(1);
        EXPECT_EQ(s.position(), p);
    }
    EXPECT_EQ(s.ending(), Ending::Completed);
    EXPECT_EQ(s.step(1).reason, StopReason::NotRunning);
}

TEST(DebuggerSession, FatalStopKeepsThePositionAndSaysWhy) {
    DebugSession noDigits("+.(x)+", {});
    EXPECT_EQ(noDigits.continueRun().reason, StopReason::Ended);
    EXPECT_EQ(noDigits.ending(), Ending::NoDigits);
    EXPECT_EQ(noDigits.position(), 3);
    DebugSession tooLarge("(" + std::string(4933, '9') + ")", {});
    tooLarge.continueRun();
    EXPECT_EQ(tooLarge.ending(), Ending::ValueTooLarge);
}

TEST(DebuggerSession, WatchSeesACombineAcrossThePageEnd) {
    // "|" at pointer 255 of page 0 writes cell 0 of page 1 and wraps the
    // pointer to cell 0 of page 0.
    DebugSession s("<+|>", {});
    ASSERT_EQ(s.watchCell(256).id, 1);
    const auto stop = s.continueRun();
    ASSERT_EQ(stop.reason, StopReason::Watch);
    ASSERT_EQ(stop.watchHits.size(), 1u);
    EXPECT_EQ(stop.watchHits[0].oldValue, 0);
    EXPECT_EQ(stop.watchHits[0].newValue, 1);
    EXPECT_EQ(s.position(), 4);
    EXPECT_EQ(s.machine().pointer, 0);
}

TEST(DebuggerSession, InterruptAndStepLimitsReturnFromAnEndlessLoop) {
    DebugSession s("+[]", {});
    EXPECT_EQ(s.step(1'000'000).reason, StopReason::StepsDone);
    EXPECT_EQ(s.stepsTaken(), 1'000'000u);
    std::atomic<bool> interrupt{true};
    const auto stop = s.continueRun(&interrupt);
    EXPECT_EQ(stop.reason, StopReason::Interrupted);
    EXPECT_FALSE(interrupt.load());
    EXPECT_EQ(s.ending(), Ending::Running);
}

// Front ends that must stay responsive run a continue, or a run until the
// position leaves a range, as next and finish do, in slices of a bounded number of steps. The slices must stop where one whole
// call stops, also when a slice ends right on a breakpoint.
TEST(DebuggerSession, CallsRunInSlicesStopWhereWholeCallsStop) {
    struct Stop {
        StopReason reason;
        debug::Position position;
        std::uint64_t steps;
        bool operator==(const Stop&) const = default;
    };
    // Each program with the breakpoints set in it; the calls run until the
    // program ends.
    const std::vector<std::pair<std::string, std::vector<debug::Position>>> cases = {
        {"+++[>++[-]<-]>.", {9, 14}},
        {"++[>+<-]x[y]", {5, 9}},
        {"a+b+c[-d]e", {1, 6, 10}},
    };
    const auto stopsOf = [](const std::string& program, const std::vector<debug::Position>& breaks, bool inRange,
                            std::uint64_t slice) {
        DebugSession s(program, {});
        for (const debug::Position p : breaks) s.breakAt(p);
        std::vector<Stop> stops;
        std::uint64_t steps = 0;
        while (s.ending() == Ending::Running) {
            StopInfo info;
            info = inRange ? s.runUntilOutside(1, static_cast<debug::Position>(program.size()), nullptr, slice)
                           : s.continueRun(nullptr, slice);
            steps += info.steps;
            if (info.reason == StopReason::StepsDone && slice != 0 && info.steps == slice) continue;
            stops.push_back({info.reason, s.position(), steps});
            // A stop that ran nothing would repeat for ever.
            if (info.steps == 0) break;
        }
        return stops;
    };
    for (const auto& [program, breaks] : cases) {
        for (const bool inRange : {false, true}) {
            const std::vector<Stop> whole = stopsOf(program, breaks, inRange, 0);
            for (const std::uint64_t slice : {1, 2, 3, 5}) {
                EXPECT_TRUE(stopsOf(program, breaks, inRange, slice) == whole)
                    << program << (inRange ? ", in a range" : ", continue") << ", slices of " << slice;
            }
        }
    }
}

TEST(DebuggerSession, NextAndFinishLeaveTheLoop) {
    // Positions:    123456789012
    DebugSession s("++[>+[-]<-]>", {});
    s.step(2);
    ASSERT_EQ(s.position(), 3);
    EXPECT_EQ(s.next().reason, StopReason::LeftRange);
    EXPECT_EQ(s.position(), 12);
    EXPECT_EQ(s.machine().memory[1], 0);

    DebugSession inner("++[>+[-]<-]>", {});
    inner.step(5);  // inside the outer loop, at the inner "["
    ASSERT_EQ(inner.position(), 6);
    EXPECT_EQ(inner.finish()->reason, StopReason::LeftRange);
    EXPECT_EQ(inner.position(), 12);
    EXPECT_FALSE(DebugSession("+-", {}).finish().has_value());
}

TEST(DebuggerSession, RestartRewindsGivenInputAndClearsTheMachine) {
    std::string sunk;
    DebugSession s(",.,.", {false, true, false, false}, [&](std::string_view b) { sunk += b; });
    s.setInput("ab");
    s.step(2);
    EXPECT_EQ(s.inputRemaining(), "b");
    s.restart();
    s.continueRun();
    EXPECT_EQ(sunk, ",.,.\na,.,.\nab");
    EXPECT_EQ(s.output(), "ab");
    EXPECT_EQ(s.inputRemaining(), "");
}

}  // namespace
}  // namespace xbf::test
