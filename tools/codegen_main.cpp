// xbf-codegen: the native engine's machine code for a program file, for
// developers; not installed. Tells whether this build has the generator,
// prints the code's size, and can write the raw code or disassemble it.
//
//   xbf-codegen FILE [-w] [--budget] [--raw OUT] [--disassemble] [--run]
//               [--no-fast-copies] [--no-homes] [--no-hoisting] [--no-chains] [--no-folding]
//               [--no-tables] [--no-closed-passes] [--as-written]
//
// -w translates for a run with warnings, --budget generates the code that
// counts steps (what tests run), --raw writes the code's bytes to OUT, and
// --disassemble lists them with objdump, when it is installed. --run then
// runs the program on standard input and output, after writing the map
// /tmp/perf-PID.map that names each op's code, so that `perf record
// xbf-codegen FILE --run` shows where a program spends its time, op by op.
// Each --no- switches one idea of the generator off, to see what it earns;
// --as-written keeps a folded pass's steps in the order of the loop's ops.
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <string>
#include <string_view>

#if !XBF_HAVE_NATIVE

int main() {
    std::printf("this build has no native code generator: xbf runs the threaded engine\n");
    return 1;
}

#else

#include "interpreter/native/codegen.h"
#include "interpreter/optimizing/translate.h"
#include "tool_arguments.h"

namespace {

bool writeFile(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The name as one word for sh, whatever it holds: inside single quotes only
// the single quote itself needs care.
std::string shellQuoted(const std::string& name) {
    std::string quoted = "'";
    for (const char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

int main(int argc, char** argv) {
    bool warn = false;
    bool budget = false;
    bool disassemble = false;
    bool run = false;
    bool noFastCopies = false;
    bool noHomes = false;
    bool noHoisting = false;
    bool noChains = false;
    bool noFolding = false;
    bool asWritten = false;
    bool noTables = false;
    bool noClosed = false;
    bool quick = false;
    std::string raw;
    const xbf::tools::Flag flags[] = {{"-w", &warn},
                                      {"--budget", &budget},
                                      {"--run", &run},
                                      {"--disassemble", &disassemble},
                                      {"--no-fast-copies", &noFastCopies},
                                      {"--no-homes", &noHomes},
                                      {"--no-hoisting", &noHoisting},
                                      {"--no-chains", &noChains},
                                      {"--no-folding", &noFolding},
                                      {"--as-written", &asWritten},
                                      {"--no-tables", &noTables},
                                      {"--no-closed-passes", &noClosed},
                                      {"--quick", &quick}};
    const xbf::tools::Value values[] = {{"--raw", &raw}};
    int status = 0;
    const auto text =
        xbf::tools::readCommandLine(argc, argv,
                                    "[-w] [--budget] [--raw OUT] [--disassemble] [--run] [--no-fast-copies] [--no-homes] "
                                    "[--no-hoisting] [--no-chains] [--no-folding] [--no-tables] [--no-closed-passes] [--as-written] "
                                    "[--quick]",
                                    flags, values, status);
    if (!text) return status;
    const xbf::threaded::Program program = xbf::threaded::translate(*text, warn);
    std::vector<xbf::native::CodeMark> marks;
    xbf::native::Ideas ideas{!noFastCopies, !noHomes, !noHoisting, !noChains, !noFolding};
    if (asWritten) ideas.stepOrder = xbf::native::StepOrder::AsWritten;
    ideas.tables = !noTables;
    ideas.closedPasses = !noClosed;
    if (quick && (run || budget)) {
        std::fprintf(stderr, "%s: --quick makes code to look at, not to run or count steps\n", argv[0]);
        return 2;
    }
    // Quick code, as warm loops in a row get it, for the whole program.
    std::optional<xbf::native::Regions> regions;
    xbf::native::Start start;
    if (quick && !program.code.empty()) {
        regions.emplace(program.code);
        start = {0, true, true, false, xbf::native::usersIdeas().warmUp};
        start.quickThrough = static_cast<std::uint32_t>(program.code.size() - 1);
        start.quickLoopWork = xbf::native::usersIdeas().warmUp;
        start.regions = &*regions;
    }
    const auto code = xbf::native::generate(program, budget ? 1 : 0, &marks, ideas, start);
    if (!code) {
        std::printf("no native code: the generator gave up or the system refused executable memory\n");
        return 1;
    }
    std::fprintf(run ? stderr : stdout, "%zu ops, %zu bytes of code (%.1f per op), entry at 0x%zx\n", program.code.size(), code->size(),
                static_cast<double>(code->size()) / static_cast<double>(program.code.size()), code->entry());
    // Without --raw, the bytes objdump reads go to a file of their own in
    // /tmp, removed afterwards, not into the directory the tool runs in.
    const bool scratch = disassemble && raw.empty();
    if (scratch) {
        char path[] = "/tmp/xbf-codegen-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) {
            std::fprintf(stderr, "%s: cannot make a file in /tmp for objdump\n", argv[0]);
            return 1;
        }
        ::close(fd);
        raw = path;
    }
    if (!raw.empty() && !writeFile(raw, code->bytes(), code->size())) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], raw.c_str());
        if (scratch) std::remove(raw.c_str());
        return 1;
    }
    if (disassemble) {
        std::fflush(stdout);
        const std::string command =
            "objdump -D -b binary -m i386:x86-64 -M intel --no-show-raw-insn " + shellQuoted(raw) + " | tail -n +8";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "%s: objdump failed or is missing\n", argv[0]);
        if (scratch) std::remove(raw.c_str());
    }
    if (run) {
        const std::string mapPath = "/tmp/perf-" + std::to_string(::getpid()) + ".map";
        if (std::FILE* map = std::fopen(mapPath.c_str(), "w")) {
            const auto base = reinterpret_cast<std::uintptr_t>(code->bytes());
            std::fprintf(map, "%zx %zx xbf_frame\n", base, code->entry());
            for (std::size_t i = 0; i < marks.size(); ++i) {
                const std::size_t end = i + 1 < marks.size() ? marks[i + 1].at : code->size();
                if (end == marks[i].at) continue;
                std::fprintf(map, "%zx %zx op%u_%s%s\n", base + marks[i].at, end - marks[i].at, marks[i].opIndex,
                             xbf::threaded::opName(program.code[marks[i].opIndex].op), marks[i].general ? "_general" : "");
            }
            std::fclose(map);
        }
        xbf::Output output = xbf::Output::toDescriptor(STDOUT_FILENO, false, nullptr);
        xbf::Input input = xbf::Input::fromDescriptor(STDIN_FILENO, &output);
        auto machine = std::make_unique<xbf::Machine>();
        const xbf::RunStatus status = code->run(program, *machine, output, input);
        output.flush();
        return status == xbf::RunStatus::Completed ? 0 : 3;
    }
    return 0;
}

#endif
