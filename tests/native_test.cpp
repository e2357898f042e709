// What only the native engine has: the fallback to the threaded engine,
// the step budget inside generated code, and programs too large or deep for
// a careless generator. Everything else it shares with the other engines
// is compared by the differential test. In a build without the code
// generator every case is skipped: it would only compare the threaded
// engine with itself.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "differential.h"
#include "differential_programs.h"
#include "in_memory_run.h"
#include "interpreter/native/engine.h"
#include "interpreter/optimizing/engine.h"
#include "interpreter/optimizing/execute.h"
#include "interpreter/optimizing/text_index.h"

#if XBF_HAVE_NATIVE
#include <xbyak/xbyak.h>

#include "interpreter/native/codegen.h"
#include "interpreter/native/executable_memory.h"
#include "interpreter/native/loops.h"
#include "interpreter/native/scan.h"
#include "platform/platform.h"
#endif

namespace xbf::test {
namespace {

using Ran = InMemoryRun<native::NativeRun>;

Ran runNativeOn(const std::string& program, const std::string& input, bool warn, std::uint64_t budget) {
    // Translated before it runs, however long, so that the generator sees
    // every program these tests give it.
    threaded::Passes passes;
    passes.translateAtOnce = threaded::kMaxTranslatableLength;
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

#if XBF_HAVE_NATIVE
// The regions of a hand-made code: loops one after another, one inside
// another, and jumps that cross from one loop into another, which make
// them one region.
TEST_F(NativeEngine, RegionsAreTheLoopsAroundAnOp) {
    using threaded::instr;
    using threaded::Op;
    const std::vector<threaded::Instr> code = {
        instr(Op::AddAt, 0, 1),                     // 0
        instr(Op::JumpIfZero, 0, 0, 0, 4),          // 1  a loop: 1..3
        instr(Op::ShiftLeft, 1),                    // 2
        instr(Op::JumpIfNonZero, 0, 0, 0, 2),       // 3
        instr(Op::AddAt, 0, 1),                     // 4
        instr(Op::JumpIfZero, 0, 0, 0, 9),          // 5  a loop around another: 5..8
        instr(Op::JumpIfZero, 0, 1, 0, 8),          // 6
        instr(Op::JumpIfNonZero, 0, 1, 0, 7),       // 7
        instr(Op::JumpIfNonZero, 0, 0, 0, 6),       // 8
        instr(Op::SkipIfZero, 0, 0, 0, 12),         // 9  jumps into the loop 11..13
        instr(Op::AddAt, 0, 1),                     // 10
        instr(Op::AddAt, 1, 1),                     // 11
        instr(Op::JumpIfNonZero, 0, 0, 0, 11),      // 12
        instr(Op::Complement, 2),                   // 13
        instr(Op::End)};                            // 14
    const struct {
        std::uint32_t op, first, last;
    } cases[] = {{0, 0, 0}, {2, 1, 3}, {3, 1, 3}, {4, 4, 4}, {6, 5, 8}, {7, 5, 8},
                 {11, 9, 12}, {10, 9, 12}, {13, 13, 13}, {14, 14, 14}};
    for (const auto& c : cases) {
        const native::Region r = native::regionAround(code, c.op);
        EXPECT_EQ(r.first, c.first) << "op " << c.op;
        EXPECT_EQ(r.last, c.last) << "op " << c.op;
    }
}

// Code made for the region a warm-up stopped in runs that region and
// leaves it at the op after its end, where the threaded engine finishes the
// run as it would have alone.
TEST_F(NativeEngine, CodeOfARegionLeavesItAtItsEnd) {
    const std::string text = "+++[>++++[>*~<-]<-]>>.<<++[>>>~<<<-]>>>.";
    Session alone;
    initMachine(alone);
    alone.programText = text;
    std::optional<threaded::Program> program = threaded::translateIfPossible(alone, {});
    ASSERT_TRUE(program);
    Output aloneOut = Output::toMemory();
    Input aloneIn = Input::fromBytes("");
    ASSERT_EQ(threaded::tryExecute(*program, alone.machine, aloneOut, aloneIn), RunStatus::Completed);

    Session s;
    initMachine(s);
    s.programText = text;
    Output out = Output::toMemory();
    Input in = Input::fromBytes("");
    std::optional<threaded::Executor> executor = threaded::Executor::forProgram(*program);
    ASSERT_TRUE(executor);
    const threaded::WarmUp warm = executor->warmUp(s.machine, out, in, 1);
    ASSERT_FALSE(warm.finished);
    const native::Region region = native::regionAround(program->code, warm.resumeAt);
    ASSERT_LT(region.last + 1, program->code.size());
    const std::optional<native::Code> code = native::generate(*program, 0, nullptr, {}, {warm.resumeAt, true});
    ASSERT_TRUE(code);
    const native::RegionRun run = code->runRegion(*program, s.machine, out, in);
    ASSERT_FALSE(run.finished);
    EXPECT_EQ(run.leftAt, region.last + 1);
    EXPECT_EQ(executor->run(s.machine, out, in, 0, run.leftAt), RunStatus::Completed);
    EXPECT_EQ(out.captured(), aloneOut.captured());
    EXPECT_TRUE(s.machine == alone.machine);
}

// Enters generated code with a distinct value in every register that the
// calling convention says a callee keeps, and notes which of them came back
// changed: the code must save and restore what it uses.
class KeptRegisters : Xbyak::CodeGenerator {
public:
    explicit KeptRegisters(native::ExecutableMemory& memory) : CodeGenerator(memory.capacity(), memory.data()) {
        using namespace Xbyak::util;
        const bool microsoft = platform::callingConvention() == platform::CallingConvention::Microsoft;
        kept_ = {rbx, rbp, r12, r13, r14, r15};
        if (microsoft) kept_.insert(kept_.end(), {rsi, rdi});
        const Xbyak::Reg64 entry = microsoft ? rcx : rdi;
        const Xbyak::Reg64 context = microsoft ? rdx : rsi;
        // Aligned at the call, with the shadow space the callee may use.
        const int frame = (microsoft ? 32 : 0) + (kept_.size() % 2 == 0 ? 8 : 0);
        for (const Xbyak::Reg64& r : kept_) push(r);
        sub(rsp, frame);
        mov(rax, entry);
        mov(entry, context);  // the first argument's register either way
        for (std::size_t i = 0; i < kept_.size(); ++i) mov(kept_[i], sentinel(i));
        call(rax);
        // eax, the code's status, stays; r10 and r11 are free in both.
        xor_(r10d, r10d);
        for (std::size_t i = 0; i < kept_.size(); ++i) {
            Xbyak::Label same;
            mov(r11, sentinel(i));
            cmp(kept_[i], r11);
            je(same);
            or_(r10d, 1 << i);
            L(same);
        }
        mov(r11, reinterpret_cast<std::uintptr_t>(&changed));
        mov(dword[r11], r10d);
        add(rsp, frame);
        for (std::size_t i = kept_.size(); i-- > 0;) pop(kept_[i]);
        ret();
    }

    std::size_t size() const { return getSize(); }

    // The registers changed on the last entry, by name.
    std::string names() const {
        std::string names;
        for (std::size_t i = 0; i < kept_.size(); ++i)
            if (changed & (1u << i)) names += std::string(kept_[i].toString()) + " ";
        return names;
    }

    static inline std::uint32_t changed = 0;

private:
    static std::uint64_t sentinel(std::size_t i) { return 0x5a5a'0000'0000'0000u + i * 0x0101'0101u; }
    std::vector<Xbyak::Reg64> kept_;
};
#endif

TEST_F(NativeEngine, RegistersThatCalleesKeepSurviveTheCode) {
#if XBF_HAVE_NATIVE
    auto memory = native::ExecutableMemory::reserve(4096);
    ASSERT_TRUE(memory);
    const KeptRegisters kept(*memory);
    ASSERT_TRUE(memory->makeExecutable(kept.size()));
    // Loops whose cells fill every register the code keeps them in, with
    // the calls for output, input and warnings inside, on a fast copy (from
    // pointer 0) and on the general one (across the page's end), and a
    // string that wraps around the page, stored by a call.
    const std::string loop = "+++[>+>+>+>+>+>+>+>+<<<<<<<<.,(1x)-]";
    const std::vector<std::string> programs = {loop, "(250)<\\" + loop, "(250)<\\\"0123456789abcdef\"."};
    for (const std::string& program : programs) {
        KeptRegisters::changed = ~0u;
        native::enterCodeThroughForTesting(reinterpret_cast<native::EntryCaller>(memory->data()));
        const Ran ran = runNativeOn(program, "abc", true, 0);
        native::enterCodeThroughForTesting(nullptr);
        EXPECT_TRUE(ran.result.ranNative) << escaped(program);
        EXPECT_EQ(kept.names(), "") << escaped(program);
        Trial trial;
        trial.program = program;
        trial.input = "abc";
        trial.warnFlag = true;
        EXPECT_EQ(compareEngines(trial).mismatch, "") << escaped(program);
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
        // Copies by way of the page's first cell, which a register holds
        // across the pass, the output's call and the change of page.
        "@>=<", ">@<=***^", ">>@<<=//^~", "@>=.<", "@>$=<", ">@>=<<=<@>",
        // Runs of shifts, made one shift; eight or more clear the cell.
        ">**<<///>", ">+*********<", "<+++++/////////>",
    };
    const std::vector<std::string> shapes = {
        "+++[B-]",      // the pointer stays
        "+++[B->+<]",   // solved parts around the loop
        "++++[B>]",     // moves one cell a pass
        "++++[B<<]",    // moves left
        "+[B>+>]",      // walks the page, wrapping around
        "+[B[-]>++<]",  // an inner loop: only it is innermost
        "+++[B>+[>+<-]<-]",  // an inner loop that keeps the pointer: one nest
        "+[B>+[>*+<-]<]",  // endless: the budget stops it in the inner loop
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
    // A descriptor that is never open: every write and read fails, on
    // every host.
    const int broken = INT_MAX;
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
        Output out = Output::toDescriptor(broken, c.unbuffered, [](int) { throw StreamFailure{}; });
        Input in = Input::fromDescriptor(broken, &out);
        EXPECT_THROW(native::runWithPasses(session, out, in, RunLimits{}, threaded::Passes{}), StreamFailure) << c.program;
    }
}

// Without a budget a long scan looks at the whole page at once: every step,
// both ways, from cells near the zeros and far from them, with the zeros
// around the page's ends, must stop where the reference stops.
TEST_F(NativeEngine, ScansOfEveryStepAgree) {
    struct Zeros {
        int first;
        int second;  // -1: none
    };
    const std::vector<Zeros> zeros = {{100, 200}, {0, 255}, {37, -1}, {3, 4}};
    const std::vector<int> starts = {1, 99, 100, 254};
    const std::string full = "\"" + std::string(256, '\x07') + "\"";
    int compared = 0;
    for (int step = -127; step <= 128; ++step) {
        if (step == 0) continue;
        const std::string scan = "[" + std::string(static_cast<std::size_t>(std::abs(step)), step > 0 ? '>' : '<') + "]";
        const int g = step & -step;  // the largest power of two dividing it
        for (const Zeros& z : zeros) {
            for (const int start : starts) {
                // An orbit without zero would never end.
                const bool reached = (z.first - start) % g == 0 || (z.second >= 0 && (z.second - start) % g == 0);
                if (!reached) continue;
                Trial trial;
                trial.program = full;
                for (const int cell : {z.first, z.second}) {
                    if (cell >= 0) trial.program += std::string(static_cast<std::size_t>(cell), '>') + "[-]" +
                                                    std::string(static_cast<std::size_t>(cell), '<');
                }
                trial.program += std::string(static_cast<std::size_t>(start), '>') + scan + "+.";
                trial.budget = 1'000'000;
                const Verdict verdict = compareEngines(trial);
                if (verdict.compared) ++compared;
                EXPECT_EQ(verdict.mismatch, "") << escaped(scan) << " from " << start << " to zeros " << z.first
                                                << ", " << z.second;
            }
        }
    }
    EXPECT_GT(compared, 2000);
}

// A scan by one cell, either way, looks at 32 and then 16 cells at a time
// until the page's end is near: from every cell, with zeros on both sides
// of those rows' edges and next to the page's ends, it must stop at the
// first zero as the reference does.
TEST_F(NativeEngine, ScansByOneCellStopAtTheFirstZeroFromEveryCell) {
    const std::vector<std::vector<int>> zeroSets = {{0}, {255}, {16, 17}, {31, 200}, {224, 225}, {239, 240}, {120, 136}};
    const std::string full = "\"" + std::string(256, '\x07') + "\"";
    for (const char* scan : {"[>]", "[<]"}) {
        for (const std::vector<int>& zeros : zeroSets) {
            std::string filled = full;
            for (const int cell : zeros) {
                filled += std::string(static_cast<std::size_t>(cell), '>') + "[-]" + std::string(static_cast<std::size_t>(cell), '<');
            }
            for (int start = 0; start < 256; ++start) {
                Trial trial;
                trial.program = filled + std::string(static_cast<std::size_t>(start), '>') + scan + "+.";
                const Verdict verdict = compareEngines(trial);
                EXPECT_TRUE(verdict.compared);
                EXPECT_EQ(verdict.mismatch, "") << scan << " from " << start << " to zeros at " << zeros.front();
            }
        }
    }
}

#if XBF_HAVE_NATIVE
// The search that a long scan calls, against a walk one step at a time: from
// every cell that is not 0, with every step, on pages with one zero, zeros at
// both ends, zeros nearly everywhere, zeros here and there, and five, one
// more than the search counts the steps to before it walks.
TEST_F(NativeEngine, ZeroSearchesFindTheFirstZeroAlongTheStep) {
    std::vector<std::array<std::uint8_t, 256>> pages(6);
    pages[0].fill(1);
    pages[0][37] = 0;
    pages[1].fill(9);
    pages[1][0] = pages[1][255] = 0;
    pages[2].fill(0);
    pages[2][100] = pages[2][101] = pages[2][228] = 5;
    Random r(7);
    for (std::uint8_t& cell : pages[3]) cell = r.chance(10) ? 0 : 1;
    for (std::uint8_t& cell : pages[4]) cell = r.chance(60) ? 0 : 1;
    pages[5].fill(3);
    for (const int cell : {3, 77, 150, 151, 240}) pages[5][static_cast<std::size_t>(cell)] = 0;
    for (const auto& page : pages) {
        for (unsigned pointer = 0; pointer < 256; ++pointer) {
            if (page[pointer] == 0) continue;
            for (unsigned step = 1; step < 256; ++step) {
                unsigned walked = 256;
                for (unsigned k = 1, cell = pointer; k <= 256 && walked == 256; ++k) {
                    cell = (cell + step) & 0xFF;
                    if (page[cell] == 0) walked = cell;
                }
                ASSERT_EQ(native::findZeroAlong(page.data(), pointer, step), walked)
                    << "from " << pointer << " by " << step;
            }
        }
    }
}
#endif

// A fast copy without a budget keeps one more cell in a register, and one
// without calls or changes of page two more, saved while it runs: loops of
// a dozen cells, left at their end, by a jump out and at the program's end.
TEST_F(NativeEngine, LoopsOfManyCellsAgree) {
    // From the cell after the count, and back (the caret steps right too).
    const std::string dozen = ">+>++>+++>*>~>+>^>+>/>@>=>+" + std::string(13, '<');
    // The count in cell 1: at and equals use cell 0.
    const std::vector<std::string> programs = {
        ">+++++[" + dozen + "-]>>.",
        ">++++[" + dozen + ">>>>[-]<<<<-]",  // an inner loop: one nest
        ">+++[" + dozen + "-]" + dozen + ".",
        ">+++[" + dozen + ">(1)<<-]",  // a number literal ends in a loop of its own
        ">+++[" + dozen + ">.<-]",     // a call: nothing borrowed
    };
    for (const std::string& program : programs) {
        Trial trial;
        trial.program = program;
        trial.budget = 1'000'000;
        const Verdict verdict = compareEngines(trial);
        EXPECT_TRUE(verdict.compared) << escaped(program);
        EXPECT_EQ(verdict.mismatch, "") << escaped(program);
    }
}

// Programs that never end: the budget stops them inside the generated code,
// at loops, at jumps back to position 2 and in scans of a page without zero.
TEST_F(NativeEngine, EndlessProgramsStopAtTheBudget) {
    const std::string fullPage = "\"" + std::string(256, 'a') + "\"";
    const std::vector<std::string> programs = {
        "+[]", "+]", "+[>+]", "+[--]", "+[-->+<]", fullPage + "[>]", fullPage + "[<<]", fullPage + "+[>[>]<]",
        // Jumps back to position 2 from inside a loop of a dozen cells: they
        // leave its fast copy, which has borrowed registers, only when taken.
        ">~>+>++>+++>*>~>+>^>+>/>@>=>+" + std::string(13, '<') + "+]>+>++>+++>*>~>+>^>+>/>@>=>+" +
            std::string(13, '<') + "--]"};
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

// A text too long to translate before it runs hands its hot loop over
// alone, however much code follows that runs once.
TEST_F(NativeEngine, AHotLoopInALongTextRunsNatively) {
    std::string program = "(200)<[>(200)<[>*+<-]<-]>>.";
    for (int i = 0; i < 10'000; ++i) program += "+>-<";
    program += ".";
    ASSERT_GT(program.size(), threaded::Passes{}.translateAtOnce);
    const Ran ran = runInMemory(program, "", false, [](Session& s, Output& o, Input& i) {
        return native::runWithPasses(s, o, i, RunLimits{}, threaded::Passes{}, native::usersIdeas());
    });
    EXPECT_TRUE(ran.result.ranNative);
    Trial trial;
    trial.program = program;
    trial.budget = 10'000'000;
    const Verdict verdict = compareEngines(trial);
    EXPECT_TRUE(verdict.compared);
    EXPECT_EQ(verdict.mismatch, "");
}

// A loop that the direct run of a long text hands over has shown itself
// hot by more work than a warm-up: it runs natively at once, where 40
// passes of 2,400 instructions would have ended in a second warm-up on the
// threaded engine.
TEST_F(NativeEngine, ALoopHandedOverHotNeedsNoSecondWarmUp) {
    std::string row;
    for (int i = 0; i < 200; ++i) row += ">*";
    row += std::string(200, '<');
    std::string body;
    for (int k = 0; k < 4; ++k) body += row;
    const std::string program = ">(40)<[" + body + "-]" + std::string(40'000, ' ') + ".";
    ASSERT_GT(program.size(), threaded::Passes{}.translateAtOnce);
    const Ran ran = runInMemory(program, "", false, [](Session& s, Output& o, Input& i) {
        return native::runWithPasses(s, o, i, RunLimits{}, threaded::Passes{}, native::usersIdeas());
    });
    EXPECT_EQ(ran.result.status, RunStatus::Completed);
    EXPECT_TRUE(ran.result.ranNative);
    EXPECT_FALSE(ran.result.warmedUp);
}

// The warm-up ends in a loop that is hot itself: many brief loops in a
// row, each less than the warm-up's work but more than it together, run
// on the threaded engine, for less than their code would cost to make; a
// hot loop after them runs natively.
TEST_F(NativeEngine, OnlyAHotLoopEndsTheWarmUp) {
    std::string brief;
    for (int i = 0; i < 200; ++i) brief += ">(100)<[>*+<-]";
    const std::string hot = ">(200)<[>(200)<[>*+<-]<-]";
    for (const auto& [program, native] : {std::pair{brief, false}, std::pair{brief + hot, true}}) {
        const Ran ran = runInMemory(program, "", false, [](Session& s, Output& o, Input& i) {
            return native::runWithPasses(s, o, i, RunLimits{}, threaded::Passes{}, native::usersIdeas());
        });
        EXPECT_EQ(ran.result.status, RunStatus::Completed);
        EXPECT_EQ(ran.result.ranNative, native) << (native ? "brief loops and a hot one" : "brief loops");
    }
}

// Warm loops in a row, each more work than quick code waits for and less
// than the warm-up, run as quick code; a hot loop after them hands over to
// code with every idea. Both runs agree with the reference, and with the
// threaded engine's where the system refuses executable memory.
TEST_F(NativeEngine, WarmLoopsInARowRunAsQuickCode) {
    std::string warm;
    for (int i = 0; i < 30; ++i) warm += ">(30)<[>>(110)<[>+" + std::string(i % 7, '+') + "*>-~<<-]<<-]>>>.<<<<";
    const std::string hot = ">(200)<[>(200)<[>*+<-]<-]>.";
    const auto asUsersRun = [](Session& s, Output& o, Input& i) {
        return native::runWithPasses(s, o, i, RunLimits{}, threaded::Passes{}, native::usersIdeas());
    };
    for (const std::string& program : {warm, warm + hot}) {
        Trial trial;
        trial.program = program;
        trial.budget = 10'000'000;
        const Verdict verdict = compareEngines(trial, threaded::Passes{}, native::usersIdeas());
        EXPECT_TRUE(verdict.compared);
        EXPECT_EQ(verdict.mismatch, "") << program.size() << " bytes";
        const Ran ran = runInMemory(program, "", false, asUsersRun);
        EXPECT_TRUE(ran.result.ranNative) << program.size() << " bytes";
#if XBF_HAVE_NATIVE
        const Refusal refusal;
        const Ran refused = runInMemory(program, "", false, asUsersRun);
        EXPECT_FALSE(refused.result.ranNative) << program.size() << " bytes";
        EXPECT_EQ(refused.out, ran.out) << program.size() << " bytes";
        EXPECT_TRUE(refused.session->machine == ran.session->machine) << program.size() << " bytes";
#endif
    }
}

// A remainder loop's closed form has native code of its own: its bound
// must hold with the cells at offsets of 32 bits, in a loop's fast copy or
// not, or the whole program would silently run threaded.
TEST_F(NativeEngine, RemainderLoopsRunNatively) {
    // cycleLoop's steps with the cells placed anywhere: x counts down
    // through the cycle of y by way of t, u and flag; 77 passes from 5 by 3.
    auto placed = [](int x, int y, int t, int u, int flag) {
        const std::vector<std::pair<int, std::string>> steps = {
            {0, std::string(77, '+')}, {x, "+++++"}, {y, "+++"}, {0, "["}, {flag, "[-]+"}, {t, "[-]"}, {u, "[-]"},
            {x, "[-"}, {t, "+"}, {u, "+"}, {x, "]"}, {u, "[-"}, {x, "+"}, {u, "]"}, {t, "["}, {flag, "[-]"},
            {t, "[-]]"}, {flag, "["}, {x, "[-]"}, {y, "[-"}, {x, "+"}, {t, "+"}, {y, "]"}, {t, "[-"}, {y, "+"},
            {t, "]"}, {flag, "[-]]"}, {x, "-"}, {0, "-]"}};
        std::string s;
        int at = 0;
        for (const auto& [cell, text] : steps) {
            s += std::string(static_cast<std::size_t>(std::abs(cell - at)), cell > at ? '>' : '<') + text;
            at = cell;
        }
        return s;
    };
    for (const std::string& loop :
         {"(9)(4)(3)<<<" + cycleLoop(), placed(100, 200, 150, 151, 152), placed(3, 130, 250, 251, 252)}) {
        for (const std::string& program : {loop, ">>>>>>>>(2)<[<<<<<<<<" + loop + ">>>>>>>>-]"}) {
            const Ran ran = runNativeOn(program, "", false, 0);
            EXPECT_TRUE(ran.result.ranNative) << program;
            Trial trial;
            trial.program = program;
            trial.budget = 1'000'000;
            EXPECT_EQ(compareEngines(trial).mismatch, "") << program;
        }
    }
}

}  // namespace
}  // namespace xbf::test
