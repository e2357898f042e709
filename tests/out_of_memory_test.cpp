// Running short of memory at every allocation in turn. This binary replaces
// the global operator new, so that a trial can make its n-th allocation
// fail, alone or with every one after it: each engine must then hand the
// run on and give the reference engine's result, and a whole command line
// must give that result or the fatal stop, with no exception escaping.
// Unlike an address-space limit, this works under AddressSanitizer too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/run_sequence.h"
#include "interpreter/native/engine.h"
#include "interpreter/optimizing/engine.h"
#include "interpreter/number_literal.h"
#include "interpreter/run.h"
#include "process.h"

namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

struct Faults {
    std::uint64_t made = 0;           // allocations asked for since the trial began
    std::uint64_t failing = kNever;   // the first that fails
    bool persistent = false;          // and every one after it
};
Faults faults;

void* allocate(std::size_t size, std::size_t alignment = 0) {
    const std::uint64_t n = faults.made++;
    if (n == faults.failing || (faults.persistent && n > faults.failing)) throw std::bad_alloc();
    if (size == 0) size = 1;
    // aligned_alloc takes only multiples of the alignment.
    void* p = alignment == 0 ? std::malloc(size)
                             : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* allocateOrNull(std::size_t size, std::size_t alignment = 0) noexcept {
    try {
        return allocate(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

// Every form, so that whatever one allocates, the matching one frees (the
// sanitizer checks that).
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateOrNull(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateOrNull(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace xbf::test {
namespace {

// Allocations fail as set while the value lives; the count starts at 0.
class FailingAllocations {
public:
    FailingAllocations(std::uint64_t failing, bool persistent) { faults = {0, failing, persistent}; }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
    ~FailingAllocations() { faults.failing = kNever; }
    static std::uint64_t made() { return faults.made; }
};

// Loops the translation solves and one it scans, literals with a warning,
// input and output: work for every stage of the fast engines.
// Its last loop runs long enough for native code to take over from the
// warm-up.
const std::string kProgram =
    ",[->++<]>.(2x56)<.\"hi\"<.+>+>+<<[>]+[->+++<]>.(" + std::string(30, '9') + ")<.>>-[<+>-[<+>>~<-]<-]>>-[<+>-[<+>>~<-]<-]<.";
const std::string kInput = "\x05";
// The same program in a text too long to translate before it runs: its
// loops are handed over one at a time as it runs directly.
const std::string kLongProgram = kProgram + std::string(40'000, ' ');

struct Result {
    RunStatus status = RunStatus::Completed;
    std::string out;
    Machine machine;
    bool threw = false;
};

bool operator==(const Result& a, const Result& b) {
    return a.status == b.status && a.out == b.out && a.machine == b.machine && a.threw == b.threw;
}

void PrintTo(const Result& r, std::ostream* os) {
    *os << "status " << static_cast<int>(r.status) << (r.threw ? ", threw" : "") << ", output "
        << ::testing::PrintToString(r.out) << ", pointer " << int{r.machine.pointer} << ", page "
        << int{r.machine.page};
}

const char* nameOf(Engine engine) {
    switch (engine) {
        case Engine::Reference: return "reference";
        case Engine::Threaded: return "threaded";
        case Engine::Native: return "native";
    }
    return "?";
}

// Everything but the engine's own work is allocated before the faults
// apply; output stays within the stream's first block, so the run itself
// asks for nothing on its behalf.
Result runEngine(const std::string& program, Engine engine, std::uint64_t failing, bool persistent,
                 std::uint64_t* made = nullptr) {
    auto session = std::make_unique<Session>();
    initMachine(*session);
    session->programText = program;
    session->warnFlag = true;
    Output out = Output::toMemory();
    Input in = Input::fromBytes(kInput);
    largestExtendedDecimal();  // made once per process, on first use
    Result result;
    {
        const FailingAllocations faulty(failing, persistent);
        try {
            result.status = runProgram(*session, out, in, engine);
        } catch (...) {
            result.threw = true;
        }
        if (made != nullptr) *made = FailingAllocations::made();
    }
    result.out = out.captured();
    result.machine = session->machine;
    return result;
}

struct Mode {
    const char* name;
    bool persistent;
};
constexpr Mode kModes[] = {{"one allocation fails", false}, {"every allocation from then on fails", true}};

TEST(OutOfMemory, FastEnginesHandTheRunOnWhereverTheirMemoryRunsShort) {
    for (const std::string& program : {kProgram, kLongProgram}) {
        const Result reference = runEngine(program, Engine::Reference, kNever, false);
        ASSERT_FALSE(reference.threw);
        for (const Engine engine : {Engine::Native, Engine::Threaded}) {
            std::uint64_t made = 0;
            EXPECT_EQ(runEngine(program, engine, kNever, false, &made), reference);
            ASSERT_GT(made, 0u);
            for (const Mode& mode : kModes) {
                for (std::uint64_t n = 0; n < made; ++n) {
                    // The first trial that goes wrong tells all there is.
                    ASSERT_EQ(runEngine(program, engine, n, mode.persistent), reference)
                        << nameOf(engine) << ", " << program.size() << " bytes, allocation " << n << " of " << made
                        << ": " << mode.name;
                }
            }
        }
    }
}

// A text run directly first, with a step budget, hands the rest over once;
// where no memory can be had from then on, the direct run goes on with the
// budget it has left, and so stops where a run that never hands over stops.
TEST(OutOfMemory, AStepBudgetGoesOnWhereAHandOverFindsNoMemory) {
    auto run = [](Engine engine, std::uint64_t budget, std::uint64_t workPerByte, std::uint64_t failing) {
        auto session = std::make_unique<Session>();
        initMachine(*session);
        session->programText = "++++++++++[>+++[>+<-]<-]>>.";
        Output out = Output::toMemory();
        Input in = Input::fromBytes("");
        threaded::Passes passes;
        passes.translateAtOnce = 0;
        passes.directWorkPerByte = workPerByte;
        Result result;
        {
            const FailingAllocations faulty(failing, true);
            const RunLimits limits{budget};
            result.status = engine == Engine::Native
                                ? native::runWithPasses(*session, out, in, limits, passes, native::usersIdeas()).status
                                : threaded::runWithPasses(*session, out, in, limits, passes);
        }
        result.out = out.captured();
        result.machine = session->machine;
        return result;
    };
    for (const Engine engine : {Engine::Native, Engine::Threaded}) {
        for (std::uint64_t budget = 1; budget <= 35; ++budget) {
            ASSERT_EQ(run(engine, budget, 1, 0), run(engine, budget, std::uint64_t{1} << 32, kNever))
                << nameOf(engine) << ", budget " << budget;
        }
    }
}

// The whole run sequence in memory: the engines' own memory never ends a
// run, but the program's text, the session and the front end's buffers
// may, and then only through the fatal stop, after the output so far.
TEST(OutOfMemory, ACommandLineGivesTheReferenceResultOrTheFatalStop) {
    const TempDir dir;
    const std::string file = dir.write("prog.xbf", kProgram).string();
    const std::vector<std::string_view> arguments = {"xbf", file, "-s", "-w", "-d"};
    const CapturedRun expected = runCommandLineInMemory(arguments, kInput, Engine::Reference);
    ASSERT_EQ(expected.status, 0);
    for (const Engine engine : {Engine::Native, Engine::Threaded, Engine::Reference}) {
        std::uint64_t made = 0;
        {
            const FailingAllocations none(kNever, false);
            runCommandLineInMemory(arguments, kInput, engine);
            made = FailingAllocations::made();
        }
        for (const Mode& mode : kModes) {
            for (std::uint64_t n = 0; n < made; ++n) {
                CapturedRun got;
                bool threw = false;
                {
                    const FailingAllocations faulty(n, mode.persistent);
                    try {
                        got = runCommandLineInMemory(arguments, kInput, engine);
                    } catch (...) {
                        threw = true;
                    }
                }
                SCOPED_TRACE(std::string(nameOf(engine)) + ", allocation " +
                             std::to_string(n) + " of " + std::to_string(made) + ": " + mode.name);
                ASSERT_FALSE(threw);
                if (got.status == 0) {
                    EXPECT_EQ(got.out, expected.out);
                    EXPECT_EQ(got.err, "");
                    EXPECT_TRUE(got.machine == expected.machine);
                } else {
                    EXPECT_EQ(got.status, kFatalStatus);
                    EXPECT_EQ(got.err, kFatalMessage);
                    EXPECT_EQ(got.out, expected.out.substr(0, got.out.size()));
                }
                if (HasFailure()) return;
            }
        }
    }
}

}  // namespace
}  // namespace xbf::test
