// The differential tests' programs.
#include "differential_programs.h"

#include <functional>

#include "interpreter/number_literal.h"

namespace xbf::test {

namespace {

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

// A counted loop of the kind users write for speed: its pointer stays, its
// body works on the cells around the count with every instruction that
// needs no call, and its inner loops run on some passes and not others.
std::string countedLoop(Random& r) {
    std::string s;
    int at = -8;  // from the count, at cell 8 of page 0: the pointer starts at cell 0
    auto moveTo = [&](int cell) {
        s += cell > at ? std::string(static_cast<std::size_t>(cell - at), '>') : std::string(static_cast<std::size_t>(at - cell), '<');
        at = cell;
    };
    for (int cell = -8; cell <= 7; ++cell) {
        moveTo(cell);
        if (cell != 0) s += std::string(r.below(12), '+');
    }
    moveTo(0);
    s += '(';
    s += std::to_string(1 + r.below(60));
    s += ")<[";
    // Cells 1 to 6 and -7 to -2, mostly a few near the count: combines and
    // literals write the cell after the one they are at, which must never
    // be the count. Some loops use all of them, so that values outnumber
    // the registers.
    const bool wide = r.chance(25);
    auto anyCell = [&] {
        if (wide && r.chance(50)) return r.chance(50) ? 1 + static_cast<int>(r.below(6)) : -7 + static_cast<int>(r.below(6));
        return r.chance(70) ? 1 + static_cast<int>(r.below(5)) : -4 + static_cast<int>(r.below(3));
    };
    std::function<void(int)> body = [&](int depth) {
        const std::uint32_t pieces = 1 + r.below(depth == 0 ? (r.chance(20) ? 64 : 24) : 4);
        for (std::uint32_t i = 0; i < pieces; ++i) {
            const std::uint32_t kind = r.below(100);
            moveTo(anyCell());
            if (kind < 25) {
                s += std::string(1 + r.below(5), r.pick("+-"));
            } else if (kind < 50) {
                const char op = r.pick("~*/|&^");
                s += op;
                // A combine steps right.
                if (op == '|' || op == '&' || op == '^') at += 1;
            } else if (kind < 55) {
                s += '@';
                moveTo(anyCell());
                s += '=';
            } else if (kind < 60 && at >= 1 && at < 6) {
                // The cell and the next swap places: each pass's end
                // values are the other's start.
                s += "@[-]>[-<+>]=<";
            } else if (kind < 68) {
                if (r.chance(50)) {
                    s += '(';
                    s += std::to_string(r.below(256));
                    s += ')';
                    at += 1;
                } else {
                    s += "\"ab\"";
                    at += 2;
                }
            } else if (kind < 76) {
                s += r.chance(50) ? "[-]" : (at < 6 ? "[->+<]" : "[-<+>]");
            } else if (kind < 84) {
                // A multiple of the cell into another: sums with factors.
                const int from = at;
                int to = anyCell();
                if (to == from) to = from == 1 ? 2 : 1;
                s += "[-";
                moveTo(to);
                s += std::string(1 + r.below(9), r.pick("+-"));
                moveTo(from);
                s += ']';
            } else if (depth == 0 && r.chance(40)) {
                // An inner loop that takes 1 from a cell halved to 0 or 1,
                // or to a few, once a pass: an if, or a loop that may run
                // again. Its body leaves the cell alone, so that it ends.
                const int cell = at;
                s += std::string(r.chance(70) ? 7 : 5, '/');
                s += '[';
                for (std::uint32_t k = 1 + r.below(3); k-- > 0;) {
                    int other = anyCell();
                    if (other == cell) other = cell == 1 ? 2 : 1;
                    moveTo(other);
                    s += std::string(1 + r.below(3), r.pick("+-~*/"));
                }
                moveTo(cell);
                s += "-]";
            } else if (depth == 0) {
                // An inner loop that clears its cell, so that it ends.
                const int cell = at;
                s += '[';
                body(depth + 1);
                moveTo(cell);
                s += "[-]]";
            } else if (r.chance(30)) {
                // Inside an inner loop, a page change: what follows works on
                // another page.
                s += '$';
            }
        }
    };
    body(0);
    moveTo(0);
    s += "-]";
    return s;
}

// A counted loop of lanes, as a shift register is written: each of cells 2
// to 6 changes by runs of + - ~ * / and by a shifted copy of itself or of
// another lane, made in the cell before it through the page's first cell
// and combined into it. Long runs on one lane make values of one byte
// alone, which the native code looks up in tables; the copies of other
// lanes make values of two.
std::string laneLoop(Random& r) {
    std::string s;
    int at = 0;  // from the count, at cell 8 of page 0
    auto moveTo = [&](int cell) {
        s += cell > at ? std::string(static_cast<std::size_t>(cell - at), '>') : std::string(static_cast<std::size_t>(at - cell), '<');
        at = cell;
    };
    s += ">>>>>>>>";
    for (int cell = 1; cell <= 6; ++cell) {
        moveTo(cell);
        s += std::string(1 + r.below(40), '+');
    }
    moveTo(0);
    s += '(';
    s += std::to_string(1 + r.below(200));
    s += ")<[";
    const std::uint32_t pieces = 2 + r.below(12);
    for (std::uint32_t i = 0; i < pieces; ++i) {
        const int lane = 2 + static_cast<int>(r.below(5));
        if (r.chance(50)) {
            moveTo(lane);
            const std::uint32_t ops = 1 + r.below(8);
            for (std::uint32_t k = 0; k < ops; ++k) {
                const char op = r.pick("+-~*/");
                s += (op == '+' || op == '-') ? std::string(1 + r.below(9), op) : std::string(1, op);
            }
        } else {
            moveTo(r.chance(60) ? lane : 2 + static_cast<int>(r.below(5)));
            s += '@';
            moveTo(lane - 1);
            s += '=';
            s += std::string(1 + r.below(7), r.pick("*/"));
            s += r.chance(70) ? '^' : r.pick("|&");
            at = lane;
        }
    }
    moveTo(0);
    s += "-]";
    return s;
}

}  // namespace

std::string randomInput(Random& r) {
    std::string in;
    const std::uint32_t length = r.below(6);
    for (std::uint32_t i = 0; i < length; ++i) in += static_cast<char>(r.below(256));
    return in;
}

std::string randomProgram(Random& r) {
    // Many programs start by filling a few cells, so that loops run.
    if (r.chance(10)) return countedLoop(r);
    if (r.chance(5)) return laneLoop(r);
    std::string program(r.below(4), '+');
    program += r.chance(25) ? dense(r) : generate(r, 0);
    return program;
}

std::string cycleLoop(const std::string& extra, const std::string& step, bool stepFirst) {
    return std::string(stepFirst ? "[>-" : "[>") +
           ">>>>[-]+<<[-]>[-]<<<[->>+>+<<<]>>>[-<<<+>>>]<[>>[-]<<[-]]>>[<<<<[-]>[-<+>>+<]>[-<+>]>>[-]]<<<<" +
           (stepFirst ? "<" : "-<") + extra + step + "]";
}

namespace {

// Remainder loops from counts below, at and above the cell's value, with
// cycles of 1, 256 (a 0) and others; with cells that gain or are set each
// pass and a counter stepping by 3; stepping before the test; with a cycle
// that the loop changes, which stays a loop; in a loop of their own; and
// wrapping around the page.
std::vector<std::string> cyclePrograms() {
    struct Start {
        int count, value, cycle;
    };
    const Start starts[] = {{7, 5, 3}, {3, 5, 3}, {7, 0, 3}, {200, 0, 0}, {9, 4, 1},
                            {255, 254, 7}, {0, 5, 3}, {1, 0, 0}, {130, 2, 255}};
    const std::string shapes[] = {cycleLoop(), cycleLoop(">>>>>>++<<<<<<>>>>>>>[-]+++<<<<<<<", "---"),
                                  cycleLoop("", "-", true), cycleLoop(">>+<<"),
                                  ">>>>>>>>(2)<[<<<<<<<<(N)<" + cycleLoop() + ">>>>>>>>-]"};
    std::vector<std::string> programs;
    for (const char* at : {"", "(253)<\\"}) {
        for (const Start& s : starts) {
            for (std::string shape : shapes) {
                const std::string count = std::to_string(s.count);
                if (const auto n = shape.find('N'); n != std::string::npos) shape.replace(n, 1, count);
                programs.push_back(std::string(at) + "(" + count + ")(" + std::to_string(s.value) + ")(" +
                                   std::to_string(s.cycle) + ")<<<" + shape);
            }
        }
    }
    return programs;
}

}  // namespace

// Each entry exercises one trap; the tests compare, so no entry states what
// it prints.
const std::vector<std::string>& trickyPrograms() {
    const std::string r256(256, '>');
    const std::string l256(256, '<');
    static const std::vector<std::string> programs = {
        // Jumps into literals and comments, unmatched brackets.
        "[\"]\"]", "+[\"]\"]", "[(]1)]+.", "+[(]1)-]", ".,.]", "+[-]+]", "]", "+]", "[", "+[", "[]", "+[]>+[]",
        "+[>[-]<-]", "[[-]+]>+.", "\"[\"+[\"]\"-]", "+[\"[\"-]\"]\"", "++[(a]b)-]", "+[[\"]\"]-]",
        "+[>+<-\"]\"]>.", "+>+<]", ",[.,]", "+[.[-]]", "+[,.]",
        // Brackets that a literal makes cross: loops 1..9 and 2..8 overlap in
        // the translated form, and a jump from the top lands inside both.
        "[[[<|(]]])", "+[[[<&(]]])+.", "[[[[<|(]]]])",
        // Offsets of 256 and more alias the counter or each other.
        "+++[-" + r256 + "--" + l256 + "]", "++++[-" + r256 + ">+" + l256 + "<]", "+++[->" + r256 + "+" + l256 + "<]",
        "+++++[>+<" + r256 + "-" + l256 + "]", "+[-" + r256 + "+" + l256 + "]",
        // Counters stepping by even amounts, and by odd ones other than 1.
        "++[--]", "+++[--]", "++++[--]", "+++++[---->+<]", "+++[--->++<]", "+++++++[--->+<]>.",
        // Wrapping pointer; combines at pointer 255 and on page 255.
        std::string("<+>") + std::string(255, '>') + "+", "(1)<$(8)$<<(5)<|$", "(255)<$<+|", "(255)<$<+&", "(255)<$<+^",
        "(255)<$(7)<<|", "+<|>.", std::string("(3)<$") + std::string(254, '>') + "\"a[.\"",
        // Hot inner loops of loops whose pointer stays, where native code
        // takes over from a warm-up inside the outer loop, below its top:
        // one the outer loop's pass runs on to its end, one that calls out
        // and combines across cells.
        "++[>+++[>~<-]<-]>>.", "+++[>++[>^<-]>.<<-]>>.",
        // Run directly, a text hands over one top-level loop at a time:
        // entered at a loop that stays a loop after jumps back of one made
        // into other code, or with the pointer short of the counter that
        // the loop tests where it is; left without a loop to enter; and
        // not handed over alone where a literal reads on past its end.
        "++[>+++[->+<]>[.-]<<-]>>>.", "+++++[>>+++[.-]<<-]>>.", "+++[->+<]>.[-]<+.", "++[>+++[>.<-]\"ab]c\">.",
        "+[>++[>+++[.-]>+<<-]<-]>>>.[-]++[->+<]>.",
        // A top-level loop whose "[" a literal before it holds, left by a
        // literal that holds its "]"; and one entered again and again
        // through an unmatched "]".
        "++++\"[\">+++++++[<++++++>-]<.\"]\".", ",>[-]++[>+++++[->++++<]<-]>>.<<<-]",
        // Hot loops one after another, with code that runs once around
        // them, and nests of them: native code made for the loops around
        // where it takes over hands the run back past their end, to warm
        // up again for the next.
        "+++[>++++[>*~<-]<-]>>.<<++[>>>~*<<<-]>>>.[-]<<<(9)<[>>>>+*<<<<-]>>>>.",
        "++[>+++[>~<-]>.<<-]>>>(4)<[>+++[>^<-]<-]>>.(3)<[>/|<-]>.",
        "(5)<[>++++[>*<-]>[>~<-]<<-]>>>.<(2)<[>>*<<-]>>.",
        // Taken over inside a loop whose pointer moves, left into code
        // that reads what its registers held.
        "(6)<[>>+*~<<-]>>.<<(7)<[>(3)<[>~<-]<-]>>.",
        // Left where the program ends: a nest whose next op is the end,
        // and loops followed by one op; left from a fast copy into code
        // out of line, which a literal's bracket leads to, from a walk, from
        // a loop that a literal makes cross another, and on another page.
        "(9)<[>(7)<[>*~<-]<-]", "(9)<[>~<-]>.", "(9)<[>/<-](3)<[>*<-]",
        "(9)<[>(7)<[>+*~<->>\"]\"<<<]<-]>.", "(9)<[>(7)<[>+<->>\"]\"<<<]<-]>.>.",
        "(9)<[>(200)<[[[<|(]]])<-]", "+>+>+>+>+<<<<(90)<[>[+>]<[<]<-]>>>>>>.",
        ">+<(9)<[>$+$<-]>.<$>.", ">+<(9)<[>$(5)<[>+*<-]$<-]>.<$>.>.",
        // A loop whose pointer moves across the page's end after a first
        // region: its pointer test fails in the code made for the rest.
        "(9)<[>(7)<[>~<-]<-]" + std::string(18, '>') + "(254)<" + std::string(180, '>') + "+[->+>+<]>.>." +
            std::string(200, '<') + ".>.>.",
        // Hundreds of loops one after another, of kinds the code makes in
        // different ways, each leaving cells that the next reads: the run
        // hands over the first alone and, after it, the rest.
        [] {
            const std::string kinds[] = {"(5)<[>+*~>+++<<-]", "(4)<[>(3)<[>~<-]<-]", "(6)<[>>+<^<-]",
                                         "(3)<[>>+*~<<-]>>.<<", "(2)<[>@>=*<<-]", "+>+>+<<(3)<[>[+>]<[<]<-]"};
            std::string text;
            for (int i = 0; i < 300; ++i) text += kinds[i % 6] + (i % 7 == 0 ? ">.<" : "");
            return text;
        }(),
        // An inner loop whose pointer stays, taken over where its cells lie
        // within the page and then run where they wrap around its end:
        // first made without its general copy, then again with it.
        std::string(240, '>') + std::string(20, '+') + "[>+++++++[>~*>+<<-]<[->+<]>-]>.>.",
        // Pointer and page set at run time inside loops.
        "+++[>(5)<\\<-]", "++[(1)<$-]", "(3)<\\+[-\\]", "(7)<$+++[->+<]>.", "+[\\+++]",
        ">>>(1)<$<<+.>[-]<$=@", ">>(9)<\\+>>+<<<.", "+>(2)<$[-]>>(0)<$<+[<]",
        // Loops that change the page: one whose cells are each used too
        // seldom between changes to be kept in registers, one whose cell
        // used on both pages is kept in one across the changes, and one of
        // more cells than the general copy has indexes, none in a register.
        ">>>>+$++$+++$$<(9)<[>$>+<$>++<$>+++<$<-]>>.<$>.<$>.<$>.", "+>(9)<[>*~*~+*<<$>>~*~*+<<$>-]>.<<$>>.",
        "(0)(5)(1)<<[>>>\"abcdefghij\"" + std::string(10, '<') + "|||||||||" + std::string(11, '<') + "$>+<$<-]" +
            std::string(12, '>') + "." + std::string(11, '<') + "$>.",
        // Runs of changes of one cell, shifts of eight bits and more among
        // them: in memory, and in a register of a loop that calls out.
        "(77)<+*~////////////+~*.(77)<*********+.-/~*.", ">(9)<[>+*~//////////+~*.<-]>.",
        // Loops whose pointer moves, with a count used often enough to be
        // kept in a register and strings that are not: across the page's
        // end too.
        ">(5)<@[\"abc\"=-@].", "(247)<\\(3)<@[\"abc\"=-@].",
        // A cell changed and then combined into: at pointer 255, where the
        // combine goes to the next page (or, on the last page, nowhere) and
        // the changed cell is the page's first; and in a fast copy where
        // neither cell has a register.
        "(7)(255)<\\+++++>++<^.>>[-]+$<<.", "(255)<$(7)(255)<\\+++++>++<^.>>[-]+$<<.",
        "(9)<[" + [] {
            std::string cells;
            for (int i = 0; i < 12; ++i) cells += ">+*~";
            return cells;
        }() + ">>+<^." + std::string(14, '<') + "-]",
        // Scans that find a zero, and scans on a page without one.
        "+>+>+>[<]", "+>+>+>+<<<[>]", "+>>+>>+<<<<[>>]", std::string("+") + std::string(255, '>') + "+[>]",
        // Loops that add and walk on: by steps of 1, 2, 3, 4 and 16, back,
        // onto cells behind the start, ending at the page's end, wrapping
        // around it (which runs them as written), from cells too near the
        // page's start for their adds, and adding ahead of the test.
        "(1)(3)(5)(7)(9)(11)(13)<<<<<<<[>++<++>>]<<[<<]>.>.", "(5)(6)(7)(8)(9)(10)<[-<+<]>.>.>.",
        "(1)(2)(3)(4)(5)(6)(7)(8)(9)(0)<<<<<<<<<<[+++>]<.<.", "(1)(2)(3)(4)(5)(6)(7)(8)(9)<<<<<<<<<[>+>+>]>.",
        "(9)(9)(9)(9)(9)(9)(9)(9)(9)<<<<<<<<<[>>+<+>>>]<.<.", ">>(1)(2)(3)(4)(5)(6)(7)<<<<<[<<+>>>]<<.>.",
        "+(250)<\\+>+>+>+>+>+<<<<<[>+<+++>>]>.<.<.", "(254)<\\+>+<[>+<+>>]>.<<.",
        "(2)(2)(2)<<<[<+>>]<.<.", "+>>(255)<<<[>>+<]>.>.",
        // Walks that complement, alone and with adds before and after, by
        // steps of 1, 2 back, 3 and 16.
        "(1)(2)(3)(4)(5)(6)(7)(8)(9)(0)<<<<<<<<<<[~>]<.<.", "(1)(2)(3)(4)(5)(6)(7)(8)(9)(0)<<<<<<<<<<[~++~>]<.<.",
        "(5)(6)(7)(8)(9)(10)<[~<+~<]>.>.>.", "(9)(9)(9)(9)(9)(9)(9)(9)(9)<<<<<<<<<[>>~<~>-~>>]<.<.",
        std::string("+") + std::string(16, '>') + "+" + std::string(16, '>') + "+" + std::string(32, '<') +
            "[>~<~" + std::string(16, '>') + "]" + std::string(31, '<') + ".>.",
        std::string("+") + std::string(16, '>') + "+" + std::string(16, '>') + "+" + std::string(32, '<') +
            "[>+++<" + std::string(16, '>') + "]" + std::string(15, '<') + ".",
        // A cell changed right before a combine of it with the cell eax
        // holds, either being the one combined into: in the page, across
        // its end and on the last page.
        ",>,<+*~>/<^.>.", ",>,<~*+>/<&.>.", "(255)<\\,>,<+*~>/<^.>>[-]+$<<.",
        "(255)<\\,>,<~*+>/<^.>>[-]+$<<.", "(255)<$(255)<\\,>,<+*~>/<&.>.", "(255)<$(255)<\\,>,<~*+>/<|.>.",
        ",>,(9)<[<<+*~>/<^>>-]<<.>.", ",>,<~*+>~/<&.>.", "(255)<\\,>,<~*+>~/<^.>>[-]+$<<.",
        // A cell changed just before a combine from the page's last cell,
        // which goes to the next page and leaves the changed one as it is:
        // one combine, and a chain of two.
        ",+++<|>.<$>.", ",+++<||>.<$>.",
        // A = whose cell the next op changes: another cell, the page's
        // first itself, and at the top of a loop.
        ",@>=+.<=*.>=~/.", ",@=+.=~.", ",@(5)<[>=+<-]>.",
        // Jumps by backslash and hops by $ in loops whose targets change from
        // pass to pass, so that the value the last pass left is sometimes
        // right and sometimes not: a chase along a cycle of pointers that
        // counts each down, and pages whose links the loop changes.
        ">(3)(5)(2)(4)(1)<<<<<[\\-]>.>.>.>.>.", ">(3)(5)(2)(4)(1)<<<<<[\\\\-]>.>.",
        ">>>>+$++$+++$$<<<<>(9)<[>>$-<<<-]>>>.$.$.$.", ">>>>+$++$+>++<$$<<<<>(30)<[>$>+<-<-]>>$>.<$>.<$>.",
        // Nested loops that compose.
        "++++++++[>++++++++[>++++<-]<-]>>.", ">+>+>+>+>++<[>[<+++>->>>>>+++[->+++++<]>[-]<<<<<<]<<]>.",
        "+++[>++++++++++[>++++++++++[-]<-]<-]>>>.", "++[>+++[>++[>+<-]<-]<-]>>>.", "++[>++[-]>+[-]<<-]",
        "+++[>+>[-]<<-]", "+++[>[-]+>+<<-]>.>.",
        // Loops run as values: an inner loop that starts to run on a later
        // pass, a cell every pass leaves at 1 that an inner loop tests, and
        // two cells swapped through the page's first cell on every pass.
        ">(20)<[>+@>=///[>+<[-]]<<-]>.>.>.", ">(9)<[>[>+<[-]]+<-]>.>.", ">>(3)(7)<<<(5)<[>@[-]>[-<+>]=<<-]>.>.",
        // Ifs inside loops run as values: an if by a cell halved to 0 or 1,
        // one halved to 0 to 3 that may run again, an if that sets a cell
        // which the pass then reads and sets again, and one that stores the
        // page's first cell.
        ">(60)<[>+++++++++++++@>=///////[<+>>~<-]<<-]>.>.>.", ">(60)<[>+++++++++++++@>=//////[<+>>~<-]<<-]>.>.>.",
        ">(60)<[>+++++++++++++@>=///////[>(5)<<[-]]>[->+<](7)<<<<-]>.>.>.>.>.",
        ">(60)<[>+++++++++++++@>=///////[>++>~<<@[-]+-]<<-]=.>.>.>.>.",
        // A cell that a pass sets to a constant only while its inner loops
        // stay skipped, on the first pass and on the passes after it.
        "+++>>+++++++>+<<<[>[-]>>[<<+>>[-]]+<<&<<-]", "+>+++>+>+++++++<<[>>>[<<+>>[-]]<<&<[-]>>=<<<-]",
        // The same where the inner loop changes the page that the pass stores
        // the page's first cell of, and where it stops the run.
        "+>+++[[(255)<$-----[->-<]]@]", "+>+++>+++++<[[(x)]>[-]++<-]",
        // Literals with warnings, failures and wrapping.
        "<(2x5-8)+.", "+.(x)+", "(1a2)", "(\n-5)", "(12", "+[(12)<-]", "++[(1x)-]",
        std::string("+.(") + std::string(4933, '9') + ")",
        std::string("(") + std::string(4932, '9') + ")", "(0000000000000000000000000000001)", "\"ab", "+[\"ab\"<<-]",
        // Leading zeros around comments, and one digit more than any value has.
        "(0x00)<.", std::string("(0x0") + std::string(largestExtendedDecimal()) + ")",
        std::string("+.(1") + std::string(4933, '0') + ")",
        // Texts too large to translate at once, whose loop goes on translated
        // from the middle of a literal: after an unmatched "]" (position 2)
        // and after a "[" inside a string. The count lives in the page's
        // first cell, so the drifting pointer does not matter.
        "(30)" + std::string(40000, 'a') + "=-@]", "(30)\"x[>>\"(1\"5)" + std::string(40000, 'a') + "=-@]",
        // Lanes of a shift register whose tables look up a cell's start
        // after the pass has stored the cell, where the steps as written
        // read it before; and where the index register holds more than its
        // byte.
        ">>>>>>>>>" + std::string(31, '+') + ">" + std::string(33, '+') + ">++++++++>" + std::string(31, '+') + ">" +
            std::string(39, '+') + ">+++++<<<<<<(174)<[>>@>>=***^<<@<=/^<*/>>@>=***^<@<=*****|<<<~>@=/^<<<<-]",
        ">>>>>>>>>(77)(13)(200)<<<<(250)<[>+++*>>@<=***^++~/*<<[->>+<<]>>*+~/<<<-]",
        // The later passes at once: a lane xored with a constant and
        // counted up, under counters stepping by -1, -3 and +1; a sum and a
        // doubling, which loses a bit each pass, under a step of -5; a
        // halving; constants that every pass stores again, one xored into
        // a lane. Then passes that must run one by one: an inner loop left
        // in them, two lanes that take each other in, and an even step.
        ">(200)<[>>[-]+++++++^+<<<-]>>.>.", ">(200)<[>>[-]+++++++^+<<<---]>>.>.", ">(7)<[>>[-]+++++++^+<<<+]>>.>.",
        ">(9)<[>+++>*<<-----]>.>.", ">(77)>+++++<<[>>>/+++++<<<---]>>>.", ">(250)<[>>>(7)(300)<<<^^@<<<<=^+<<-]>>.>>.",
        ">(40)>+<<[>" + std::string(37, '+') + "@>=///////[>+<[-]]>>[-]@<<<<-]>.>.>.", ">(30)>+++>+<<<[>^@<=<-]>.>.>.",
        ">(30)<[>>[-]+++++++^+<<<--]>>.>.",
        // The later passes at once on the page's first cell, doubled and
        // counted up through tables, under steps of -1 and -3; and on a lane
        // that takes in a cell the first pass empties and sets, so that only
        // the passes after it close.
        ">>>(200)(3)(9)<<<[>=*+@[-]<-]>.>.", ">>>(255)(3)(9)<<<[>=*+@[-]>~*+<<---]>.>.", "(200)(3)(9)<<<[>[->++<](5)>~*+<<<-]>.>.",
    };
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v = programs;
        const std::vector<std::string> cycles = cyclePrograms();
        v.insert(v.end(), cycles.begin(), cycles.end());
        return v;
    }();
    return all;
}

}  // namespace xbf::test
