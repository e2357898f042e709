// The threaded engine's own pieces: the text index against the reference's
// scans and conversions, what the translation makes of loop idioms (through
// the listing), and texts whose size or nesting would break a recursive or
// quadratic translator.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "differential.h"
#include "differential_programs.h"
#include "in_memory_run.h"
#include "interpreter/bracket_scan.h"
#include "interpreter/number_literal.h"
#include "interpreter/optimizing/direct.h"
#include "interpreter/optimizing/engine.h"
#include "interpreter/optimizing/execute.h"
#include "interpreter/optimizing/listing.h"
#include "interpreter/optimizing/loop_solver.h"
#include "interpreter/optimizing/text_index.h"

namespace xbf::threaded {
namespace {

std::uint64_t lcg(std::uint64_t& state) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return state >> 33;
}

std::string randomText(std::uint64_t& state, const std::string& alphabet, std::size_t length) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s += alphabet[lcg(state) % alphabet.size()];
    return s;
}

TEST(TextIndex, PartnersLeadWhereTheReferenceScansLead) {
    std::uint64_t state = 7;
    for (int trial = 0; trial < 300; ++trial) {
        const std::string text = randomText(state, "[[]]\"(a", 1 + lcg(state) % 60);
        const TextIndex index = indexText(text, false);
        const auto n = static_cast<std::uint32_t>(text.size());
        for (std::uint32_t p = 1; p <= n; ++p) {
            const std::uint32_t partner = index.link[p];
            // Where a taken bracket goes on: one past what its scan returns.
            if (text[p - 1] == '[') {
                EXPECT_EQ(forwardScan(text, p) + 1, partner != 0 ? partner + 1 : n + 1) << text << " at " << p;
            } else if (text[p - 1] == ']') {
                EXPECT_EQ(backwardScan(text, p) + 1, partner != 0 ? partner + 1 : 2) << text << " at " << p;
            }
        }
    }
}

// An index from a later position agrees with the whole text's wherever the
// partner lies in what it covers, and counts the "]" whose partner does not.
TEST(TextIndex, AnIndexFromAPositionAgreesWithTheWholeOne) {
    std::uint64_t state = 5;
    for (int trial = 0; trial < 300; ++trial) {
        const std::string text = randomText(state, "[[]]\"(a)1", 1 + lcg(state) % 60);
        const auto n = static_cast<std::uint32_t>(text.size());
        const auto from = static_cast<std::uint32_t>(1 + lcg(state) % n);
        const TextIndex whole = indexText(text, true);
        const TextIndex part = indexText(text, true, from);
        std::uint32_t unmatched = 0;
        for (std::uint32_t p = from; p <= n; ++p) {
            const char c = text[p - 1];
            if (c == '(') {
                const NumberLiteral& a = whole.numbers[whole.link[p]];
                const NumberLiteral& b = part.numbers[part.link[p]];
                EXPECT_EQ(a.close, b.close) << text << " from " << from << " at " << p;
                EXPECT_EQ(a.converts, b.converts) << text << " from " << from << " at " << p;
                auto reported = [](const TextIndex& index, const NumberLiteral& lit) {
                    const auto first = index.warningPositions.begin() + lit.warningsFirst;
                    return std::vector<std::uint32_t>(first, first + lit.warningsCount);
                };
                EXPECT_EQ(reported(whole, a), reported(part, b)) << text << " from " << from << " at " << p;
            } else if (c == ']' && whole.link[p] < from) {
                ++unmatched;
                EXPECT_EQ(part.link[p], 0u) << text << " from " << from << " at " << p;
            } else {
                EXPECT_EQ(part.link[p], whole.link[p]) << text << " from " << from << " at " << p;
            }
        }
        EXPECT_EQ(part.unmatchedCloses, unmatched) << text << " from " << from;
    }
}

// Every "(" of a text, as the reference reads it when it runs there.
TEST(TextIndex, NumberLiteralsHoldTheReferenceValueAndWarnings) {
    std::uint64_t state = 11;
    std::vector<std::string> texts;
    for (int trial = 0; trial < 200; ++trial) texts.push_back(randomText(state, "((0019x))a", 1 + lcg(state) % 40));
    for (std::size_t digits : {18, 19, 20, 4932, 4933, 4934}) {
        texts.push_back(std::string("(").append(digits, '9').append(")(00").append(digits, '9').append("(").append(
            digits - 1, '1').append("x"));
    }
    texts.push_back(std::string("(").append(largestExtendedDecimal()).append(")"));
    texts.push_back("(9223372036854775807)(9223372036854775808)");

    for (const std::string& text : texts) {
        const TextIndex index = indexText(text, true);
        for (std::size_t p = 1; p <= text.size(); ++p) {
            if (text[p - 1] != '(') continue;
            std::string digits;
            std::vector<std::uint32_t> reported;
            std::size_t close = 0;
            for (std::size_t q = p + 1; q <= text.size(); ++q) {
                const char c = text[q - 1];
                if (c == ')') {
                    close = q;
                    break;
                }
                if (c >= '0' && c <= '9') {
                    digits += c;
                } else {
                    reported.push_back(static_cast<std::uint32_t>(q));
                }
            }
            const NumberLiteral& lit = index.numbers[index.link[p]];
            const auto value = numberLiteralValue(digits);
            ASSERT_EQ(lit.close, close) << text << " at " << p;
            ASSERT_EQ(lit.converts, value.has_value()) << text << " at " << p;
            if (value) {
                const LiteralBytes want = literalBytes(*value);
                ASSERT_EQ(lit.cells.count, want.count);
                for (int i = 0; i < want.count; ++i) EXPECT_EQ(lit.cells.bytes[i], want.bytes[i]);
            }
            const std::vector<std::uint32_t> got(index.warningPositions.begin() + lit.warningsFirst,
                                                 index.warningPositions.begin() + lit.warningsFirst + lit.warningsCount);
            EXPECT_EQ(got, reported) << text << " at " << p;
        }
    }
}

std::string listed(const std::string& text) {
    std::string out;
    for (const Instr& in : translate(text, false).code) out += listInstruction(in) + "\n";
    return out;
}

bool has(const std::string& listing, const std::string& op) { return listing.find(op) != std::string::npos; }

TEST(Translation, LoopIdioms) {
    const std::string r256(256, '>');
    const std::string l256(256, '<');
    struct Row {
        std::string text;
        std::string listing;
    };
    const std::vector<Row> rows{
        {"[-]", "SetAt 0 0\nEnd\n"},
        {"[+]", "SetAt 0 0\nEnd\n"},
        {"[---]", "SetAt 0 0\nEnd\n"},  // any odd step ends at 0
        {"[->+++<]", "AddMul 0 1 3\nSetAt 0 0\nEnd\n"},
        {"[--->+<]", "AddMul 0 1 171\nSetAt 0 0\nEnd\n"},  // passes = v * 171 mod 256, 171 = -1/3
        {">>[-<<+>>]<", "AddMul 2 0 1\nSetAt 2 0\nMove 1\nEnd\n"},
        // 256 to the right is the counter itself: the body is one step of -3.
        {"[-" + r256 + "--" + l256 + "]", "SetAt 0 0\nEnd\n"},
        {"[->" + r256 + "+" + l256 + "<]", "AddMul 0 1 1\nSetAt 0 0\nEnd\n"},
        {"[>]", "Scan 0 1\nEnd\n"},
        {">[<<]", "Scan 1 -2\nEnd\n"},
        // Cells set inside the body are set only when the loop runs.
        {"[>[-]<-]", "SkipIfZero 0 -> 3\nSetAt 1 0\nSetAt 0 0\nEnd\n"},
        // A loop whose counter is 0 after every pass runs at most once.
        {"[.[-]]", "SkipIfZero 0 -> 3\nOutput 0\nSetAt 0 0\nEnd\n"},
        // A balanced loop that stays a loop tests its counter at an offset,
        // the counter's last change folded into the jump back.
        {">>[.-]", "JumpIfZero 0 2 -> 3\nOutput 2\nAddJumpIfNonZero 0 2 255 -> 1\nMove 2\nEnd\n"},
        // Also when the counter changes before other cells do.
        {"+[->.+<]", "AddAt 0 1\nJumpIfZero 0 0 -> 5\nOutput 1\nAddAt 1 1\nAddJumpIfNonZero 0 0 255 -> 2\nEnd\n"},
        // Changes of one cell merge across changes of others.
        {"+>+<+>-<+", "AddAt 0 3\nEnd\n"},
        {"(5)<+*", "SetAt 0 12\nEnd\n"},
        // ... and across loops that became straight-line code.
        {"+>[-]<+>[-]<+.", "AddAt 0 3\nOutput 0\nSetAt 1 0\nEnd\n"},
    };
    for (const Row& row : rows) EXPECT_EQ(listed(row.text), row.listing) << row.text;
}

TEST(Translation, LoopsThatMayNeverEndStayLoops) {
    const std::string r256(256, '>');
    const std::string l256(256, '<');
    // Even steps reach 0 only from some values; with the counter gaining
    // nothing (256 to the right is the counter) only from 0.
    for (const std::string& text : {std::string("[--]"), std::string("[-->+<]"), "[-" + r256 + "+" + l256 + "]",
                                    std::string("[]")}) {
        const std::string listing = listed(text);
        EXPECT_TRUE(has(listing, "JumpIfNonZero")) << text << "\n" << listing;
        EXPECT_FALSE(has(listing, "AddMul")) << text << "\n" << listing;
    }
}

TEST(Translation, RemainderLoopsCountThroughTheirCycle) {
    using test::cycleLoop;
    const std::string scratchSet = "SkipIfZero 0 -> 6\nSetAt 3 0\nSetAt 4 0\nSetAt 5 0\nSetAt 0 0\nEnd\n";
    EXPECT_EQ(listed(cycleLoop()), "CycleDown 0 1 2 1\n" + scratchSet);
    // Cells that gain or are set on every pass, with a count of v * 171
    // passes for a step of -3.
    EXPECT_EQ(listed(cycleLoop(">>>>>>++<<<<<<>>>>>>>[-]+++<<<<<<<", "---")),
              "CycleDown 0 1 2 171\nAddMul 0 6 86\nSkipIfZero 0 -> 8\nSetAt 3 0\nSetAt 4 0\nSetAt 5 0\nSetAt 7 3\n"
              "SetAt 0 0\nEnd\n");
    // Stepping first and testing after: the cycle of x - 1.
    EXPECT_EQ(listed(cycleLoop("", "-", true)),
              "AddAt 1 255\nCycleDown 0 1 2 1\nAddAt 1 1\nSkipIfZero 0 -> 8\nSetAt 3 0\nSetAt 4 0\nSetAt 5 0\nSetAt 0 0\n"
              "End\n");
    // A cycle the loop changes, the cell moved away each pass, an even
    // step, output, and a second cell the passes split on: loops still.
    for (const std::string& text : {cycleLoop(">>+<<"), cycleLoop(">>>>>>[-]<<<<<[->>>>>+<<<<<]<"), cycleLoop("", "--"),
                                    cycleLoop(">.<"), cycleLoop(">>>>>>[>+<[-]]<<<<<<")}) {
        const std::string listing = listed(text);
        EXPECT_TRUE(has(listing, "JumpIfNonZero")) << text << "\n" << listing;
        EXPECT_FALSE(has(listing, "CycleDown")) << text << "\n" << listing;
    }
}

TEST(Translation, NestedMultiplicationLoopsAreSolved) {
    // bench.b's inner nest and long.b's hot loop: no jump remains.
    for (const std::string& text : {std::string(">++++++++++[>++++++++++[>++++++++++[-]<-]<-]"),
                                    std::string("[<+++>->>>>>+++[->+++++<]>[-]<<<<<<]"),
                                    std::string("[>++[>+++<-]<-]")}) {
        const std::string listing = listed(text);
        EXPECT_FALSE(has(listing, "Jump")) << text << "\n" << listing;
    }
}

// A loop body that needs k passes run as they are before its closed form
// holds: pass j makes cell j a constant, which the guard of pass j + 1 needs
// to make cell j + 1 one, and cell 20 gains cell k on every pass.
std::vector<Instr> peelChain(int k) {
    std::vector<Instr> body{{Op::AddMul, static_cast<std::uint8_t>(k), 20, 1, 0}};
    for (int j = k - 1; j >= 1; --j) {
        const auto after = static_cast<std::uint32_t>(body.size() + 2);
        body.push_back({Op::SkipIfZero, static_cast<std::uint8_t>(j), 0, 0, after});
        body.push_back({Op::SetAt, static_cast<std::uint8_t>(j + 1), 1, 0, 0});
    }
    body.push_back({Op::SetAt, 1, 1, 0, 0});
    body.push_back({Op::AddAt, 0, 255, 0, 0});
    return body;
}

std::optional<std::vector<Instr>> solvedWith(const std::vector<Instr>& body, std::uint64_t units) {
    SolverBudget budget(units);
    std::vector<Instr> out;
    if (!solveLoop(body, 0, "", budget, true, true, out)) return std::nullopt;
    return out;
}

TEST(LoopSolver, PeelsAtMostTwoPasses) {
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(solvedWith(peelChain(k), 1'000'000).has_value(), k <= 2) << k;
}

// Every place the evaluation can run out: the loop is solved, the same way,
// exactly when the budget covers all of it.
TEST(LoopSolver, ABudgetThatRunsOutLeavesTheLoopUnsolved) {
    const std::vector<Instr> body = peelChain(2);
    const auto full = solvedWith(body, 1'000'000);
    ASSERT_TRUE(full.has_value());
    std::uint64_t least = 0;
    while (!solvedWith(body, least)) ++least;
    EXPECT_GT(least, body.size());  // the guards and the peeled passes cost too
    for (std::uint64_t units = least; units < least + 300; ++units) EXPECT_EQ(solvedWith(body, units), full) << units;
}

// Once the budget of a translation is spent, every later loop stays a loop
// (inner loops solved before their outer loop ran out stay solved), and the
// code still runs as the text says.
TEST(Translation, LoopsBeyondTheSolverBudgetStayLoops) {
    std::string text = "+++++";
    for (int i = 0; i < 12; ++i) text += "[>++[>+++<-]<-]>>.<<+++";
    std::vector<std::size_t> loops;
    for (std::uint64_t units : {1, 40, 120, 300, 1'000'000}) {
        Passes passes;
        passes.solverUnits = units;
        const Program program = translate(text, false, passes);
        loops.push_back(static_cast<std::size_t>(std::count_if(
            program.code.begin(), program.code.end(), [](const Instr& in) { return in.op == Op::JumpIfZero; })));
        test::Trial trial;
        trial.program = text;
        EXPECT_EQ(test::compareEngines(trial, passes).mismatch, "") << units;
    }
    EXPECT_EQ(loops.front(), 24u);
    EXPECT_EQ(loops.back(), 0u);
    EXPECT_TRUE(std::is_sorted(loops.rbegin(), loops.rend()));
    EXPECT_TRUE(std::any_of(loops.begin(), loops.end(), [](std::size_t n) { return n > 0 && n < 24; }));
}

// Loops draw on the budget by their bodies, so a loop is solved after any
// number of cheap ones.
TEST(Translation, ALoopAfterAHundredThousandLoopsIsSolved) {
    std::string text;
    for (int i = 0; i < 100'000; ++i) text += "[-]";
    const Program program = translate(text + "[>++[>+++<-]<-]", false);
    EXPECT_TRUE(std::none_of(program.code.begin(), program.code.end(),
                             [](const Instr& in) { return in.op == Op::JumpIfZero; }));
}

// The direct interpreter converts number literals without keeping their
// digits: at the limits of the conversion it must still agree.
TEST(DirectRun, NumberLiteralsAtTheLimitsOfTheConversion) {
    Passes direct;
    direct.translateAtOnce = 0;
    direct.directWorkPerByte = ~std::uint64_t{0} >> 32;
    std::string largest(largestExtendedDecimal());
    std::string above = largest;
    above.back() = static_cast<char>(above.back() + 1);  // one more: it ends in 0
    std::vector<std::string> texts = {"(0)", "(000)", "(x)", "()", "(9223372036854775807)", "(9223372036854775808)",
                                      "(18446744073709551616)", "(00" + largest + ")", "(" + above + ")",
                                      "(" + largest + "0)"};
    for (std::size_t digits : {4932, 4933, 4934}) texts.push_back(std::string("(").append(digits, '9').append(")"));
    for (const std::string& literal : texts) {
        test::Trial trial;
        trial.program = literal + "<<<<<<<<.>.>.>.>.>.>.>.";
        EXPECT_EQ(test::compareEngines(trial, direct).mismatch, "") << literal.substr(0, 40);
    }
}

// The direct interpreter applies a run of + - > < at once, measuring it
// eight bytes at a time: runs of every length up to past two words, ended by
// another byte or by the end of the text, must come out as the reference's.
TEST(DirectRun, RunsOfEveryLengthEndWhereTheyEnd) {
    Passes direct;
    direct.translateAtOnce = 0;
    direct.directWorkPerByte = ~std::uint64_t{0} >> 32;
    for (std::size_t length = 1; length <= 20; ++length) {
        for (const char c : {'+', '-', '>', '<'}) {
            const std::string run(length, c);
            for (const std::string& text : {"+>" + run + "+.<.>>.<<", run, "." + run, "+" + run + "-.", "+[" + run + "]."}) {
                test::Trial trial;
                trial.program = text;
                EXPECT_EQ(test::compareEngines(trial, direct).mismatch, "") << text;
            }
        }
    }
}

// Where translating after a hand-over runs out of memory, the run goes on
// directly from the hand-over, as if nothing had been handed over.
TEST(DirectRun, GoesOnDirectlyFromAHandOver) {
    Passes passes;
    passes.translateAtOnce = 0;
    passes.directWorkPerByte = 0;  // hand over at the first jump back
    for (const std::string text : {"++[>+++<-]>.", "+[>++[>+<-]<-]>>.", "+++[>,.<-]", ",-].", "[(]1)]++[>(1x2)<<-]>.",
                                   "+++[>\"ab\"<<<-]>."}) {
        auto run = [&](bool handOver) {
            const auto ran = test::runInMemory(text, "ab", true, [&](Session& s, Output& o, Input& i) -> RunStatus {
                if (!handOver) return runReference(s, o, i, RunLimits{1000});
                bool handedOver = false;
                const auto noMemory = [&](const Program&, std::uint32_t, std::uint64_t, std::uint64_t) -> std::optional<RunStatus> {
                    handedOver = true;
                    return std::nullopt;
                };
                const RunStatus status = runInParts(s, o, i, RunLimits{1000}, passes, noMemory);
                EXPECT_TRUE(handedOver) << text;
                return status;
            });
            return std::make_tuple(ran.result, ran.out, ran.session->machine);
        };
        EXPECT_EQ(run(true), run(false)) << text;
    }
}

// A loop that the translation solves as a whole, with any loops inside it,
// has no loop to enter its code at, and may hold any amount of work: the
// run must not do it all directly. A top-level loop is entered at its "["
// (the second text hands over at its own "]"); a nest inside it runs as
// its loops translated alone, from the inside out, each solved, never as
// code made from inside it, where every loop around the entry stays a
// loop. So too where the steps before it (a long comment) pay for the
// rest of the text at its first jump back, and where its outermost "["
// has no partner.
TEST(DirectRun, LoopsSolvedAsAWholeRunTranslated) {
    Passes passes;
    passes.translateAtOnce = 0;
    const std::string nest = "[>++++++++++[>++++++++++[>++++++++++[>++++++++++[-]<-]<-]<-]<-]";
    for (const std::string& text : {"+" + nest + ">>>>.", std::string("(100)<[>+++++[-]<-]>."),
                                    std::string(20'000, 'x') + "+" + nest + ">>>>.", "+[>+" + nest + ">>>>."}) {
        const std::string shown = text.substr(text.find_first_not_of('x'), 80);
        int parts = 0;
        const auto ran = test::runInMemory(text, "", false, [&](Session& s, Output& o, Input& i) {
            return runInParts(s, o, i, RunLimits{}, passes,
                              [&](const Program& part, std::uint32_t from, std::uint64_t, std::uint64_t) -> std::optional<RunStatus> {
                                  ++parts;
                                  EXPECT_EQ(from, 0u) << shown;
                                  EXPECT_TRUE(std::none_of(part.code.begin(), part.code.end(), [](const Instr& in) {
                                      return in.op == Op::JumpIfNonZero || in.op == Op::AddJumpIfNonZero;
                                  })) << shown;
                                  return Executor::forProgram(part)->run(s.machine, o, i, 0, from);
                              });
        });
        EXPECT_GE(parts, 1) << shown;
        const auto reference = test::runInMemory(text, "", false, [](Session& s, Output& o, Input& i) {
            return runReference(s, o, i, RunLimits{});
        });
        EXPECT_EQ(std::make_tuple(ran.result, ran.out, ran.session->machine),
                  std::make_tuple(reference.result, reference.out, reference.session->machine))
            << shown;
    }
}

// Loops that ran alone are not made again as the loops around them go on
// directly: with a long comment in the innermost loop of a deep nest each
// loop alone is long, and the climb from the inside out runs short before
// the top. Compared with the text translated before it runs, since the
// reference would take hours.
TEST(DirectRun, NoLoopOfANestIsTranslatedAgainAndAgain) {
    std::string text = "+";
    for (int i = 0; i < 6; ++i) text += "[>++++++++++";
    text += "[" + std::string(40'000, 'x') + "-]";
    for (int i = 0; i < 6; ++i) text += "<-]";
    text += ">>>>>>.";
    Passes passes;
    passes.translateAtOnce = 0;
    int parts = 0;
    const auto ran = test::runInMemory(text, "", false, [&](Session& s, Output& o, Input& i) {
        return runInParts(s, o, i, RunLimits{}, passes,
                          [&](const Program& part, std::uint32_t from, std::uint64_t, std::uint64_t) -> std::optional<RunStatus> {
                              ++parts;
                              return Executor::forProgram(part)->run(s.machine, o, i, 0, from);
                          });
    });
    EXPECT_LE(parts, 8);
    Passes atOnce;
    atOnce.translateAtOnce = kMaxTranslatableLength;
    const auto whole = test::runInMemory(text, "", false, [&](Session& s, Output& o, Input& i) {
        return runWithPasses(s, o, i, RunLimits{}, atOnce);
    });
    EXPECT_EQ(std::make_tuple(ran.result, ran.out, ran.session->machine),
              std::make_tuple(whole.result, whole.out, whole.session->machine));
}

using Ran = test::InMemoryRun<RunStatus>;

Ran run(const std::string& text, std::uint64_t budget = 0, const Passes& passes = {}) {
    return test::runInMemory(text, "", false, [&](Session& s, Output& o, Input& i) {
        return runWithPasses(s, o, i, RunLimits{budget}, passes);
    });
}

// Translated before they run, and run directly, which they are by default.
TEST(Translation, DeepAndLongTextsTranslateAndRun) {
    constexpr std::size_t kMillion = 1'000'000;
    const std::string open(kMillion, '[');
    const std::string close(kMillion, ']');
    Passes atOnce;
    atOnce.translateAtOnce = kMaxTranslatableLength;
    for (const Passes& passes : {atOnce, Passes{}}) {
        Ran nested = run("+" + open + "-" + close + ">+", 0, passes);
        EXPECT_EQ(nested.result, RunStatus::Completed);
        EXPECT_EQ(nested.session->machine.memory[0], 0);
        EXPECT_EQ(nested.session->machine.memory[1], 1);
        EXPECT_EQ(run(open + close + "+", 0, passes).session->machine.memory[0], 1);
        // A million "]" without partner: none is taken on a zero cell...
        EXPECT_EQ(run(close + "+", 0, passes).session->machine.memory[0], 1);
        // ...and the first taken one goes back to position 2 for ever.
        EXPECT_EQ(run("+" + close, 10'000, passes).result, RunStatus::BudgetExhausted);
        // A jump into each of many literals, each a chain of its own.
        std::string literals;
        for (int i = 0; i < 100'000; ++i) literals += "[(]1)]";
        EXPECT_EQ(run(literals + "+", 0, passes).session->machine.memory[0], 1);
    }
}

TEST(Execution, BudgetEndsLoopsAndScansThatNeverEnd) {
    const std::string fullPage = "\"" + std::string(256, 'a') + "\"";
    for (const std::string& text :
         std::vector<std::string>{"+[]", "++[--]+[--]", fullPage + "[>]", fullPage + "[<<]", "+[>+<]"}) {
        EXPECT_EQ(run(text, 100'000).result, RunStatus::BudgetExhausted) << text;
    }
}

// One executor runs a program each way in turn, and each way finds its own
// handlers in the dispatch table, not those of the way before: a warm-up
// pauses, a budget runs out, and a plain run ends.
TEST(Execution, OneExecutorRunsEachWayInTurn) {
    Session s;
    initMachine(s);
    s.programText = "+[>~<+]>.";
    const std::optional<Program> program = translateIfPossible(s, {});
    ASSERT_TRUE(program);
    std::optional<Executor> executor = Executor::forProgram(*program);
    ASSERT_TRUE(executor);
    Output out = Output::toMemory();
    Input in = Input::fromBytes("");
    for (int round = 0; round < 2; ++round) {
        initMachine(s);
        EXPECT_FALSE(executor->warmUp(s.machine, out, in, 100).finished) << round;
        initMachine(s);
        EXPECT_EQ(executor->run(s.machine, out, in, 10), RunStatus::BudgetExhausted) << round;
        initMachine(s);
        EXPECT_EQ(executor->run(s.machine, out, in), RunStatus::Completed) << round;
    }
    EXPECT_EQ(out.captured(), "\xff\xff");
}

TEST(Execution, FailedConversionLeavesTheMachineAsTheProgramLeftIt) {
    const Ran ran = run(">>+++(x)+");
    EXPECT_EQ(ran.result, RunStatus::ConversionFailed);
    EXPECT_EQ(ran.session->machine.pointer, 2);
    EXPECT_EQ(ran.session->machine.memory[2], 3);
}

}  // namespace
}  // namespace xbf::threaded
