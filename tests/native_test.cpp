// What only the native engine has: the fallback to the threaded executor,
// the step budget inside generated code, and programs too large or deep for
// a careless generator. Everything else it shares with the other engines
// is compared by the differential test. In a build without the code
// generator every case is skipped: it would only compare the threaded
// engine with itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "differential.h"
#include "in_memory_run.h"
#include "interpreter/native/engine.h"
#include "interpreter/optimizing/text_index.h"

#if XBF_HAVE_NATIVE
#include "interpreter/native/executable_memory.h"
#endif

namespace xbf::test {
namespace {

using Ran = InMemoryRun<native::Outcome>;

Ran runNativeOn(const std::string& program, const std::string& input, bool warn, std::uint64_t budget) {
    // Translated before it runs, however long, so that the generator sees
    // every program these tests give it.
    opt::Passes passes;
    passes.translateAtOnce = opt::kMaxTranslatableLength;
    return runInMemory(program, input, warn, [&](Session& s, Output& o, Input& i) {
        return native::runWithPasses(s, o, i, RunLimits{budget}, passes);
    });
}

class NativeEngine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!native::available()) GTEST_SKIP() << "this build has no native code generator";
    }
};

#if XBF_HAVE_NATIVE
// Refuses executable memory while it lives.
struct Refusal {
    Refusal() { native::refuseExecutableMemoryForTesting(true); }
    ~Refusal() { native::refuseExecutableMemoryForTesting(false); }
    Refusal(const Refusal&) = delete;
    Refusal& operator=(const Refusal&) = delete;
};
#endif

TEST_F(NativeEngine, RefusedExecutableMemoryRunsTheThreadedEngineInstead) {
#if XBF_HAVE_NATIVE
    const std::vector<std::string> programs = {
        "++++++++[>++++++++<-]>+.", ",[.,+]", "(1x2)>(258)<<.>.>.", "+.(x)+.", "(255)<$<+|>.", "+[>]"};
    for (const std::string& program : programs) {
        Ran refused;
        {
            const Refusal refusal;
            refused = runNativeOn(program, "ab", true, 0);
        }
        EXPECT_FALSE(refused.result.ranNative) << program;
        const Ran allowed = runNativeOn(program, "ab", true, 0);
        EXPECT_TRUE(allowed.result.ranNative) << program;
        EXPECT_EQ(refused.result.status, allowed.result.status) << program;
        EXPECT_EQ(refused.out, allowed.out) << program;
        EXPECT_TRUE(refused.session->machine == allowed.session->machine) << program;
    }
#endif
}

// The fast copy of a loop runs only where none of its cells wraps around the
// page; every shape of loop runs here from pointers at and near both edges,
// so that passes switch between the copies, and must agree with the
// reference.
TEST_F(NativeEngine, LoopsAgreeAtEveryPointer) {
    const std::vector<std::string> bodies = {
        ">+<", "<<+>>", ">.<", "<.>", ">>,<<", "<|>", "|<", ">&<<", "<^>", ">~<*", ">/<<<+>>", "=>+<",
        ">>[-]<<", "<[-]>", ">\"ab\"<<<", "\"abcdefghi\"<<<<<<<<<", "<\"0123456789abcdefghij\"" + std::string(19, '<'),
        "(258)<<<", ">(1x)<<", "<<+>[-]>", ">>>+<<<<<<+>>>", "$", ">[.-]<", "<<|||<", "^^>>&<<<<",
        // Strings stored anew on every pass: once is enough only where
        // nothing reads their cells first or changes them.
        ">.<>\"ab\"<<<", ">\"ab\"<+<<", ">\"ab\"<.<<", "<[-]>>\"ab\"<<<", ">\"ab\"<<<>>>(7)<<<<", ">>\"xy\"<<<<$",
        ">>\"0123456789\"" + std::string(12, '<') + ">>.<<", ">.[-]<", ">[-]+<", ">[-]<<[-]>", ">[-].<",
        // Chains of combines, each into the cell the one before wrote.
        "||<<", "^^^<<<", "<<|&^|&^>", "&&&&&<<<<<",
    };
    const std::vector<std::string> shapes = {
        "+++[B-]",      // the pointer stays
        "+++[B->+<]",   // solved parts around the loop
        "++++[B>]",     // moves one cell a pass
        "++++[B<<]",    // moves left
        "+[B>+>]",      // walks the page, wrapping around
        "+[B[-]>++<]",  // an inner loop: only it is innermost
        "B",            // no loop at all
    };
    // On the last page a combine at pointer 255 reaches nowhere.
    const std::vector<std::pair<int, std::vector<int>>> places = {
        {0, {0, 1, 2, 3, 64, 125, 126, 127, 128, 129, 200, 252, 253, 254, 255}}, {255, {0, 127, 253, 254, 255}}};
    const std::string fill = "\"" + std::string(255, '\x07') + "\"";
    int compared = 0;
    for (const std::string& shape : shapes) {
        for (const std::string& body : bodies) {
            std::string loop = shape;
            loop.replace(loop.find('B'), 1, body);
            for (const auto& [page, pointers] : places) {
                for (int pointer : pointers) {
                    Trial trial;
                    // The page filled with nonzero cells, then the pointer
                    // set to where the loop begins.
                    trial.program = fill + "(" + std::to_string(page) + ")<$" + fill + "(" + std::to_string(pointer) +
                                    ")<\\" + loop;
                    trial.input = "xyz";
                    trial.warnFlag = true;
                    trial.budget = 200'000;
                    const Verdict verdict = compareEngines(trial);
                    if (verdict.compared) ++compared;
                    EXPECT_EQ(verdict.mismatch, "") << escaped(loop) << " on page " << page << " from pointer " << pointer;
                }
            }
        }
    }
    EXPECT_GT(compared, 1000);
}

// Programs on which the generator once went wrong.
TEST_F(NativeEngine, ProgramsThatOnceFailedAgree) {
    const std::vector<std::string> programs = {
        // A loop of one op, which the fast copy entered past its test.
        "(2)<[-]]", "(2)>(3)<[--]]",
        // A chain of combines longer than the page: its test for the page's
        // end overflowed (found by the fuzz target).
        "&~" + std::string(257, '&'),
        // A string of 256 bytes fills the whole page: the fast copy may not
        // store it as one block (it ran into the next page).
        "+\"(65638z3)/\xbe]>]$~[^[--->+<]\\-----<&][+<<}@[--"
        ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>"
        "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<"
        "<<<<<<<<<<<<<<<<<<]^]\\>>>>>>\"$]",
    };
    for (const std::string& program : programs) {
        Trial trial;
        trial.program = program;
        trial.input = "a.";
        trial.budget = 20'000;
        EXPECT_EQ(compareEngines(trial).mismatch, "") << escaped(program);
    }
}

// A stream that throws (here its failure handler) unwinds through no
// generated code: the code returns first, and the exception goes on from
// the C++ that called it.
TEST_F(NativeEngine, ExceptionsFromTheStreamsLeaveTheRun) {
    struct StreamFailure {};
    const int readOnly = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(readOnly, 0);
    struct Case {
        std::string program;
        bool warn;
        bool unbuffered;
    };
    // A byte written, a warning written, and the flush before a read.
    const std::vector<Case> cases = {{"+.", false, true}, {"(1a)", true, true}, {"+.,", false, false}};
    for (const Case& c : cases) {
        Session session;
        initMachine(session);
        session.programText = c.program;
        session.warnFlag = c.warn;
        Output out = Output::toDescriptor(readOnly, c.unbuffered, [](int) { throw StreamFailure{}; });
        Input in = Input::fromDescriptor(readOnly, &out);
        EXPECT_THROW(native::runWithPasses(session, out, in, RunLimits{}, opt::Passes{}), StreamFailure) << c.program;
    }
    ::close(readOnly);
}

// Programs that never end: the budget stops them inside the generated code,
// at loops, at jumps back to position 2 and in scans of a page without zero.
TEST_F(NativeEngine, EndlessProgramsStopAtTheBudget) {
    const std::string fullPage = "\"" + std::string(256, 'a') + "\"";
    const std::vector<std::string> programs = {
        "+[]", "+]", "+[>+]", "+[--]", "+[-->+<]", fullPage + "[>]", fullPage + "[<<]", fullPage + "+[>[>]<]"};
    for (const std::string& program : programs) {
        const Ran ran = runNativeOn(program, "", false, 10'000);
        EXPECT_EQ(ran.result.status, RunStatus::BudgetExhausted) << escaped(program);
        EXPECT_TRUE(ran.result.ranNative) << escaped(program);
    }
}

// No recursion and no quadratic step in the generator: a million nested
// loops and a long run of ops both become native code.
TEST_F(NativeEngine, DeepAndLongProgramsRunNatively) {
    const std::size_t n = 1'000'000;
    const std::vector<std::string> programs = {
        "+" + std::string(n, '[') + "-" + std::string(n, ']') + "+.",
        std::string(n, '.') + "+.",
        "+" + std::string(n / 2, '[') + ">" + std::string(n / 2, ']'),
    };
    for (const std::string& program : programs) {
        const Ran ran = runNativeOn(program, "", false, 0);
        EXPECT_EQ(ran.result.status, RunStatus::Completed);
        EXPECT_TRUE(ran.result.ranNative);
        Trial trial;
        trial.program = program;
        trial.budget = 100'000'000;
        EXPECT_EQ(compareEngines(trial).mismatch, "");
    }
}

}  // namespace
}  // namespace xbf::test
