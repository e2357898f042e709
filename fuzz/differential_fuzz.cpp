// libFuzzer target: the threaded engine, alone and as native code, against the
// reference engine on arbitrary bytes, with a step budget and without. Built with replay_main.cpp too, which
// runs saved inputs without libFuzzer, under any compiler.
//
// Input layout: byte 0 chooses -w (bit 0) and which pass is off (bits 1-3:
// 0 none, 1 merged runs, 2 offset folding, 3 scans, 4 closed forms, 5 ifs)
// or, for 6 and 7, that the text runs directly first and hands over at its
// first jump back (6) or once it has done a step per byte of the rest (7),
// and with 7 once more at 64 steps per byte, when a loop alone is handed
// over after some work in it;
// bits 4-7, when not 0, warm the native engine up on the threaded one first,
// handing over once its jumps back have gone over 2 to the (bits - 1) ops;
// byte 1 is the length of the standard input that follows; the rest is the
// program, up to its first zero byte as the loader would read it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "differential.h"

namespace {

void compareOnBytes(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    xbf::test::Trial trial;
    trial.warnFlag = (data[0] & 1) != 0;
    xbf::threaded::Passes passes;
    switch ((data[0] >> 1) & 7) {
        case 1: passes.mergeRuns = false; break;
        case 2: passes.foldOffsets = false; break;
        case 3: passes.scans = false; break;
        case 4: passes.closedForms = false; break;
        case 5: passes.ifs = false; break;
        case 6: passes.translateAtOnce = 0, passes.directWorkPerByte = 0; break;
        case 7: passes.translateAtOnce = 0, passes.directWorkPerByte = 1; break;
        default: break;
    }
    const std::size_t inputLength = data[1] < size - 2 ? data[1] : size - 2;
    trial.input.assign(reinterpret_cast<const char*>(data + 2), inputLength);
    trial.program.assign(reinterpret_cast<const char*>(data + 2 + inputLength), size - 2 - inputLength);
    trial.program = trial.program.substr(0, trial.program.find('\0'));
    trial.budget = 50'000;
    xbf::native::Ideas ideas;
    if (const unsigned warm = data[0] >> 4; warm != 0) ideas.warmUp = std::uint64_t{1} << (warm - 1);
    xbf::test::Verdict verdict = xbf::test::compareEngines(trial, passes, ideas);
    if (verdict.mismatch.empty() && passes.directWorkPerByte == 1) {
        passes.directWorkPerByte = 64;
        verdict = xbf::test::compareEngines(trial, passes, ideas);
    }
    if (!verdict.mismatch.empty()) {
        std::fprintf(stderr, "engines differ: %s\nprogram \"%s\", input \"%s\", -w %d, direct work per byte %llu\n",
                     verdict.mismatch.c_str(), xbf::test::escaped(trial.program).c_str(),
                     xbf::test::escaped(trial.input).c_str(), int{trial.warnFlag},
                     static_cast<unsigned long long>(passes.directWorkPerByte));
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    compareOnBytes(data, size);
    return 0;
}

