// The reference engine is the oracle: generated programs and a table of
// tricky ones must leave the same output, status and machine on the
// optimising engine, with every pass on and with each pass off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "differential.h"
#include "interpreter/number_literal.h"

namespace xbf::test {
namespace {

// splitmix64: the same sequence on every platform, unlike the standard
// distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    bool chance(std::uint32_t percent) { return below(100) < percent; }
    char pick(const std::string& from) { return from[below(static_cast<std::uint32_t>(from.size()))]; }

private:
    std::uint64_t state_;
};

const std::string kInstructions = "><+-.,=@\\$/*|&^~[]\"(";

// Fragments that reach the places where an optimiser can go wrong.
const std::vector<std::string> kFragments = {
    "[-]", "[+]", "[--]", "[---]", "[-+]", "[>]", "[<]", "[>>]", "[<<<]", "[>>>>>>>>>>]",
    "[->+<]", "[-<+>]", "[->++>+++<<]", "[-->+<]", "[--->+<]", "[->-<]", "[>+<-]", "[->>+<<]",
    "[>[->+<]<-]", "[>++[-]<-]", "[>+++[>+<-]<-]", "[>[-]<-]", "[->[-]<]", "[[-]>]", "[>[>]<-]",
    "[-[->+<]]", "[.-]", "[,-]", "[>.<-]", "[-]+", "+[-]", "[[-]]", "[[[-]]]", "[>>[-]<<-]",
    "[->>[-]+<<]", "[-" + std::string(256, '>') + "+" + std::string(256, '<') + "]",
    "[-" + std::string(257, '>') + "+" + std::string(257, '<') + "]",
    "[--" + std::string(256, '>') + "+" + std::string(256, '<') + "]",
    "[->+" + std::string(255, '>') + "+" + std::string(255, '<') + "<]",
    std::string(255, '>'), std::string(256, '<'), std::string(250, '>'), "<|", "<&", "<^", "|<<", "<^>",
    "$", "(255)<$", "(1)<$", "(254)<$", "\\", "(200)<\\", "=", "@", "=>@<", "~", "*", "/",
    "\"[]\"", "\"]\"", "\"[\"", "\"ab\"", "\"\"", "\"+[.\"", "(12)", "(1a2)", "()", "(x)", "(258)",
    "(99999999999999999999)", "(9223372036854775807)", "(007)", "(3", "\"unclosed", ")", "a b\n",
    "\x80\xff", "]", "[", "]]", "[[", ",", ".", "+", "-", ">", "<", "+++", "---", ">>>", "<<<",
};

std::string generate(Random& r, int depth) {
    std::string s;
    const std::uint32_t pieces = 1 + r.below(depth == 0 ? 24 : 8);
    for (std::uint32_t i = 0; i < pieces; ++i) {
        const std::uint32_t kind = r.below(100);
        if (kind < 30) {
            s += r.pick(kInstructions);
        } else if (kind < 45) {
            s += std::string(1 + r.below(6), r.pick("+-><"));
        } else if (kind < 75) {
            s += kFragments[r.below(static_cast<std::uint32_t>(kFragments.size()))];
        } else if (kind < 85 && depth < 3) {
            s += '[';
            s += generate(r, depth + 1);
            if (r.chance(90)) s += "]";
        } else if (kind < 92) {
            // A literal with brackets and quotes that other paths read as code.
            s += r.pick("\"(");
            const std::uint32_t length = r.below(8);
            for (std::uint32_t j = 0; j < length; ++j) s += r.pick("0123456789az []\"()+-.>|");
            if (r.chance(80)) s += r.pick("\")");
        } else {
            s += static_cast<char>(1 + r.below(255));
        }
    }
    return s;
}

// Brackets, quotes and parentheses close together: paths that enter
// literals, and brackets that pair across them.
std::string dense(Random& r) {
    static const std::string alphabets[] = {"[]\"+-<>.", "[]()+-1a<>", "[]\"()+-<>|$\\,.0"};
    const std::string& alphabet = alphabets[r.below(3)];
    std::string s;
    const std::uint32_t length = 1 + r.below(40);
    for (std::uint32_t i = 0; i < length; ++i) s += r.pick(alphabet);
    return s;
}

std::string randomInput(Random& r) {
    std::string in;
    const std::uint32_t length = r.below(6);
    for (std::uint32_t i = 0; i < length; ++i) in += static_cast<char>(r.below(256));
    return in;
}

struct Variant {
    const char* name;
    opt::Passes passes;
};

std::vector<Variant> variants() {
    auto without = [](const char* name, bool opt::Passes::*pass) {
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
    return {{"all passes", {}},
            without("without merged runs", &opt::Passes::mergeRuns),
            without("without offset folding", &opt::Passes::foldOffsets),
            without("without scans", &opt::Passes::scans),
            without("without closed forms", &opt::Passes::closedForms),
            without("without ifs", &opt::Passes::ifs),
            direct("run directly, translated from the first loop", 0),
            direct("run directly, translated once the work outweighs the rest", 1),
            direct("run directly to the end", ~std::uint64_t{0} >> 32),
            tinySolverBudget()};
}

void expectSame(const Trial& trial, int& compared) {
    bool counted = false;
    for (const Variant& variant : variants()) {
        const Verdict verdict = compareEngines(trial, variant.passes);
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

TEST(Differential, GeneratedProgramsAgree) {
    Random r(fromEnvironment("XBF_DIFFERENTIAL_SEED", 20240611));
    int compared = 0;
    const int kTrials = static_cast<int>(fromEnvironment("XBF_DIFFERENTIAL_TRIALS", 4000));
    for (int i = 0; i < kTrials && !HasFailure(); ++i) {
        Trial trial;
        // Many programs start by filling a few cells, so that loops run.
        trial.program.assign(r.below(4), '+');
        trial.program += r.chance(25) ? dense(r) : generate(r, 0);
        trial.input = randomInput(r);
        trial.warnFlag = r.chance(30);
        trial.budget = 20'000;
        expectSame(trial, compared);
    }
    // Most trials must finish, or the comparison says little.
    EXPECT_GT(compared, kTrials / 2);
}

// Each entry exercises one trap; the test compares, so no entry states what
// it prints.
TEST(Differential, TrickyProgramsAgree) {
    const std::string r256(256, '>');
    const std::string l256(256, '<');
    const std::vector<std::string> programs = {
        // Jumps into literals and comments, unmatched brackets.
        "[\"]\"]", "+[\"]\"]", "[(]1)]+.", "+[(]1)-]", ".,.]", "+[-]+]", "]", "+]", "[", "+[", "[]", "+[]>+[]",
        "+[>[-]<-]", "[[-]+]>+.", "\"[\"+[\"]\"-]", "+[\"[\"-]\"]\"", "++[(a]b)-]", "+[[\"]\"]-]",
        "+[>+<-\"]\"]>.", "+>+<]", ",[.,]", "+[.[-]]", "+[,.]",
        // Offsets of 256 and more alias the counter or each other.
        "+++[-" + r256 + "--" + l256 + "]", "++++[-" + r256 + ">+" + l256 + "<]", "+++[->" + r256 + "+" + l256 + "<]",
        "+++++[>+<" + r256 + "-" + l256 + "]", "+[-" + r256 + "+" + l256 + "]",
        // Counters stepping by even amounts, and by odd ones other than 1.
        "++[--]", "+++[--]", "++++[--]", "+++++[---->+<]", "+++[--->++<]", "+++++++[--->+<]>.",
        // Wrapping pointer; combines at pointer 255 and on page 255.
        "<+>" + std::string(255, '>') + "+", "(1)<$(8)$<<(5)<|$", "(255)<$<+|", "(255)<$<+&", "(255)<$<+^",
        "(255)<$(7)<<|", "+<|>.", "(3)<$" + std::string(254, '>') + "\"a[.\"",
        // Pointer and page set at run time inside loops.
        "+++[>(5)<\\<-]", "++[(1)<$-]", "(3)<\\+[-\\]", "(7)<$+++[->+<]>.", "+[\\+++]",
        ">>>(1)<$<<+.>[-]<$=@", ">>(9)<\\+>>+<<<.", "+>(2)<$[-]>>(0)<$<+[<]",
        // Scans that find a zero, and scans on a page without one.
        "+>+>+>[<]", "+>+>+>+<<<[>]", "+>>+>>+<<<<[>>]", "+" + std::string(255, '>') + "+[>]",
        // Nested loops that compose.
        "++++++++[>++++++++[>++++<-]<-]>>.", ">+>+>+>+>++<[>[<+++>->>>>>+++[->+++++<]>[-]<<<<<<]<<]>.",
        "+++[>++++++++++[>++++++++++[-]<-]<-]>>>.", "++[>+++[>++[>+<-]<-]<-]>>>.", "++[>++[-]>+[-]<<-]",
        "+++[>+>[-]<<-]", "+++[>[-]+>+<<-]>.>.",
        // Literals with warnings, failures and wrapping.
        "<(2x5-8)+.", "+.(x)+", "(1a2)", "(\n-5)", "(12", "+[(12)<-]", "++[(1x)-]", "+.(" + std::string(4933, '9') + ")",
        "(" + std::string(4932, '9') + ")", "(0000000000000000000000000000001)", "\"ab", "+[\"ab\"<<-]",
        // Leading zeros around comments, and one digit more than any value has.
        "(0x00)<.", "(0x0" + std::string(largestExtendedDecimal()) + ")", "+.(1" + std::string(4933, '0') + ")",
    };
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
