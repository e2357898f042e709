// xbf-debug end to end: scripts of commands run through the real binary
// with -x, each transcript compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "debugger/commands.h"
#include "end_to_end.h"
#include "process.h"

namespace xbf::test {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// A debugging session: the program in prog.xbf, the commands in a script,
// the files it reads, and what it must show and leave.
struct Transcript {
    std::string name;
    std::string program;
    std::vector<std::string> script;
    std::vector<std::string> arguments;  // after the program file
    std::string input;                   // standard input
    Files given;
    std::string out;
    Files written;  // files the session must have written, with their bytes
};

const std::vector<Transcript>& transcripts() {
    static const std::vector<Transcript> all = {
        {"step_next_finish_where",
         "++[>+<-]>.",
         {"where", "step 2", "next", "s", "finish", "restart", "step 5", "where", "f", "n", "n"},
         {},
         "",
         {},
         "Program prog.xbf: 10 bytes. \"help\" lists the commands.\n"
         "At 1 (line 1, column 1) '+': pointer 0, page 0, cell 0\n"
         "(xbf-debug) where\n"
         "Position 1 of 10 (line 1, column 1), after 0 steps\n"
         "  ++[>+<-]>.\n"
         "  ^\n"
         "Next: '+' adds 1 to the cell\n"
         "Pointer 0, page 0, cell 0:0 = 0\n"
         "(xbf-debug) step 2\n"
         "At 3 (line 1, column 3) '[': pointer 0, page 0, cell 2\n"
         "(xbf-debug) next\n"
         "At 9 (line 1, column 9) '>': pointer 0, page 0, cell 0\n"
         "(xbf-debug) s\n"
         "At 10 (line 1, column 10) '.': pointer 1, page 0, cell 2\n"
         "(xbf-debug) finish\n"
         "finish: the position is in no loop.\n"
         "(xbf-debug) restart\n"
         "Starting again from position 1.\n"
         "At 1 (line 1, column 1) '+': pointer 0, page 0, cell 0\n"
         "(xbf-debug) step 5\n"
         "At 6 (line 1, column 6) '<': pointer 1, page 0, cell 1\n"
         "(xbf-debug) where\n"
         "Position 6 of 10 (line 1, column 6), after 5 steps\n"
         "  ++[>+<-]>.\n"
         "       ^\n"
         "Next: '<' moves the pointer left\n"
         "Pointer 1, page 0, cell 0:1 = 1\n"
         "(xbf-debug) f\n"
         "At 9 (line 1, column 9) '>': pointer 0, page 0, cell 0\n"
         "(xbf-debug) n\n"
         "At 10 (line 1, column 10) '.': pointer 1, page 0, cell 2\n"
         "(xbf-debug) n\n"
         "\x02\n"
         "The program completed after 15 steps.\n",
         {}},
        {"breakpoints",
         "+[->+<]>.",
         {"break 5", "break /+</", "b .", "break 10", "break 0", "break /x/", "break ~", "info breaks", "c", "c", "c", "delete 1", "i", "delete 7", "d 2", "c", "c", "run", "delete", "r"},
         {},
         "",
         {},
         "Program prog.xbf: 9 bytes. \"help\" lists the commands.\n"
         "At 1 (line 1, column 1) '+': pointer 0, page 0, cell 0\n"
         "(xbf-debug) break 5\n"
         "Breakpoint 1 at 5.\n"
         "(xbf-debug) break /+</\n"
         "Breakpoint 2 on /+</ at 1 position: 5.\n"
         "(xbf-debug) b .\n"
         "Breakpoint 3 on every '.' at 1 position: 9.\n"
         "(xbf-debug) break 10\n"
         "break: position 10 is beyond the end of the text (9 bytes).\n"
         "(xbf-debug) break 0\n"
         "break: positions count from 1.\n"
         "(xbf-debug) break /x/\n"
         "break: the program text holds no /x/.\n"
         "(xbf-debug) break ~\n"
         "break: the program text holds no '~'.\n"
         "(xbf-debug) info breaks\n"
         "1  break at 5\n"
         "2  break on /+</ at 5\n"
         "3  break on every '.' at 9\n"
         "(xbf-debug) c\n"
         "Breakpoint 1.\n"
         "At 5 (line 1, column 5) '+': pointer 1, page 0, cell 0\n"
         "(xbf-debug) c\n"
         "Breakpoint 3.\n"
         "At 9 (line 1, column 9) '.': pointer 1, page 0, cell 1\n"
         "(xbf-debug) c\n"
         "\x01\n"
         "The program completed after 9 steps.\n"
         "(xbf-debug) delete 1\n"
         "Deleted 1.\n"
         "(xbf-debug) i\n"
         "2  break on /+</ at 5\n"
         "3  break on every '.' at 9\n"
         "(xbf-debug) delete 7\n"
         "delete: no breakpoint or watch 7.\n"
         "(xbf-debug) d 2\n"
         "Deleted 2.\n"
         "(xbf-debug) c\n"
         "The program is not running: it has ended. \"run\" or \"restart\" starts it again.\n"
         "(xbf-debug) c\n"
         "The program is not running: it has ended. \"run\" or \"restart\" starts it again.\n"
         "(xbf-debug) run\n"
         "Starting again from position 1.\n"
         "Breakpoint 3.\n"
         "At 9 (line 1, column 9) '.': pointer 1, page 0, cell 1\n"
         "(xbf-debug) delete\n"
         "Deleted every breakpoint and watch.\n"
         "(xbf-debug) r\n"
         "Starting again from position 1.\n"
         "\x01\n"
         "The program completed after 9 steps.\n",
         {}},
        {"watches_and_a_combine_across_the_page_end",
         "<+|>(2)<$>>",
         {"watch 1:0", "watch page", "wa pointer 3", "info breaks", "c", "c", "c"},
         {},
         "",
         {},
         "Program prog.xbf: 11 bytes. \"help\" lists the commands.\n"
         "At 1 (line 1, column 1) '<': pointer 0, page 0, cell 0\n"
         "(xbf-debug) watch 1:0\n"
         "Watch 1: cell 1:0 (now 0).\n"
         "(xbf-debug) watch page\n"
         "Watch 2: page (now 0).\n"
         "(xbf-debug) wa pointer 3\n"
         "Watch 3: pointer becoming 3 (now 0).\n"
         "(xbf-debug) info breaks\n"
         "1  watch cell 1:0\n"
         "2  watch page\n"
         "3  watch pointer 3\n"
         "(xbf-debug) c\n"
         "Watch 1: cell 1:0 changed from 0 to 1.\n"
         "At 4 (line 1, column 4) '>': pointer 0, page 0, cell 0\n"
         "(xbf-debug) c\n"
         "Watch 2: page changed from 0 to 2.\n"
         "At 10 (line 1, column 10) '>': pointer 1, page 2, cell 0\n"
         "(xbf-debug) c\n"
         "Watch 3: pointer became 3 (was 2).\n"
         "The program completed after 9 steps.\n",
         {}},
        {"print_and_set",
         "+>++>+++",
         {"step 6", "print", "print 0:0..17", "p 0:2", "print 1 hex", "set 0:17 0x41", "set pointer 17", "set page 1", "set 1:0 255", "print 0:16..17", "where", "p dec", "print 0:1..0", "print 256", "set 0:0 256", "set pointer", "print 2 x"},
         {},
         "",
         {},
         "Program prog.xbf: 8 bytes. \"help\" lists the commands.\n"
         "At 1 (line 1, column 1) '+': pointer 0, page 0, cell 0\n"
         "(xbf-debug) step 6\n"
         "At 7 (line 1, column 7) '+': pointer 2, page 0, cell 1\n"
         "(xbf-debug) print\n"
         + dumpOf(0, 2, {{0, 1}, {1, 2}, {2, 1}}).substr(1)
         + "(xbf-debug) print 0:0..17\n"
         "    0:0: 001 002 001 000 000 000 000 000 000 000 000 000 000 000 000 000\n"
         "   0:16: 000 000\n"
         "(xbf-debug) p 0:2\n"
         "0:2 = 1 (x01, '\\x01')\n"
         "(xbf-debug) print 1 hex\n"
         + dumpOf(1, 2, {}, true).substr(1)
         + "(xbf-debug) set 0:17 0x41\n"
         "Cell 0:17 = 65 (was 0).\n"
         "(xbf-debug) set pointer 17\n"
         "Pointer 17 (was 2).\n"
         "(xbf-debug) set page 1\n"
         "Page 1 (was 0).\n"
         "(xbf-debug) set 1:0 255\n"
         "Cell 1:0 = 255 (was 0).\n"
         "(xbf-debug) print 0:16..17\n"
         "   0:16: 000 065\n"
         "(xbf-debug) where\n"
         "Position 7 of 8 (line 1, column 7), after 6 steps\n"
         "  +>++>+++\n"
         "        ^\n"
         "Next: '+' adds 1 to the cell\n"
         "Pointer 17, page 1, cell 1:17 = 0\n"
         "(xbf-debug) p dec\n"
         + dumpOf(1, 17, {{0, 255}}).substr(1)
         + "(xbf-debug) print 0:1..0\n"
         "print: give PAGE:CELL or PAGE:CELL..CELL, the last cell not before the first, each from 0 to 255.\n"
         "(xbf-debug) print 256\n"
         "print: \"256\" is no page from 0 to 255, nor PAGE:CELL.\n"
         "(xbf-debug) set 0:0 256\n"
         "set: the forms are set PAGE:CELL VALUE, set pointer N and set page N, each number from 0 to 255.\n"
         "(xbf-debug) set pointer\n"
         "set: the forms are set PAGE:CELL VALUE, set pointer N and set page N, each number from 0 to 255.\n"
         "(xbf-debug) print 2 x\n"
         "print: unexpected \"x\"; the form is print [PAGE] [hex|dec].\n",
         {}},
        {"hexadecimal_switch_for_print",
         "+++++++++++.",
         {"step 11", "print 0:0", "print 0:0..1", "p"},
         {"-h"},
         "",
         {},
         "Program prog.xbf: 12 bytes. \"help\" lists the commands.\n"
         "At 1 (line 1, column 1) '+': pointer 0, page 0, cell 0\n"
         "(xbf-debug) step 11\n"
         "At 12 (line 1, column 12) '.': pointer 0, page 0, cell 11\n"
         "(xbf-debug) print 0:0\n"
         "0:0 = 11 (x0B, '\\x0B')\n"
         "(xbf-debug) print 0:0..1\n"
         "    0:0: x0B x00\n"
         "(xbf-debug) p\n"
         + dumpOf(0, 0, {{0, 11}}, true).substr(1),
         {}},
        {"output_and_given_input",
         ",.,.\"\\\x01\"<.<.+++.",
         {"input", "step 3", "output", "input", "c", "output", "input"},
         {"-i", "in.txt"},
         "",
         {{"in.txt", "a\n"}},
         "Program prog.xbf: 16 bytes. \"help\" lists the commands.\n"
         "At 1 (line 1, column 1) ',': pointer 0, page 0, cell 0\n"
         "(xbf-debug) input\n"
         "Input: 0 of 2 bytes read; 2 bytes remain:\n"
         "a\\n\n"
         "(xbf-debug) step 3\n"
         "a\n"
         "At 4 (line 1, column 4) '.': pointer 0, page 0, cell 10\n"
         "(xbf-debug) output\n"
         "Output: 1 byte:\n"
         "a\n"
         "(xbf-debug) input\n"
         "Input: 2 of 2 bytes read; nothing remains.\n"
         "(xbf-debug) c\n"
         "\n"
         "\x01\\_\n"
         "The program completed after 13 steps.\n"
         "(xbf-debug) output\n"
         "Output: 5 bytes:\n"
         "a\\n\n"
         "\\x01\\\\_\n"
         "(xbf-debug) input\n"
         "Input: 2 of 2 bytes read; nothing remains.\n",
         {}},
        {"input_from_standard_input_and_quit",
         ",.,.,.",
         {"step 2", "input", "c", "input", "quit", "where"},
         {},
         "xy",
         {},
         "Program prog.xbf: 6 bytes. \"help\" lists the commands.\n"
         "At 1 (line 1, column 1) ',': pointer 0, page 0, cell 0\n"
         "(xbf-debug) step 2\n"
         "x\n"
         "At 3 (line 1, column 3) ',': pointer 0, page 0, cell 120\n"
         "(xbf-debug) input\n"
         "Input: standard input, 1 byte read so far.\n"
         "(xbf-debug) c\n"
         "y\xFF\n"
         "The program completed after 6 steps.\n"
         "(xbf-debug) input\n"
         "Input: standard input, 2 bytes read so far.\n"
         "(xbf-debug) quit\n",
         {}},
        {"trace_is_bounded",
         "+[-]+.",
         {"trace 3 steps.txt", "step 2", "step 4", "trace 100 again.txt", "trace off", "trace off", "c"},
         {},
         "",
         {},
         "Program prog.xbf: 6 bytes. \"help\" lists the commands.\n"
         "At 1 (line 1, column 1) '+': pointer 0, page 0, cell 0\n"
         "(xbf-debug) trace 3 steps.txt\n"
         "Tracing the next 3 steps to steps.txt.\n"
         "(xbf-debug) step 2\n"
         "At 3 (line 1, column 3) '-': pointer 0, page 0, cell 1\n"
         "(xbf-debug) step 4\n"
         "\x01\n"
         "Trace complete: 3 steps written to steps.txt.\n"
         "The program completed after 6 steps.\n"
         "(xbf-debug) trace 100 again.txt\n"
         "Tracing the next 100 steps to again.txt.\n"
         "(xbf-debug) trace off\n"
         "Trace stopped: 0 steps written to again.txt.\n"
         "(xbf-debug) trace off\n"
         "trace: no trace is being written.\n"
         "(xbf-debug) c\n"
         "The program is not running: it has ended. \"run\" or \"restart\" starts it again.\n",
         {{"again.txt", "# position byte pointer page cell\n"}, {"steps.txt", "# position byte pointer page cell\n"
"1 + 0 0 0\n"
"2 [ 0 0 1\n"
"3 - 0 0 1\n"}}},
        // A file name reaches the terminal escaped, also when the trace ends.
        {"trace_names_its_file_escaped",
         "+.",
         {"trace 1 t\x1b[2J.txt", "c"},
         {},
         "",
         {},
         "Program prog.xbf: 2 bytes. \"help\" lists the commands.\n"
         "At 1 (line 1, column 1) '+': pointer 0, page 0, cell 0\n"
         "(xbf-debug) trace 1 t\x1b[2J.txt\n"
         "Tracing the next 1 step to t\\x1B[2J.txt.\n"
         "(xbf-debug) c\n"
         "\x01\n"
         "Trace complete: 1 step written to t\\x1B[2J.txt.\n"
         "The program completed after 2 steps.\n",
         {{"t\x1b[2J.txt", "# position byte pointer page cell\n1 + 0 0 0\n"}}},
        {"fatal_stop_says_why",
         "+.(x)+",
         {"c", "where", "step", "run"},
         {"-w", "-s", "-d"},
         "",
         {},
         "Program prog.xbf: 6 bytes. \"help\" lists the commands.\n"
         "+.(x)+\n"
         "At 1 (line 1, column 1) '+': pointer 0, page 0, cell 0\n"
         "(xbf-debug) c\n"
         "\x01Warning 3:x is not number\n"
         "The program ended in a fatal stop after 3 steps, at position 3: the number literal holds no digit.\n"
         "Here xbf reports \"Abnormal program termination\" and exits with status 3.\n"
         "(xbf-debug) where\n"
         "Position 3 of 6 (line 1, column 3), after 3 steps\n"
         "  +.(x)+\n"
         "    ^\n"
         "The program ended in a fatal stop after 3 steps, at position 3: the number literal holds no digit.\n"
         "Here xbf reports \"Abnormal program termination\" and exits with status 3.\n"
         "Pointer 0, page 0, cell 0:0 = 1\n"
         "(xbf-debug) step\n"
         "The program is not running: it has ended. \"run\" or \"restart\" starts it again.\n"
         "(xbf-debug) run\n"
         "Starting again from position 1.\n"
         "+.(x)+\n"
         "\x01Warning 3:x is not number\n"
         "The program ended in a fatal stop after 3 steps, at position 3: the number literal holds no digit.\n"
         "Here xbf reports \"Abnormal program termination\" and exits with status 3.\n",
         {}},
        {"value_beyond_the_extended_range",
         "(" + std::string(4933, '9') + ")",
         {"c"},
         {},
         "",
         {},
         "Program prog.xbf: 4935 bytes. \"help\" lists the commands.\n"
         "At 1 (line 1, column 1) '(': pointer 0, page 0, cell 0\n"
         "(xbf-debug) c\n"
         "The program ended in a fatal stop after 1 step, at position 1: the number literal's value is beyond the 80-bit extended range.\n"
         "Here xbf reports \"Abnormal program termination\" and exits with status 3.\n",
         {}},
        {"completed_run_shows_the_dump",
         "++++++++[>++++++++<-]>+.",
         {"c", "c"},
         {"-d"},
         "",
         {},
         "Program prog.xbf: 24 bytes. \"help\" lists the commands.\n"
         "At 1 (line 1, column 1) '+': pointer 0, page 0, cell 0\n"
         "(xbf-debug) c\n"
         "A\n"
         "The program completed after 108 steps.\n"
         + dumpOf(0, 1, {{1, 65}})
         + "(xbf-debug) c\n"
         "The program is not running: it has ended. \"run\" or \"restart\" starts it again.\n",
         {}},
        {"empty_program",
         "",
         {"step", "where"},
         {"-d", "-h"},
         "",
         {},
         "Program prog.xbf: 0 bytes. \"help\" lists the commands.\n"
         "The program completed after 0 steps.\n"
         + dumpOf(0, 0, {}, true)
         + "(xbf-debug) step\n"
         "The program is not running: it has ended. \"run\" or \"restart\" starts it again.\n"
         "(xbf-debug) where\n"
         "The program completed after 0 steps. The position is past the end of the text (0 bytes).\n"
         "Pointer 0, page 0, cell 0\n",
         {}},
        {"endless_program_returns_from_step",
         "+[]",
         {"step 1000000", "where", "n 1"},
         {},
         "",
         {},
         "Program prog.xbf: 3 bytes. \"help\" lists the commands.\n"
         "At 1 (line 1, column 1) '+': pointer 0, page 0, cell 0\n"
         "(xbf-debug) step 1000000\n"
         "At 3 (line 1, column 3) ']': pointer 0, page 0, cell 1\n"
         "(xbf-debug) where\n"
         "Position 3 of 3 (line 1, column 3), after 1000000 steps\n"
         "  +[]\n"
         "    ^\n"
         "Next: ']' jumps back past its '[' at 2 (the cell is not 0)\n"
         "Pointer 0, page 0, cell 0:0 = 1\n"
         "(xbf-debug) n 1\n"
         "next: takes no argument.\n",
         {}},
        {"bad_commands_go_on",
         "+-",
         {"frobnicate", "step -1", "step 1x", "break", "watch", "watch 256:0", "watch pointer 256", "delete x", "info things", "print 0:9..3", "set 0:0", "next 3", "trace", "trace 0 f.txt", "where now", "# a comment", "", "   ", "step"},
         {},
         "",
         {},
         "Program prog.xbf: 2 bytes. \"help\" lists the commands.\n"
         "At 1 (line 1, column 1) '+': pointer 0, page 0, cell 0\n"
         "(xbf-debug) frobnicate\n"
         "Unknown command \"frobnicate\"; \"help\" lists the commands.\n"
         "(xbf-debug) step -1\n"
         "step: N is a number of steps from 1 up, not \"-1\".\n"
         "(xbf-debug) step 1x\n"
         "step: N is a number of steps from 1 up, not \"1x\".\n"
         "(xbf-debug) break\n"
         "break: give a position, a /TEXT/ or an instruction character.\n"
         "(xbf-debug) watch\n"
         "watch: give PAGE:CELL, \"page\" or \"pointer N\", each number from 0 to 255.\n"
         "(xbf-debug) watch 256:0\n"
         "watch: give PAGE:CELL, \"page\" or \"pointer N\", each number from 0 to 255.\n"
         "(xbf-debug) watch pointer 256\n"
         "watch: \"watch pointer N\" takes a value N from 0 to 255.\n"
         "(xbf-debug) delete x\n"
         "delete: no breakpoint or watch x.\n"
         "(xbf-debug) info things\n"
         "info: \"info breaks\" lists the breakpoints and watches.\n"
         "(xbf-debug) print 0:9..3\n"
         "print: give PAGE:CELL or PAGE:CELL..CELL, the last cell not before the first, each from 0 to 255.\n"
         "(xbf-debug) set 0:0\n"
         "set: the forms are set PAGE:CELL VALUE, set pointer N and set page N, each number from 0 to 255.\n"
         "(xbf-debug) next 3\n"
         "next: takes no argument.\n"
         "(xbf-debug) trace\n"
         "trace: give the file to write, as in: trace 1000 steps.txt\n"
         "(xbf-debug) trace 0 f.txt\n"
         "trace: N is a number of steps from 1 to 100000000.\n"
         "(xbf-debug) where now\n"
         "where: takes no argument.\n"
         "(xbf-debug) # a comment\n"
         "(xbf-debug) \n"
         "(xbf-debug)    \n"
         "(xbf-debug) step\n"
         "At 2 (line 1, column 2) '-': pointer 0, page 0, cell 1\n",
         {}},
        {"help_by_either_name",
         "",
         {"help", "h"},
         {},
         "",
         {},
         "Program prog.xbf: 0 bytes. \"help\" lists the commands.\n"
         "The program completed after 0 steps.\n"
         "(xbf-debug) help\n" + std::string(debug::CommandInterpreter::helpText()) +
         "(xbf-debug) h\n" + std::string(debug::CommandInterpreter::helpText()),
         {}},
        {"multi_line_program_position",
         "+\n"
         "+\n"
         "[-\n"
         "]x",
         {"step 4", "where", "break /\\n]/", "info breaks", "c"},
         {},
         "",
         {},
         "Program prog.xbf: 9 bytes. \"help\" lists the commands.\n"
         "At 1 (line 1, column 1) '+': pointer 0, page 0, cell 0\n"
         "(xbf-debug) step 4\n"
         "At 5 (line 3, column 1) '[': pointer 0, page 0, cell 2\n"
         "(xbf-debug) where\n"
         "Position 5 of 9 (line 3, column 1), after 4 steps\n"
         "  +\\n+\\n[-\\n]x\n"
         "        ^\n"
         "Next: '[' enters the loop (the cell is not 0)\n"
         "Pointer 0, page 0, cell 0:0 = 2\n"
         "(xbf-debug) break /\\n]/\n"
         "Breakpoint 1 on /\\n]/ at 1 position: 7.\n"
         "(xbf-debug) info breaks\n"
         "1  break on /\\n]/ at 7\n"
         "(xbf-debug) c\n"
         "Breakpoint 1.\n"
         "At 7 (line 3, column 3) '\\n': pointer 0, page 0, cell 1\n",
         {}},
    };
    return all;
}

class DebuggerTranscript : public ::testing::TestWithParam<Transcript> {};

TEST_P(DebuggerTranscript, MatchesByteForByte) {
    const Transcript& t = GetParam();
    const TempDir dir;
    dir.write("prog.xbf", t.program);
    dir.write("script", scriptOf(t.script));
    for (const auto& [name, bytes] : t.given) dir.write(name, bytes);
    std::vector<std::string> arguments = {"-x", "script", "prog.xbf"};
    arguments.insert(arguments.end(), t.arguments.begin(), t.arguments.end());
    const Outcome got = runBinary(XBF_DEBUG_BINARY, arguments, t.input, dir.path());
    EXPECT_EQ(got.out, t.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
    for (const auto& [name, bytes] : t.written) EXPECT_EQ(slurp(dir.path() / name), bytes) << name;
}

INSTANTIATE_TEST_SUITE_P(Sessions, DebuggerTranscript, ::testing::ValuesIn(transcripts()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace xbf::test
