// xbf-listing: prints the threaded engine's translation of a program file.
// A developer tool, not installed.
//
//   xbf-listing FILE [-w] [--no-merge] [--no-fold] [--no-scans] [--no-closed-forms] [--no-ifs]
//   xbf-listing --ops
//
// -w translates for a run with warnings; each --no-* switches one pass off.
// --ops prints the op table: each op's name and effect.
#include <cstdio>
#include <string_view>

#include "interpreter/optimizing/listing.h"
#include "interpreter/optimizing/translate.h"
#include "tool_arguments.h"

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--ops") {
        for (const xbf::threaded::Op op : xbf::threaded::kAllOps) {
            std::printf("%-17s %s\n", xbf::threaded::opName(op), xbf::threaded::opEffect(op));
        }
        return 0;
    }
    bool warn = false;
    xbf::threaded::Passes passes;
    const xbf::tools::Flag flags[] = {
        {"-w", &warn},
        {"--no-merge", &passes.mergeRuns, false},
        {"--no-fold", &passes.foldOffsets, false},
        {"--no-scans", &passes.scans, false},
        {"--no-closed-forms", &passes.closedForms, false},
        {"--no-ifs", &passes.ifs, false},
    };
    int status = 0;
    const auto text = xbf::tools::readCommandLine(
        argc, argv, "[-w] [--no-merge|--no-fold|--no-scans|--no-closed-forms|--no-ifs]...", flags, {}, status);
    if (!text) return status;
    const xbf::threaded::Program program = xbf::threaded::translate(*text, warn, passes);
    const std::string out = xbf::threaded::listing(program);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
