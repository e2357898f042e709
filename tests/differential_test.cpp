// The reference engine is the oracle: generated programs and a table of
// tricky ones must leave the same output, status and machine on the
// threaded engine, with every pass on and with each pass off, and on the
// native engine also with each idea of its generator off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "differential.h"
#include "differential_programs.h"

namespace xbf::test {
namespace {

struct Variant {
    const char* name;
    threaded::Passes passes;
    native::Ideas ideas = {};
};

std::vector<Variant> variants() {
    auto without = [](const char* name, bool threaded::Passes::*pass) {
        Variant v{name, {}};
        v.passes.*pass = false;
        return v;
    };
    // The loop solver runs out within the first few loops.
    auto tinySolverBudget = [] {
        Variant v{"with a solver budget of 30 units", {}};
        v.passes.solverUnits = 30;
        return v;
    };
    // Every text runs directly first, handing over early, late or never.
    auto direct = [](const char* name, std::uint64_t workPerByte) {
        Variant v{name, {}};
        v.passes.translateAtOnce = 0;
        v.passes.directWorkPerByte = workPerByte;
        return v;
    };
    auto directThenWarmUp = [] {
        Variant v{"run directly, each loop translated at once and its code made after a warm-up of 60 ops", {}};
        v.passes.translateAtOnce = 0;
        v.passes.directWorkPerByte = 0;
        v.ideas.warmUp = 60;
        return v;
    };
    auto withoutIdea = [](const char* name, bool native::Ideas::*idea) {
        Variant v{name, {}};
        v.ideas.*idea = false;
        return v;
    };
    auto fewRegisters = [] {
        Variant v{"native code with folded passes on two registers", {}};
        v.ideas.foldingRegisters = 2;
        return v;
    };
    // The threaded engine runs first and the code takes over at a jump
    // backwards: the first one, one of the first few, or where users' runs
    // hand over.
    auto warmUp = [](const char* name, std::uint64_t work) {
        Variant v{name, {}};
        v.ideas.warmUp = work;
        return v;
    };
    auto wholeAfterWarmUp = [] {
        Variant v{"native code for the whole program after a warm-up of 60 ops", {}};
        v.ideas.warmUp = 60;
        v.ideas.regions = false;
        return v;
    };
    auto generalCopiesAtOnce = [] {
        Variant v{"native code with its general copies at once, after a warm-up of 60 ops", {}};
        v.ideas.warmUp = 60;
        v.ideas.laterGeneralCopies = false;
        return v;
    };
    // Quick code from the first warm loop on, handing over to code with
    // every idea soon or late.
    auto quick = [](const char* name, std::uint64_t after, std::uint64_t work) {
        Variant v{name, {}};
        v.ideas.warmUp = work;
        v.ideas.quickAfter = after;
        v.ideas.quickWarmLoops = 1;
        return v;
    };
    auto ordered = [](const char* name, native::StepOrder order, unsigned registers) {
        Variant v{name, {}};
        v.ideas.stepOrder = order;
        v.ideas.foldingRegisters = registers;
        return v;
    };
    return {{"all passes", {}},
            without("without merged runs", &threaded::Passes::mergeRuns),
            without("without offset folding", &threaded::Passes::foldOffsets),
            without("without scans", &threaded::Passes::scans),
            without("without closed forms", &threaded::Passes::closedForms),
            without("without ifs", &threaded::Passes::ifs),
            direct("run directly, translated from the first loop", 0),
            direct("run directly, translated once the work outweighs the rest", 1),
            direct("run directly, a loop translated after some work in it", 64),
            direct("run directly to the end", ~std::uint64_t{0} >> 32),
            directThenWarmUp(),
            tinySolverBudget(),
            withoutIdea("native code without fast copies", &native::Ideas::fastCopies),
            withoutIdea("native code without cells in registers", &native::Ideas::homes),
            withoutIdea("native code without hoisted stores", &native::Ideas::hoistedStores),
            withoutIdea("native code without combine chains", &native::Ideas::combineChains),
            withoutIdea("native code without folded passes", &native::Ideas::foldedPasses),
            withoutIdea("native code without tables", &native::Ideas::tables),
            withoutIdea("native code without closed passes", &native::Ideas::closedPasses),
            withoutIdea("native code without walks", &native::Ideas::walks),
            withoutIdea("native code without guessed pointers and pages", &native::Ideas::guesses),
            withoutIdea("native code without cells held for combines", &native::Ideas::heldCells),
            withoutIdea("native code with every load by = stored", &native::Ideas::skippedStores),
            fewRegisters(),
            ordered("native code with folded steps as written", native::StepOrder::AsWritten, 0),
            ordered("native code with folded steps chain by chain on three registers", native::StepOrder::ByChains, 3),
            {"native code as users run it, after a warm-up", {}, native::usersIdeas()},
            warmUp("native code from the first jump backwards", 1),
            warmUp("native code after a warm-up of 7 ops", 7),
            warmUp("native code after a warm-up of 60 ops", 60),
            warmUp("native code after a warm-up of 900 ops", 900),
            wholeAfterWarmUp(),
            generalCopiesAtOnce(),
            quick("quick code after a warm-up of 1 op, hot after 40", 1, 40),
            quick("quick code after a warm-up of 5 ops, hot after 2000", 5, 2000)};
}

void expectSame(const Trial& trial, int& compared) {
    bool counted = false;
    for (const Variant& variant : variants()) {
        const Verdict verdict = compareEngines(trial, variant.passes, variant.ideas);
        if (!verdict.compared) return;  // the reference did not finish
        if (!counted) ++compared, counted = true;
        EXPECT_EQ(verdict.mismatch, "") << variant.name << ", program \"" << escaped(trial.program) << "\", input \""
                                        << escaped(trial.input) << "\", -w " << trial.warnFlag;
        if (!verdict.mismatch.empty()) return;
    }
}

// XBF_DIFFERENTIAL_SEED and XBF_DIFFERENTIAL_TRIALS run other and more
// programs than CI does, for a longer search by hand.
std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::strtoull(value, nullptr, 10) : fallback;
}

// The trials are dealt out to shards, each a test of its own, so that they
// run side by side and none comes near the time limit of one test, as under
// the sanitizers. Every shard draws the same programs and runs its share.
class GeneratedPrograms : public ::testing::TestWithParam<int> {};
constexpr int kShards = 4;

TEST_P(GeneratedPrograms, Agree) {
    Random r(fromEnvironment("XBF_DIFFERENTIAL_SEED", 20240611));
    int compared = 0;
    int ran = 0;
    const int kTrials = static_cast<int>(fromEnvironment("XBF_DIFFERENTIAL_TRIALS", 4000));
    for (int i = 0; i < kTrials && !HasFailure(); ++i) {
        Trial trial;
        trial.program = randomProgram(r);
        trial.input = randomInput(r);
        trial.warnFlag = r.chance(30);
        trial.budget = 20'000;
        if (i % kShards != GetParam()) continue;
        ++ran;
        expectSame(trial, compared);
    }
    // Most trials must finish, or the comparison says little.
    EXPECT_GT(compared, ran / 2);
}

INSTANTIATE_TEST_SUITE_P(Differential, GeneratedPrograms, ::testing::Range(0, kShards));

TEST(Differential, TrickyProgramsAgree) {
    const std::vector<std::string>& programs = trickyPrograms();
    int compared = 0;
    for (const std::string& program : programs) {
        for (bool warn : {false, true}) {
            Trial trial;
            trial.program = program;
            trial.input = "Az\xff";
            trial.warnFlag = warn;
            trial.budget = 200'000;
            expectSame(trial, compared);
        }
    }
    EXPECT_GT(compared, static_cast<int>(programs.size()));
}

}  // namespace
}  // namespace xbf::test
