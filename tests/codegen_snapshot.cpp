// xbf-codegen-snapshot: everything the translator and the native code
// generator make of a set of programs, in one file, so that a change meant
// to make them faster and nothing else can be checked byte for byte: run
// it before and after the change and compare the two files with cmp.
//
//   xbf-codegen-snapshot OUT RANDOM [FILE...]
//
// For each program file, each of the differential tests' tricky programs
// and RANDOM programs of their random generator (always the same ones), it
// writes the listing, with warnings and without, and the code's bytes,
// entry and marks for a run without a budget, with one, in the order as
// written, with few folding registers and no tables, and with the
// fast copies off. The code holds the address of the program's byte pool,
// which moves from run to run: every eight bytes that hold an address
// inside the pool are written as the offset into it instead.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "differential_programs.h"
#include "interpreter/optimizing/listing.h"
#include "interpreter/optimizing/translate.h"

#if XBF_HAVE_NATIVE
#include "interpreter/native/codegen.h"
#endif

namespace {

using namespace xbf;

#if XBF_HAVE_NATIVE
struct Setting {
    const char* name;
    std::uint64_t budget;
    native::Ideas ideas;
};

std::vector<Setting> settings() {
    std::vector<Setting> all{{"plain", 0, {}}, {"budget", 1, {}}};
    native::Ideas asWritten;
    asWritten.stepOrder = native::StepOrder::AsWritten;
    all.push_back({"as-written", 0, asWritten});
    native::Ideas byChains;
    byChains.stepOrder = native::StepOrder::ByChains;
    all.push_back({"by-chains", 0, byChains});
    native::Ideas few;
    few.foldingRegisters = 3;
    few.tables = false;
    all.push_back({"few-registers", 0, few});
    native::Ideas general;
    general.fastCopies = false;
    general.homes = false;
    general.foldedPasses = false;
    all.push_back({"general", 0, general});
    return all;
}

void writeCode(std::FILE* out, const threaded::Program& program, const Setting& s) {
    std::vector<native::CodeMark> marks;
    const auto code = native::generate(program, s.budget, &marks, s.ideas);
    if (!code) {
        std::fprintf(out, "-- %s: no code\n", s.name);
        return;
    }
    std::vector<std::uint8_t> bytes(code->bytes(), code->bytes() + code->size());
    const auto pool = reinterpret_cast<std::uintptr_t>(program.pool.data());
    for (std::size_t i = 0; i + 8 <= bytes.size(); ++i) {
        std::uint64_t v = 0;
        std::memcpy(&v, &bytes[i], 8);
        if (v < pool || v > pool + program.pool.size()) continue;
        v = (v - pool) | 0x5050000000000000u;  // marked, so that it cannot read as code
        std::memcpy(&bytes[i], &v, 8);
        i += 7;
    }
    std::fprintf(out, "-- %s: %zu bytes, entry %zu, marks", s.name, bytes.size(), code->entry());
    for (const native::CodeMark& m : marks) std::fprintf(out, " %zu:%u%s", m.at, m.opIndex, m.general ? "g" : "");
    std::fputc('\n', out);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fputc('\n', out);
}
#endif

void writeProgram(std::FILE* out, const std::string& name, const std::string& text) {
    for (const bool warn : {false, true}) {
        const threaded::Program program = threaded::translate(text, warn);
        const std::string listing = threaded::listing(program);
        std::fprintf(out, "== %s%s: %zu bytes of listing\n", name.c_str(), warn ? " -w" : "", listing.size());
        std::fwrite(listing.data(), 1, listing.size(), out);
#if XBF_HAVE_NATIVE
        static const std::vector<Setting> all = settings();
        for (const Setting& s : all) writeCode(out, program, s);
#endif
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT RANDOM [FILE...]\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
            return 1;
        }
        std::stringstream text;
        text << file.rdbuf();
        writeProgram(out, argv[i], text.str());
    }
    int k = 0;
    for (const std::string& text : test::trickyPrograms()) writeProgram(out, "tricky " + std::to_string(k++), text);
    test::Random random(12345);
    const long count = std::strtol(argv[2], nullptr, 10);
    for (long i = 0; i < count; ++i) writeProgram(out, "random " + std::to_string(i), test::randomProgram(random));
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
