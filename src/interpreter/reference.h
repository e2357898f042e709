// The reference engine one step at a time. A step is one pass of the
// instruction loop: one byte of the text, or a whole literal, or a taken
// bracket's jump. step() and run(), which runReference calls, execute the
// same code for each step, so a program driven step by step behaves exactly
// as a program run straight.
#pragma once

#include <cstdint>

#include "interpreter/machine.h"
#include "interpreter/run.h"
#include "interpreter/streams.h"

namespace xbf {

class ReferenceStepper {
public:
    enum class Result {
        Stepped,        // the step ran; finished() tells whether the run is over
        NoDigits,       // a number literal held no digit: the conversion failed
        ValueTooLarge,  // a number literal beyond the 80-bit extended range: the conversion failed
    };

    // Starts at position 1. The session and the streams must outlive the
    // stepper; the session's text must not change while it steps.
    ReferenceStepper(Session& session, Output& output, Input& input);

    // The 1-based position of the byte the next step executes; past the end
    // of the text once the run is over.
    std::int64_t position() const { return position_; }
    bool finished() const { return position_ > length_; }

    // Runs the byte at position() and moves on. Must not be called once
    // finished(). After a failed conversion the position stays on the "("
    // and no cell has been written; the run cannot go on.
    Result step();

    // step() until the run is over, a conversion fails or, with a budget
    // other than 0, that many steps have run (then BudgetExhausted).
    RunStatus run(std::uint64_t budget);

private:
    // The one implementation of a step, on a position that run() keeps in a
    // local, where stores into cells cannot force it back to memory.
    Result stepAt(std::int64_t& position);
    std::int64_t stringLiteral(std::int64_t position);
    Result numberLiteral(std::int64_t& position);
    template <typename Combine>
    void combineIntoNext(Combine combine);

    Machine& m_;
    const ProgramText& text_;
    bool warnFlag_;
    Output& out_;
    Input& in_;
    std::int64_t length_;
    std::int64_t position_ = 1;
};

}  // namespace xbf
