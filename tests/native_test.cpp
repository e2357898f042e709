// What only the native engine has: the fallback to the threaded executor,
// the step budget inside generated code, and programs too large or deep for
// a careless generator. Everything else it shares with the other engines
// is compared by the differential test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "differential.h"
#include "interpreter/native/engine.h"

#if XBF_HAVE_NATIVE
#include "interpreter/native/executable_memory.h"
#endif

namespace xbf::test {
namespace {

struct Ran {
    std::unique_ptr<Session> session = std::make_unique<Session>();
    std::string out;
    native::Outcome outcome;
};

Ran runNativeOn(const std::string& program, const std::string& input, bool warn, std::uint64_t budget) {
    Ran ran;
    initMachine(*ran.session);
    ran.session->programText = program;
    ran.session->warnFlag = warn;
    Output out = Output::toMemory();
    Input in = Input::fromBytes(input);
    ran.outcome = native::runWithPasses(*ran.session, out, in, RunLimits{budget}, opt::Passes{});
    ran.out = out.captured();
    return ran;
}

#if XBF_HAVE_NATIVE
// Refuses executable memory while it lives.
struct Refusal {
    Refusal() { native::refuseExecutableMemoryForTesting(true); }
    ~Refusal() { native::refuseExecutableMemoryForTesting(false); }
    Refusal(const Refusal&) = delete;
    Refusal& operator=(const Refusal&) = delete;
};

TEST(NativeEngine, RefusedExecutableMemoryRunsTheThreadedEngineInstead) {
    const std::vector<std::string> programs = {
        "++++++++[>++++++++<-]>+.", ",[.,+]", "(1x2)>(258)<<.>.>.", "+.(x)+.", "(255)<$<+|>.", "+[>]"};
    for (const std::string& program : programs) {
        Ran refused;
        {
            const Refusal refusal;
            refused = runNativeOn(program, "ab", true, 0);
        }
        EXPECT_FALSE(refused.outcome.ranNative) << program;
        const Ran allowed = runNativeOn(program, "ab", true, 0);
        EXPECT_TRUE(allowed.outcome.ranNative) << program;
        EXPECT_EQ(refused.outcome.status, allowed.outcome.status) << program;
        EXPECT_EQ(refused.out, allowed.out) << program;
        EXPECT_TRUE(refused.session->machine == allowed.session->machine) << program;
    }
}
#endif

// Programs that never end: the budget stops them inside the generated code,
// at loops, at jumps back to position 2 and in scans of a page without zero.
TEST(NativeEngine, EndlessProgramsStopAtTheBudget) {
    const std::string fullPage = "\"" + std::string(256, 'a') + "\"";
    const std::vector<std::string> programs = {
        "+[]", "+]", "+[>+]", "+[--]", "+[-->+<]", fullPage + "[>]", fullPage + "[<<]", fullPage + "+[>[>]<]"};
    for (const std::string& program : programs) {
        const Ran ran = runNativeOn(program, "", false, 10'000);
        EXPECT_EQ(ran.outcome.status, RunStatus::BudgetExhausted) << escaped(program);
        EXPECT_EQ(ran.outcome.ranNative, native::available()) << escaped(program);
    }
}

// No recursion and no quadratic step in the generator: a million nested
// loops and a long run of ops both become native code.
TEST(NativeEngine, DeepAndLongProgramsRunNatively) {
    const std::size_t n = 1'000'000;
    const std::vector<std::string> programs = {
        "+" + std::string(n, '[') + "-" + std::string(n, ']') + "+.",
        std::string(n, '.') + "+.",
        "+" + std::string(n / 2, '[') + ">" + std::string(n / 2, ']'),
    };
    for (const std::string& program : programs) {
        const Ran ran = runNativeOn(program, "", false, 0);
        EXPECT_EQ(ran.outcome.status, RunStatus::Completed);
        EXPECT_EQ(ran.outcome.ranNative, native::available());
        Trial trial;
        trial.program = program;
        trial.budget = 100'000'000;
        EXPECT_EQ(compareEngines(trial).mismatch, "");
    }
}

}  // namespace
}  // namespace xbf::test
