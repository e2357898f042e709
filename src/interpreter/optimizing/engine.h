// The threaded engine as a whole: translate once, then execute.
#pragma once

#include <optional>

#include "interpreter/optimizing/translate.h"
#include "interpreter/run.h"

namespace xbf::threaded {

// runThreaded with a choice of passes, for tests that switch them off.
RunStatus runWithPasses(Session& session, Output& output, Input& input, const RunLimits& limits,
                        const Passes& passes);

// The translation of the session's text, or nothing when the text is longer
// than the translated form can address or the memory that translating it
// needs cannot be had.
std::optional<Program> translateIfPossible(const Session& session, const Passes& passes);

// Runs a translation with the threaded engine; without one, or when the
// executor cannot have its own memory, the reference engine runs the text
// instead, so that running short of memory never fails a run.
RunStatus runTranslatedOrLiterally(std::optional<Program> program, Session& session, Output& output, Input& input,
                                   const RunLimits& limits);

}  // namespace xbf::threaded
