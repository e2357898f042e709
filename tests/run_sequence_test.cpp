// The run sequence inside the test process, as the fuzz targets use it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "frontend/dump.h"
#include "frontend/run_sequence.h"
#include "process.h"

namespace xbf::test {
namespace {

// The in-process run that fuzzers use keeps the run sequence of the binary,
// but a fatal stop becomes a result instead of the end of the test process.
TEST(InMemoryRun, RunsTheSequenceAndRecordsTheFatalStop) {
    const TempDir dir;
    const std::string program = dir.write("p.xbf", ",.(1x)").string();
    const std::vector<std::string_view> echoRun{"xbf", program, "-s", "-W", "-d"};
    const CapturedRun ran = runCommandLineInMemory(echoRun, "A", Engine::Reference);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.out, ",.(1x)\nAWarning 4:x is not number\n" + formatMemoryPage(ran.machine, false));
    EXPECT_EQ(ran.machine.memory[0], 1);
    EXPECT_EQ(ran.machine.pointer, 1);

    const std::string absent = (dir.path() / "missing").string();
    const std::vector<std::string_view> missing{"xbf", absent, "-s"};
    const CapturedRun failed = runCommandLineInMemory(missing, "", Engine::Reference);
    EXPECT_EQ(failed.status, 3);
    EXPECT_EQ(failed.err, "\r\nAbnormal program termination\r\n");
    EXPECT_EQ(failed.out, "");

    const std::string loop = dir.write("loop.xbf", "+[.]").string();
    const std::vector<std::string_view> endless{"xbf", loop, "-d"};
    const CapturedRun cut = runCommandLineInMemory(endless, "", Engine::Reference, RunLimits{100});
    EXPECT_TRUE(cut.budgetExhausted);
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(cut.out.find("MemoryPage"), std::string::npos);
}

}  // namespace
}  // namespace xbf::test
