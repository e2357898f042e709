// The comparison of the engines on one trial.
#include "differential.h"

#include <cstdio>
#include <memory>

#include "in_memory_run.h"
#include "interpreter/native/engine.h"
#include "interpreter/optimizing/engine.h"

namespace xbf::test {

namespace {

using Ran = InMemoryRun<RunStatus>;

template <typename Engine>
Ran runOn(const Trial& trial, std::uint64_t budget, Engine engine) {
    return runInMemory(trial.program, trial.input, trial.warnFlag,
                       [&](Session& s, Output& o, Input& i) { return engine(s, o, i, RunLimits{budget}); });
}

const char* statusName(RunStatus s) {
    switch (s) {
        case RunStatus::Completed: return "Completed";
        case RunStatus::ConversionFailed: return "ConversionFailed";
        case RunStatus::BudgetExhausted: return "BudgetExhausted";
    }
    return "?";
}

}  // namespace

std::string escaped(const std::string& bytes) {
    std::string s;
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127 && c != '\\') {
            s.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        }
    }
    return s;
}

namespace {

// What differs between a run and the reference's, empty when nothing does.
std::string differences(const std::string& engine, const Ran& fast, const Ran& reference) {
    std::string why;
    if (fast.result != reference.result) {
        why += std::string("status ") + statusName(fast.result) + " instead of " + statusName(reference.result) + "; ";
    }
    if (fast.out != reference.out) {
        why += "output \"" + escaped(fast.out.substr(0, 200)) + "\" instead of \"" +
               escaped(reference.out.substr(0, 200)) + "\"; ";
    }
    const Machine& a = fast.session->machine;
    const Machine& b = reference.session->machine;
    if (a.pointer != b.pointer || a.page != b.page) {
        why += "pointer " + std::to_string(a.pointer) + " page " + std::to_string(a.page) + " instead of pointer " +
               std::to_string(b.pointer) + " page " + std::to_string(b.page) + "; ";
    }
    for (std::size_t i = 0; i < kCellCount; ++i) {
        if (a.memory[i] != b.memory[i]) {
            why += "cell " + std::to_string(i) + " holds " + std::to_string(a.memory[i]) + " instead of " +
                   std::to_string(b.memory[i]) + "; ";
            break;
        }
    }
    return why.empty() ? why : engine + (": " + why);
}

}  // namespace

Verdict compareEngines(const Trial& trial, const threaded::Passes& passes, const native::Ideas& ideas) {
    Verdict verdict;
    const Ran reference = runOn(trial, trial.budget, [](Session& s, Output& o, Input& i, const RunLimits& l) {
        return runReference(s, o, i, l);
    });
    if (reference.result == RunStatus::BudgetExhausted) return verdict;
    verdict.compared = true;
    // A budget selects other code in both fast engines (the counting
    // dispatch loop, the step counts in generated code); users run without
    // one. Each engine runs both ways: with the budget it must finish too,
    // without it it must do what the reference did.
    for (const std::uint64_t budget : {trial.budget, std::uint64_t{0}}) {
        const std::string how = budget == 0 ? " without a budget" : " with the budget";
        const Ran threaded = runOn(trial, budget, [&](Session& s, Output& o, Input& i, const RunLimits& l) {
            return threaded::runWithPasses(s, o, i, l, passes);
        });
        verdict.mismatch += differences("threaded" + how, threaded, reference);
        bool ranNative = false;
        bool direct = false;
        bool warmedUp = false;
        bool gaveUp = false;
        const Ran native = runOn(trial, budget, [&](Session& s, Output& o, Input& i, const RunLimits& l) {
            const native::NativeRun outcome = native::runWithPasses(s, o, i, l, passes, ideas);
            ranNative = outcome.ranNative;
            direct = outcome.direct;
            warmedUp = outcome.warmedUp;
            gaveUp = outcome.gaveUp;
            return outcome.status;
        });
        verdict.mismatch += differences("native" + how, native, reference);
        // Only a system that refuses executable memory may make it fall
        // back, and the test runs on none; a run that the direct
        // interpreter or the warm-up finished needed no code. A run that
        // hands over region after region must have the code of each.
        if (native::available() && (gaveUp || (!ranNative && !direct && !warmedUp))) {
            verdict.mismatch += "native" + how + ": the code generator gave up; ";
        }
    }
    return verdict;
}

}  // namespace xbf::test
