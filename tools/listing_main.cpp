// xbf-listing: prints the optimising engine's translation of a program file.
// A developer tool, not installed.
//
//   xbf-listing FILE [-w] [--no-merge] [--no-fold] [--no-scans] [--no-closed-forms] [--no-ifs]
//   xbf-listing --ops
//
// -w translates for a run with warnings; each --no-* switches one pass off.
// --ops prints the op table: each op's name and effect.
#include <cstdio>
#include <string_view>

#include "frontend/loader.h"
#include "interpreter/optimizing/listing.h"
#include "interpreter/optimizing/translate.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [-w] [--no-merge|--no-fold|--no-scans|--no-closed-forms|--no-ifs]...\n",
                     argv[0]);
        return 2;
    }
    if (std::string_view(argv[1]) == "--ops") {
        for (const xbf::opt::Op op : xbf::opt::kAllOps) {
            std::printf("%-17s %s\n", xbf::opt::opName(op), xbf::opt::opEffect(op));
        }
        return 0;
    }
    bool warn = false;
    xbf::opt::Passes passes;
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "-w") {
            warn = true;
        } else if (a == "--no-merge") {
            passes.mergeRuns = false;
        } else if (a == "--no-fold") {
            passes.foldOffsets = false;
        } else if (a == "--no-scans") {
            passes.scans = false;
        } else if (a == "--no-closed-forms") {
            passes.closedForms = false;
        } else if (a == "--no-ifs") {
            passes.ifs = false;
        } else {
            std::fprintf(stderr, "%s: unknown switch %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    const auto text = xbf::loadProgram(argv[1]);
    if (!text) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    const xbf::opt::Program program = xbf::opt::translate(*text, warn, passes);
    const std::string out = xbf::opt::listing(program);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
