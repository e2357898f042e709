// What each instruction does to the machine, in one table that every engine
// runs in process: each row states the whole machine it leaves, the output
// and the status.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "differential.h"
#include "in_memory_run.h"
#include "interpreter/run.h"

namespace xbf::test {
namespace {

struct Row {
    Row(std::string text, std::vector<std::pair<int, int>> cells, int pointer = 0, int page = 0, std::string out = "",
        RunStatus status = RunStatus::Completed, std::string input = "", bool warn = false)
        : text(std::move(text)), cells(std::move(cells)), pointer(pointer), page(page), out(std::move(out)),
          status(status), input(std::move(input)), warn(warn) {}

    std::string text;
    std::vector<std::pair<int, int>> cells;  // flat index and value; every other cell is 0
    int pointer;
    int page;
    std::string out;
    RunStatus status;
    std::string input;
    bool warn;
};

Machine machineWith(const Row& row) {
    Machine m;
    for (const auto& [index, value] : row.cells) m.memory[index] = static_cast<std::uint8_t>(value);
    m.pointer = static_cast<std::uint8_t>(row.pointer);
    m.page = static_cast<std::uint8_t>(row.page);
    return m;
}

std::vector<Row> rows() {
    const std::string r254(254, '>');
    return {
        // Cells are unsigned bytes and wrap.
        {"-", {{0, 255}}},
        {"-+", {}},
        {std::string(256, '+'), {}},
        {"(128)<*", {}},
        {"(255)<*", {{0, 254}}},
        {"(64)<*", {{0, 128}}},
        {"(255)</", {{0, 127}}},
        {"+/", {}},
        {"~", {{0, 255}}},
        {"(170)<~", {{0, 85}}},
        {"(170)<~~", {{0, 170}}},
        // The combines write the flat following cell and step right: cell 3
        // holds 12, cell 4 holds 10.
        {">>>(12)(10)<<|", {{3, 12}, {4, 14}}, 4},
        {">>>(12)(10)<<&", {{3, 12}, {4, 8}}, 4},
        {">>>(12)(10)<<^", {{3, 12}, {4, 6}}, 4},
        // From pointer 255 of page 0 into cell 0 of page 1; the pointer wraps.
        {"(1)<$(8)$<<(5)<|", {{0, 1}, {255, 5}, {256, 13}}},
        // On the last cell of memory the result goes nowhere.
        {"(255)<$<+|", {{0, 255}, {65535, 1}}, 0, 255},
        // $ then = copies the first cell of the new page into the same pointer.
        {"(2)<$(77)$>>++$=", {{0, 2}, {3, 2}, {512, 77}, {515, 77}}, 3, 2},
        // @ stores into the first cell, = loads from it; \ jumps within the page.
        {"(9)<@>=>(200)<\\", {{0, 9}, {1, 9}, {2, 200}}, 200},
        // A string literal wraps within its page.
        {"(3)<$" + r254 + "\"a[.\"", {{0, 3}, {3 * 256 + 254, 'a'}, {3 * 256 + 255, '['}, {3 * 256, '.'}}, 1, 3},
        // A number literal stores least significant byte first, wrapping, and
        // warns in order, before what follows it.
        {"<(2x5-8)+.", {{255, 2}, {0, 1}, {1, 1}}, 1, 0, "Warning 3:x is not number\nWarning 5:- is not number\n\x01",
         RunStatus::Completed, "", true},
        {"+.(x)+", {{0, 1}}, 0, 0, "\x01Warning 3:x is not number\n", RunStatus::ConversionFailed, "", true},
        // The end of the input reads as 255, again and again.
        {",>,>,", {{0, 'A'}, {1, 255}, {2, 255}}, 2, 0, "", RunStatus::Completed, "A"},
    };
}

// Where two machines differ, empty when they do not.
std::string differences(const Machine& got, const Machine& want) {
    std::string why;
    if (got.pointer != want.pointer) why += "pointer " + std::to_string(got.pointer) + "; ";
    if (got.page != want.page) why += "page " + std::to_string(got.page) + "; ";
    for (std::size_t i = 0; i < kCellCount; ++i) {
        if (got.memory[i] != want.memory[i]) {
            why += "cell " + std::to_string(i) + " holds " + std::to_string(got.memory[i]) + "; ";
        }
    }
    return why;
}

TEST(Instructions, EveryEngineLeavesTheStatedMachine) {
    const std::pair<Engine, const char*> engines[] = {
        {Engine::Reference, "reference"}, {Engine::Threaded, "threaded"}, {Engine::Native, "native"}};
    for (const auto& [engine, name] : engines) {
        for (const Row& row : rows()) {
            SCOPED_TRACE(std::string(name) + ", program \"" + escaped(row.text) + "\"");
            const auto ran = runInMemory(row.text, row.input, row.warn, [&](Session& s, Output& o, Input& i) {
                return runProgram(s, o, i, engine);
            });
            EXPECT_EQ(ran.result, row.status);
            EXPECT_EQ(ran.out, row.out);
            EXPECT_EQ(differences(ran.session->machine, machineWith(row)), "");
        }
    }
}

// For the reference engine a step is one byte of the text.
TEST(Instructions, ReferenceStepBudgetCountsBytes) {
    auto session = std::make_unique<Session>();
    initMachine(*session);
    session->programText = "+[]";
    Output out = Output::toMemory();
    Input in = Input::fromBytes("");
    EXPECT_EQ(runProgram(*session, out, in, Engine::Reference, RunLimits{1000}), RunStatus::BudgetExhausted);
    initMachine(*session);
    session->programText = "+[-]";  // four steps
    EXPECT_EQ(runProgram(*session, out, in, Engine::Reference, RunLimits{4}), RunStatus::Completed);
}

}  // namespace
}  // namespace xbf::test
