// The optimising engine's own pieces: the text index against the reference's
// scans and conversions, what the translation makes of loop idioms (through
// the listing), and texts whose size or nesting would break a recursive or
// quadratic translator.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "in_memory_run.h"
#include "interpreter/bracket_scan.h"
#include "interpreter/number_literal.h"
#include "interpreter/optimizing/engine.h"
#include "interpreter/optimizing/listing.h"
#include "interpreter/optimizing/text_index.h"

namespace xbf::opt {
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
        // Changes of one cell merge across changes of others.
        {"+>+<+>-<+", "AddAt 0 3\nEnd\n"},
        {"(5)<+*", "SetAt 0 12\nEnd\n"},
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

TEST(Translation, NestedMultiplicationLoopsAreSolved) {
    // bench.b's inner nest and long.b's hot loop: no jump remains.
    for (const std::string& text : {std::string(">++++++++++[>++++++++++[>++++++++++[-]<-]<-]"),
                                    std::string("[<+++>->>>>>+++[->+++++<]>[-]<<<<<<]"),
                                    std::string("[>++[>+++<-]<-]")}) {
        const std::string listing = listed(text);
        EXPECT_FALSE(has(listing, "Jump")) << text << "\n" << listing;
    }
}

using Ran = test::InMemoryRun<RunStatus>;

Ran run(const std::string& text, std::uint64_t budget = 0) {
    return test::runInMemory(text, "", false,
                       [&](Session& s, Output& o, Input& i) { return runOptimizing(s, o, i, RunLimits{budget}); });
}

TEST(Translation, DeepAndLongTextsTranslateAndRun) {
    constexpr std::size_t kMillion = 1'000'000;
    const std::string open(kMillion, '[');
    const std::string close(kMillion, ']');
    Ran nested = run("+" + open + "-" + close + ">+");
    EXPECT_EQ(nested.result, RunStatus::Completed);
    EXPECT_EQ(nested.session->machine.memory[0], 0);
    EXPECT_EQ(nested.session->machine.memory[1], 1);
    EXPECT_EQ(run(open + close + "+").session->machine.memory[0], 1);
    // A million "]" without partner: none is taken on a zero cell...
    EXPECT_EQ(run(close + "+").session->machine.memory[0], 1);
    // ...and the first taken one goes back to position 2 for ever.
    EXPECT_EQ(run("+" + close, 10'000).result, RunStatus::BudgetExhausted);
    // A jump into each of many literals, each a chain of its own.
    std::string literals;
    for (int i = 0; i < 100'000; ++i) literals += "[(]1)]";
    EXPECT_EQ(run(literals + "+").session->machine.memory[0], 1);
}

TEST(Execution, BudgetEndsLoopsAndScansThatNeverEnd) {
    const std::string fullPage = "\"" + std::string(256, 'a') + "\"";
    for (const std::string& text :
         std::vector<std::string>{"+[]", "++[--]+[--]", fullPage + "[>]", fullPage + "[<<]", "+[>+<]"}) {
        EXPECT_EQ(run(text, 100'000).result, RunStatus::BudgetExhausted) << text;
    }
}

TEST(Execution, FailedConversionLeavesTheMachineAsTheProgramLeftIt) {
    const Ran ran = run(">>+++(x)+");
    EXPECT_EQ(ran.result, RunStatus::ConversionFailed);
    EXPECT_EQ(ran.session->machine.pointer, 2);
    EXPECT_EQ(ran.session->machine.memory[2], 3);
}

}  // namespace
}  // namespace xbf::opt
