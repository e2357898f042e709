// Whole runs, from the command line to the exit status, through the same run
// sequence as the binary (switch search, loader, echo, engine, dump), with
// every engine, checked against what the command line asked for and against
// each other, with a step budget and, where the oracle finished within it,
// without one.
//
// The input is split like this:
//   byte 0     the command line (kWarn ... kNoFile below);
//   the rest   the program file's contents. The program is what comes before
//              the file's first zero byte, and the bytes after that zero byte
//              are standard input; without a zero byte the input is empty.
#include <algorithm>
#include <iterator>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/dump.h"
#include "frontend/run_sequence.h"
#include "fuzz_support.h"

namespace {

using xbf::fuzz::check;

// Every engine a run is compared across; the first is the oracle.
constexpr xbf::Engine kEngines[] = {
    xbf::Engine::Reference,
    xbf::Engine::Threaded,
    xbf::Engine::Native,
    // Further engines go here.
};

// Bits of byte 0. The four switches go after the file name; a decoy is an
// argument that merely looks like a switch. Without a file the argument list
// is argument 0 alone, which is then the first switch chosen.
constexpr std::uint8_t kWarn = 1, kEcho = 2, kDump = 4, kHex = 8;
constexpr std::uint8_t kCapitals = 16, kTwice = 32, kDecoys = 64, kNoFile = 128;

// A step may scan the whole text and write a warning for each of its bytes,
// so the budget shrinks as the program grows, down to a floor that still
// lets small loops run through: most runs cost about the same, and the
// fuzzer spends its time on many inputs rather than on long runs.
constexpr std::uint64_t kWork = std::uint64_t{1} << 17;
constexpr std::uint64_t kFewestSteps = 512;

std::vector<std::string> commandLine(std::uint8_t bits, const std::string& programPath) {
    std::vector<std::string> switches;
    for (auto [bit, letter] : {std::pair{kWarn, 'w'}, {kEcho, 's'}, {kDump, 'd'}, {kHex, 'h'}}) {
        if ((bits & bit) == 0) continue;
        const char shown = (bits & kCapitals) != 0 ? static_cast<char>(letter - 'a' + 'A') : letter;
        switches.push_back(std::string{'-', shown});
        if ((bits & kTwice) != 0) switches.push_back(switches.back());
    }
    if ((bits & kNoFile) != 0) return {switches.empty() ? "xbf" : switches.front()};
    std::vector<std::string> arguments{"xbf", programPath};
    if ((bits & kDecoys) != 0) arguments.insert(arguments.end(), {"-sd", "--w", "-d ", "-", "d", "-\xc4"});
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    return arguments;
}

// Engines count steps differently: a run cut short by its budget has done
// part of what the other did, so its output is a prefix of the other's.
void compare(const xbf::CapturedRun& oracle, const xbf::CapturedRun& other) {
    if (!oracle.budgetExhausted && !other.budgetExhausted) {
        check(other.status == oracle.status, "engines end with the same status");
        check(other.out == oracle.out, "engines write the same output");
        check(other.err == oracle.err, "engines write the same error output");
        check(other.machine == oracle.machine, "engines leave the same machine");
    } else if (oracle.budgetExhausted && other.budgetExhausted) {
        const auto n = std::min(oracle.out.size(), other.out.size());
        check(oracle.out.compare(0, n, other.out, 0, n) == 0, "engines cut short agree on their common output");
    } else {
        const auto& cut = oracle.budgetExhausted ? oracle : other;
        const auto& whole = oracle.budgetExhausted ? other : oracle;
        check(whole.out.starts_with(cut.out), "a run cut short wrote a prefix of the whole run's output");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static xbf::fuzz::MemoryFile file;
    const std::uint8_t bits = data[0];
    const std::string_view contents(reinterpret_cast<const char*>(data + 1), size - 1);
    file.fill(contents);

    const bool named = (bits & kNoFile) == 0;
    const auto zero = contents.find('\0');
    const std::string_view program = named ? contents.substr(0, zero) : std::string_view{};
    const std::string_view input = zero == std::string_view::npos ? std::string_view{} : contents.substr(zero + 1);

    const std::vector<std::string> words = commandLine(bits, file.path());
    const std::vector<std::string_view> arguments(words.begin(), words.end());
    const bool echo = named ? (bits & kEcho) != 0 : arguments[0] == "-s" || arguments[0] == "-S";
    const bool dump = named ? (bits & kDump) != 0 : arguments[0] == "-d" || arguments[0] == "-D";
    const bool hex = named ? (bits & kHex) != 0 : arguments[0] == "-h" || arguments[0] == "-H";
    const xbf::RunLimits limits{std::max(kFewestSteps, kWork / (program.size() + 1))};

    std::vector<xbf::CapturedRun> runs;
    for (const xbf::Engine engine : kEngines) {
        xbf::CapturedRun run = xbf::runCommandLineInMemory(arguments, input, engine, limits);
        check(run.status == 0 || run.status == xbf::kFatalStatus, "the status is 0 or the fatal stop's");
        check(run.err == (run.status == 0 ? "" : xbf::kFatalMessage), "standard error holds only the fatal message");
        check(!run.budgetExhausted || run.status == 0, "a run cut short has not failed");
        if (echo) check(run.out.starts_with(std::string(program) + "\n"), "the echo comes first");
        if (dump && run.status == 0 && !run.budgetExhausted) {
            check(run.out.ends_with(xbf::formatMemoryPage(run.machine, hex)), "the dump of the final machine comes last");
        }
        if (!named) check(run.machine == xbf::Machine{}, "without a program the machine stays clear");
        runs.push_back(std::move(run));
    }
    for (std::size_t i = 1; i < runs.size(); ++i) compare(runs[0], runs[i]);
    // The budget selects other code in the fast engines than users run.
    // Where the oracle finished within it, so must every engine without
    // one, and with the same result.
    if (!runs[0].budgetExhausted) {
        for (std::size_t i = 1; i < std::size(kEngines); ++i) {
            compare(runs[0], xbf::runCommandLineInMemory(arguments, input, kEngines[i]));
        }
    }
    return 0;
}
