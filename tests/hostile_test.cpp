// Hostile conditions through the real binaries: odd and huge program files,
// standard streams that are closed, full, gone or slow, and
// extreme argument lists. Every row states the whole outcome (standard
// output, standard error and status) and runs against every engine, but for
// the one whose size would make three copies at once a burden.
//
// Large inputs are made by the row's setup when the row runs, never when the
// table is built: every test process builds the whole table to find its row.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "end_to_end.h"
#include "process.h"

namespace xbf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr std::size_t kMiB = std::size_t{1} << 20;

void writeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// A file of `total` bytes made of `block` over and over, whose last bytes are
// `tail`; written a block at a time, so that it can be larger than memory.
void writeRepeated(const fs::path& file, const std::string& block, std::size_t total, const std::string& tail) {
    std::ofstream out(file, std::ios::binary);
    std::string chunk;
    while (chunk.size() < kMiB) chunk += block;
    chunk.resize(kMiB);
    std::size_t left = total - tail.size();
    for (; left >= chunk.size(); left -= chunk.size()) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    out.write(chunk.data(), static_cast<std::streamsize>(left));
    out << tail;
}

bool isInstruction(int byte) { return std::string_view("><+-.,=@\\$/*|&^~[]\"(").find(static_cast<char>(byte)) != std::string_view::npos; }

// Every nonzero byte value that the interpreter passes over.
std::string commentBytes() {
    std::string bytes;
    for (int b = 1; b < 256; ++b)
        if (!isInstruction(b)) bytes += static_cast<char>(b);
    return bytes;
}

std::string bytesFromTo(int first, int last) {
    std::string bytes;
    for (int b = first; first <= last ? b <= last : b >= last; b += first <= last ? 1 : -1) bytes += static_cast<char>(b);
    return bytes;
}

std::string repeat(std::string_view text, std::size_t times) {
    std::string all;
    all.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) all += text;
    return all;
}

// A program writing 255^3 * 4 bytes: more than anything will take.
const std::string kEndlessBytes = "-[>-[>-[>++++[.-]<-]<-]<-]";

// Programs that print "aaa", then never end: one spins, the other scans a
// page without a zero cell, which the threaded and native engines turn into sleep.
const std::string kPrintThenSpin = "\"abc\"<<<...+[]";
const std::string kPrintThenScanForever = "\"abc\"<<<...\"" + std::string(256, 'x') + "\"[>]";

// A program writing one output block and 509 bytes more.
const std::string kBlockAndSome = "-[>-[.-]<-]>>++++[>-[.-]<-]";

// A shell function that waits, ten seconds at most, until process $1 is
// blocked writing to a pipe.
const std::string kAwaitPipeWrite =
    "awaitPipeWrite() { for i in $(seq 200); do case $(cat /proc/$1/wchan 2>/dev/null) in *pipe_write*) return;;"
    " esac; sleep 0.05; done; }\n";

using Setup = std::function<void(const fs::path&)>;

struct Row {
    Row(std::string name, Setup setup, std::string script, std::string input, std::string out, std::string err = "",
        int status = 0)
        : name(std::move(name)), setup(std::move(setup)), script(std::move(script)), input(std::move(input)),
          out(std::move(out)), err(std::move(err)), status(status) {}

    std::string name;
    Setup setup;         // makes the files that the script uses
    std::string script;  // bash, in the row's directory; $XBF is the binary under test
    std::string input;   // the script's standard input
    std::string out;
    std::string err;
    int status;
    bool everyEngine = true;              // false: the reference engine only
    std::uint64_t addressSpaceLimit = 0;  // bytes; 0: none

    Row onOneEngine() && {
        everyEngine = false;
        return std::move(*this);
    }
};

// The row run with the address space limited, as a shared host or a
// container may do.
Row underAddressSpaceLimit(Row row, std::uint64_t bytes) {
    row.addressSpaceLimit = bytes;
    return row;
}

Setup files(std::vector<std::pair<std::string, std::string>> contents) {
    return [contents = std::move(contents)](const fs::path& dir) {
        for (const auto& [name, bytes] : contents) writeFile(dir / name, bytes);
    };
}

// One file whose bytes are made only when the row runs.
Setup file(std::string name, std::string (*bytes)()) {
    return [name = std::move(name), bytes](const fs::path& dir) { writeFile(dir / name, bytes()); };
}

// The expected output of the descending byte values 255 to 1 under -s -w:
// the echo, the byte that "/" and "." make of the complemented cell, and a
// warning for each byte after the "(" at position 216, which holds no digit.
std::string descendingOutput() {
    std::string out = bytesFromTo(255, 1) + "\n\x7f";
    for (int scan = 217; scan <= 255; ++scan) {
        out += "Warning " + std::to_string(scan - 1) + ":";
        out += static_cast<char>(256 - scan);
        out += " is not number\n";
    }
    return out;
}

std::vector<std::pair<int, int>> ascendingCells() {
    std::vector<std::pair<int, int>> cells;
    for (int i = 0; i <= 220; ++i) cells.emplace_back(i, 35 + i);
    return cells;
}

std::string stringLiteralDump() {
    Machine m;
    for (int i = 0; i < 255; ++i) m.memory[i] = 'a';
    m.memory[255] = 'Z';
    m.pointer = 255;
    return formatMemoryPage(m, false);
}

std::vector<Row> rows() {
    const auto print1 = files({{"prog.xbf", "+."}});
    const auto echoInput = files({{"in.xbf", ",.,."}});
    // The longest argument Linux passes is 128 KiB with its terminating zero.
    const std::string longWord = "$(head -c 131070 /dev/zero | tr '\\0' d)";
    std::string highBytes;
    for (int b = 128; b < 256; ++b) highBytes += " '-"s + static_cast<char>(b) + "'";
    const std::string highName = "prog" + bytesFromTo(128, 255);

    std::vector<Row> all{
        // The program file. Whatever cannot be opened and read as a file is
        // a fatal stop before anything is written.
        {"missing_file_in_missing_directory", nullptr, "\"$XBF\" no/such/dir/prog -s -d", "", "", kFatal, 3},
        {"empty_file_name", nullptr, "\"$XBF\" '' -s", "", "", kFatal, 3},
        {"root_directory", nullptr, "\"$XBF\" / -s -d", "", "", kFatal, 3},
        {"socket",
         [](const fs::path& dir) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string path = (dir / "socket").string();
             path.copy(address.sun_path, sizeof address.sun_path - 1);
             const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(s);
         },
         "\"$XBF\" socket -s", "", "", kFatal, 3},
        // Pipes are read to their end, however they trickle in.
        {"fifo_written_in_two_parts", [](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0); },
         "{ printf '\"ab\"'; sleep 0.2; printf '<<.>.'; } > fifo & \"$XBF\" fifo -s; s=$?; wait; exit $s", "",
         "\"ab\"<<.>.\nab"},
        {"process_substitution", nullptr, "\"$XBF\" <(printf '\"ab\"<<.>.') -s", "", "\"ab\"<<.>.\nab"},
        {"process_substitution_beyond_pipe_capacity", nullptr,
         "\"$XBF\" <(head -c 1000000 /dev/zero | tr '\\0' a; printf '+.')", "", "\x01"},
        {"process_substitution_ends_at_zero_byte", nullptr,
         "\"$XBF\" <(printf '+.\\0+.'; head -c 1000000 /dev/zero) -s", "", "+.\n\x01"},
        {"dev_null", nullptr, "\"$XBF\" /dev/null -s -d", "", "\n" + dumpOf(0, 0)},
        {"empty_file", files({{"empty.xbf", ""}}), "\"$XBF\" empty.xbf -s -d -h", "", "\n" + dumpOf(0, 0, {}, true)},
        {"only_a_zero_byte", files({{"zero.xbf", "\0"s}}), "\"$XBF\" zero.xbf -s", "", "\n"},
        {"all_byte_values_zero_first", files({{"bytes.xbf", bytesFromTo(0, 255)}}), "\"$XBF\" bytes.xbf -s -d", "",
         "\n" + dumpOf(0, 0)},
        // Bytes 1 to 33 are comments; the double quote (34) then stores the
        // 221 bytes after it, and the text ends inside the literal.
        {"all_byte_values_ascending", files({{"bytes.xbf", bytesFromTo(1, 255) + '\0'}}), "\"$XBF\" bytes.xbf -s -d",
         "", bytesFromTo(1, 255) + "\n" + dumpOf(0, 221, ascendingCells())},
        // 255 down to 1: "~" "|" "^" fill cells 0 to 2, "]" finds no partner
        // and goes on at position 2, the second pass clears cell 2, "\"
        // returns to cell 0, "/" and "." write 127, and the "(" finds no
        // digit after it.
        {"all_byte_values_descending", files({{"bytes.xbf", bytesFromTo(255, 1)}}), "\"$XBF\" bytes.xbf -s -w -d", "",
         descendingOutput(), kFatal, 3},
        // The loader reads a file of its reported size in one request, into
        // place: 1 GiB loads and runs within 1.2 GiB of address space. The
        // fast engines' own cost on large texts is what the 10 MiB rows show.
        Row{"one_gib_of_comment_bytes",
            [](const fs::path& dir) { writeRepeated(dir / "big.xbf", commentBytes(), 1024 * kMiB, "+."); },
            std::string(kAddressSanitizer ? "" : "ulimit -v 1258291; ") + "\"$XBF\" big.xbf; s=$?; rm big.xbf; exit $s",
            "", "\x01"}
            .onOneEngine(),
        {"ten_mib_number_literal_of_leading_zeros",
         file("number.xbf", [] { return "(" + std::string(10 * kMiB, '0') + "65)<."; }), "\"$XBF\" number.xbf -d", "",
         "A" + dumpOf(0, 0, {{0, 65}})},
        {"ten_mib_number_literal_beyond_range",
         file("number.xbf", [] { return "+.(" + std::string(10 * kMiB, '9') + ")+."; }), "\"$XBF\" number.xbf -d", "",
         "\x01", kFatal, 3},
        // 10 MiB of bytes wrap around page 0; the last one, "Z", lands in cell 255.
        {"ten_mib_string_literal", file("string.xbf", [] { return "\"" + std::string(10 * kMiB - 1, 'a') + "Z\"<."; }),
         "\"$XBF\" string.xbf -d", "", "Z" + stringLiteralDump()},
        {"million_nested_brackets_skipped",
         file("nest.xbf", [] { return repeat("[", 1000000) + repeat("]", 1000000) + "+."; }), "\"$XBF\" nest.xbf", "",
         "\x01"},
        // Only the innermost loop repeats, so every engine finishes at once.
        {"million_nested_brackets_entered",
         file("nest.xbf", [] { return "++" + repeat("[", 1000000) + "-" + repeat("]", 1000000) + "."; }),
         "\"$XBF\" nest.xbf", "", "\0"s},
        {"million_unmatched_close_brackets_passed", file("close.xbf", [] { return repeat("]", 1000000) + "+."; }),
         "\"$XBF\" close.xbf", "", "\x01"},
        // The first "]" goes on at position 2 twice, until "-" clears the cell.
        {"million_unmatched_close_brackets_first_jumps",
         file("close.xbf", [] { return ",-" + repeat("]", 1000000) + "."; }), "\"$XBF\" close.xbf", "\x03", "\0"s},
        // A megabyte that only passes by, then a loop nest that is worth
        // translating: the run hands over at the inner loop, whose outer
        // loop closes after it.
        {"megabyte_of_unrun_loops_then_a_loop_nest",
         file("nest.xbf", [] { return repeat("[-]", 350000) + "++[>+++[>+<-]<-]>>."; }), "\"$XBF\" nest.xbf -d", "",
         "\x06" + dumpOf(0, 2, {{2, 6}})},
        {"million_unmatched_open_brackets", file("open.xbf", [] { return repeat("[", 1000000) + "+."; }),
         "\"$XBF\" open.xbf -d", "", dumpOf(0, 0)},

        // Standard output. Output that cannot be delivered is a fatal stop;
        // a reader that went away ends the process quietly by SIGPIPE.
        {"full_device", files({{"out.xbf", "\"xyz\"<<<..."}}), "\"$XBF\" out.xbf >/dev/full; echo \"status $?\"", "",
         "status 3\n", kFatal},
        {"full_device_stops_at_first_block", files({{"endless.xbf", kEndlessBytes}}),
         "timeout 20 \"$XBF\" endless.xbf >/dev/full; echo \"status $?\"", "", "status 3\n", kFatal},
        {"full_device_echo_and_dump", nullptr, "\"$XBF\" /dev/null -d -s >/dev/full; echo \"status $?\"", "",
         "status 3\n", kFatal},
        {"full_device_nothing_to_write", files({{"silent.xbf", "+>+<"}}),
         "\"$XBF\" silent.xbf >/dev/full; echo \"status $?\"", "", "status 0\n"},
        {"closed_output", print1, "\"$XBF\" prog.xbf >&-; echo \"status $?\"", "", "status 3\n", kFatal},
        {"closed_output_and_error", print1, "\"$XBF\" prog.xbf >&- 2>&-; echo \"status $?\"", "", "status 3\n"},
        {"closed_output_nothing_to_write", files({{"silent.xbf", "+>+<"}}),
         "\"$XBF\" silent.xbf >&-; echo \"status $?\"", "", "status 0\n"},
        {"pipe_closed_early", files({{"loop.xbf", "+[.]"}}),
         "timeout 20 \"$XBF\" loop.xbf | head -c1; echo \" ${PIPESTATUS[0]}\"", "", "\x01 141\n"},
        {"pipe_closed_early_with_sigpipe_ignored", files({{"loop.xbf", "+[.]"}}),
         "trap '' PIPE; timeout 20 \"$XBF\" loop.xbf | head -c1; echo \" ${PIPESTATUS[0]}\"", "", "\x01 141\n"},
        {"slow_reader", files({{"many.xbf", kManyBytes}}),
         "\"$XBF\" many.xbf > direct\n"
         "\"$XBF\" many.xbf | { sleep 0.2; for i in $(seq 40); do dd bs=4096 count=1 status=none; sleep 0.005; done;"
         " cat; } > slow; s=${PIPESTATUS[0]}\n"
         "cmp direct slow && wc -c < slow; echo \"status $s\"",
         "", "260100\nstatus 0\n"},

        // Interrupted runs. SIGINT, SIGTERM and SIGHUP first write what the
        // program had output, then end the process by that signal; a signal
        // inherited ignored stays ignored (nohup's SIGHUP, say). The pauses
        // before a signal leave a loaded machine time to reach the endless
        // part of the program.
        {"interrupted_while_running", files({{"spin.xbf", kPrintThenSpin}}),
         "timeout --preserve-status -s TERM 2 \"$XBF\" spin.xbf > out; s=$?; cat out; echo \" $(kill -l $((s - 128)))\"", "",
         "aaa TERM\n"},
        // A text this long starts on the fast engines' direct interpreter.
        {"interrupted_while_running_a_long_text", files({{"long.xbf", kPrintThenSpin + std::string(64 * 1024, 'x')}}),
         "timeout --preserve-status -s TERM 2 \"$XBF\" long.xbf > out; s=$?; cat out; echo \" $(kill -l $((s - 128)))\"", "",
         "aaa TERM\n"},
        {"interrupted_while_sleeping_in_endless_scan", files({{"scan.xbf", kPrintThenScanForever}}),
         "timeout --preserve-status -s INT 2 \"$XBF\" scan.xbf | cat; echo \" $(kill -l $((PIPESTATUS[0] - 128)))\"", "",
         "aaa INT\n"},
        {"interrupted_after_several_blocks", files({{"many.xbf", kManyBytes}, {"spin.xbf", kManyBytes + "+[]"}}),
         "timeout --preserve-status -s HUP 5 \"$XBF\" spin.xbf | cat > out; s=${PIPESTATUS[0]};"
         " \"$XBF\" many.xbf | cmp - out && wc -c < out; kill -l $((s - 128))",
         "", "260100\nHUP\n"},
        // The signal comes while a block waits for a reader that is not
        // reading yet (seen in /proc as the process's wait channel): that
        // block is finished, nothing is written twice.
        {"interrupted_during_a_blocked_write", files({{"endless.xbf", kEndlessBytes}}),
         kAwaitPipeWrite +
             "mkfifo fifo; { until [ -e go ]; do sleep 0.05; done; cat; } < fifo > out & reader=$!\n"
             "\"$XBF\" endless.xbf > fifo & x=$!; awaitPipeWrite $x; kill -TERM $x; touch go\n"
             "{ wait $x; } 2>/dev/null; s=$?; wait $reader; n=$(wc -c < out)\n"
             "\"$XBF\" endless.xbf | head -c \"$n\" | cmp - out && echo \"$((n > 0 && n % 65536 == 0)) $(kill -l $((s - 128)))\"",
         "", "1 TERM\n"},
        // A reader that never reads would hold that block forever: a second
        // signal, a while after the first, ends the run at once.
        {"second_interrupt_ends_a_blocked_write_at_once", files({{"endless.xbf", kEndlessBytes}}),
         kAwaitPipeWrite +
             "mkfifo fifo; sleep 60 < fifo & reader=$!; \"$XBF\" endless.xbf > fifo & x=$!\n"
             "awaitPipeWrite $x; kill -TERM $x; sleep 1; kill -0 $x && echo blocked; kill -TERM $x\n"
             "for i in $(seq 100); do kill -0 $x 2>/dev/null || { echo gone; break; }; sleep 0.05; done\n"
             "{ wait $x; } 2>/dev/null; s=$?; kill $reader; echo \"$(kill -l $((s - 128)))\"",
         "", "blocked\ngone\nTERM\n"},
        // The same signal twice at once, as timeout(1) sends it to the run
        // and to its process group, is one interrupt: the 509 bytes that
        // the first one's handler is still writing into the full pipe go
        // out.
        {"interrupt_sent_twice_at_once_is_one", files({{"some.xbf", kBlockAndSome}, {"spin.xbf", kBlockAndSome + "+[]"}}),
         kAwaitPipeWrite +
             "mkfifo fifo; { sleep 2; cat; } < fifo > out & reader=$!; \"$XBF\" spin.xbf > fifo & x=$!\n"
             "sleep 1; kill -TERM $x; awaitPipeWrite $x; kill -TERM $x; { wait $x; } 2>/dev/null; s=$?; wait $reader\n"
         "\"$XBF\" some.xbf | cmp - out && wc -c < out; kill -l $((s - 128))",
         "", "66045\nTERM\n"},
        {"interrupt_inherited_ignored_stays_ignored", files({{"spin.xbf", kPrintThenSpin}}),
         "trap '' HUP; \"$XBF\" spin.xbf > out & sleep 0.5; kill -HUP $!; sleep 0.3; kill -KILL $!; { wait $!; } 2>/dev/null;"
         " s=$?; cat out; echo \"$(kill -l $((s - 128)))\"",
         "", "KILL\n"},

        // Standard input: whatever cannot be read is the end of the input.
        {"closed_input", echoInput, "\"$XBF\" in.xbf <&-", "", "\xff\xff"},
        {"dev_null_input", echoInput, "\"$XBF\" in.xbf </dev/null", "", "\xff\xff"},
        {"directory_as_input", echoInput, "\"$XBF\" in.xbf < .", "", "\xff\xff"},
        // Each byte written twice, around the ends of the 64 KiB buffers:
        // output that fills its buffer exactly and goes on, input that ends
        // at a block's last byte, one byte into the next or right at its
        // end, and input that arrives in pieces. Past the end every read
        // gives 255 again.
        {"bytes_across_buffer_ends", files({{"twice.xbf", ",+[-..,+]-.,."}}),
         "seq 40000 > all; twice() { perl -0777 -pe 's/(.)/$1$1/gs' \"$1\"; printf '\\377\\377'; }\n"
         "for n in 32767 32768 65535 65536 65537 131072; do head -c $n all > in;"
         " \"$XBF\" twice.xbf < in | cmp - <(twice in) && echo $n; done\n"
         "{ head -c 65537 all; sleep 0.2; tail -c +65538 all; } | \"$XBF\" twice.xbf | cmp - <(twice all) && echo pieces",
         "", "32767\n32768\n65535\n65536\n65537\n131072\npieces\n"},

        // Arguments.
        {"hundred_thousand_arguments", print1, "\"$XBF\" prog.xbf $(yes x | head -n 100000) -D", "",
         "\x01" + dumpOf(0, 0, {{0, 1}})},
        {"arguments_of_128_kib", print1, "w=" + longWord + "; \"$XBF\" prog.xbf \"$w\" \"-$w\" \"$w\" -s", "",
         "+.\n\x01"},
        {"file_name_of_128_kib", nullptr, "\"$XBF\" " + longWord + " -s", "", "", kFatal, 3},
        {"bytes_128_to_255_in_arguments", files({{highName, "+."}}), "\"$XBF\" '" + highName + "'" + highBytes, "",
         "\x01"},
    };
    // Running short of memory. A file larger than the address space allows
    // cannot be loaded.
    all.push_back(underAddressSpaceLimit({"file_larger_than_memory_limit",
                                          [](const fs::path& dir) {
                                              writeFile(dir / "huge.xbf", "+.");
                                              fs::resize_file(dir / "huge.xbf", 1024 * kMiB);
                                          },
                                          "\"$XBF\" huge.xbf -s", "", "", kFatal, 3},
                                         512 * kMiB));
    // 16 MiB leave the reference engine room for 4 MiB of text, but no fast
    // engine room to translate 1.4 million loops: each hands the run on
    // until one fits, and all give the same result.
    all.push_back(underAddressSpaceLimit(
        {"four_mib_of_loops_in_16_mib_of_address_space",
         file("loops.xbf", [] { return repeat("[-]", 4 * kMiB / 3) + "+."; }),
         "\"$XBF\" loops.xbf -d", "", "\x01" + dumpOf(0, 0, {{0, 1}})},
        16 * kMiB));
    // A text as large as the whole address space does not fit whichever
    // engine runs it: the fatal stop, before anything is written.
    all.push_back(underAddressSpaceLimit({"sixteen_mib_of_text_in_16_mib_of_address_space",
                                          [](const fs::path& dir) {
                                              writeRepeated(dir / "big.xbf", "+", 16 * kMiB, ".");
                                          },
                                          "\"$XBF\" big.xbf -s -d", "", "", kFatal, 3},
                                         16 * kMiB));
    // Address space that runs out as the run starts: halving finds the
    // smallest limit (in KiB) under which a run without a program completes,
    // and every limit in the 64 KiB below it leaves no room for the cells,
    // the last memory the start takes. Each ends in the fatal stop, never in
    // a crash; any other ending is listed.
    all.push_back(underAddressSpaceLimit(
        {"address_space_running_out_at_start",
         nullptr,
         "run() { { ( ulimit -v \"$1\"; exec \"$XBF\" ) > out 2> err; } 2> /dev/null; }\n"
         "lo=0; hi=262144; run $hi || { echo \"no run in $hi KiB\"; exit 1; }\n"
         "while ((hi - lo > 4)); do mid=$(((lo + hi) / 8 * 4)); if run $mid; then hi=$mid; else lo=$mid; fi; done\n"
         "for ((kb = hi - 4; kb > hi - 68; kb -= 4)); do\n"
         "  run $kb; s=$?\n"
         "  [ $s = 3 ] && [ ! -s out ] && cmp -s err <(printf '\\r\\nAbnormal program termination\\r\\n') ||\n"
         "    echo \"$kb KiB: status $s, $(wc -c < out) bytes out, error $(head -c 100 err)\"\n"
         "done; echo done",
         "", "done\n"},
        512 * kMiB));
    return all;
}

struct Param {
    EngineBinary engine;
    Row row;
};

void PrintTo(const Param& p, std::ostream* os) { *os << p.engine.name << " " << p.row.name; }

class Hostile : public ::testing::TestWithParam<Param> {};

TEST_P(Hostile, Row) {
    const Param& p = GetParam();
    if (p.row.addressSpaceLimit != 0 && kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory as it starts: no address-space limit leaves "
                        "it room to start";
    }
    const TempDir dir;
    if (p.row.setup) p.row.setup(dir.path());
    Launch launch;
    launch.addressSpaceLimit = p.row.addressSpaceLimit;
    const Outcome got = runBinary("/bin/bash", {"-c", "XBF=\"$0\"\n" + p.row.script, p.engine.binary}, p.row.input,
                                  dir.path(), "", launch);
    EXPECT_EQ(got.out, p.row.out);
    EXPECT_EQ(got.err, p.row.err);
    EXPECT_EQ(got.status, p.row.status);
}

std::vector<Param> allParams() {
    std::vector<Param> all;
    for (const EngineBinary& e : engines())
        for (const Row& r : rows())
            if (r.everyEngine || e.name == "reference") all.push_back({e, r});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Table, Hostile, ::testing::ValuesIn(allParams()),
                         [](const auto& info) { return std::string(info.param.engine.name) + "_" + info.param.row.name; });

}  // namespace
}  // namespace xbf::test
