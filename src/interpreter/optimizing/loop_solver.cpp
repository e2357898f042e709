// Symbolic evaluation of straight-line code, and the closed forms of loops.
#include "interpreter/optimizing/loop_solver.h"

#include <array>
#include <bit>
#include <optional>
#include <vector>

#include "interpreter/optimizing/cycle_solver.h"

namespace xbf::threaded {

namespace {

// Guards nest only as deep as solved loops do; deeper code is left alone,
// which also bounds the recursion of the evaluation.
constexpr int kMaxGuardDepth = 48;
// Passes run as they are before the closed form takes over.
constexpr int kMaxPeeledPasses = 2;
// A guarded part is evaluated on a copy of the state.
constexpr std::uint64_t kGuardUnits = 64;

// What a cell holds after the code, in terms of what it held before.
// Value{} is "plus 0", what every cell holds before the code.
struct Value {
    enum Kind : std::uint8_t { Plus, Constant, Unknown };
    Kind kind;
    std::uint8_t v;  // the constant added (Plus) or held (Constant)

    bool operator==(const Value&) const = default;
    static Value constant(std::uint8_t value) { return {Constant, value}; }
    static Value unknown() { return {Unknown, 0}; }
};

// A set of cell offsets, walked in ascending order in time proportional to
// its size: most loops write a handful of the 256.
class Offsets {
public:
    void set(std::uint8_t k) { words_[k >> 6] |= std::uint64_t{1} << (k & 63); }
    void setAll() { words_.fill(~std::uint64_t{0}); }
    bool has(std::uint8_t k) const { return ((words_[k >> 6] >> (k & 63)) & 1) != 0; }
    template <typename F>
    void forEach(F f) const {
        for (int w = 0; w < 4; ++w) {
            for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
                f(static_cast<std::uint8_t>(w * 64 + std::countr_zero(bits)));
            }
        }
    }

private:
    std::array<std::uint64_t, 4> words_{};
};

// The cells by offset from the pointer where the code starts. A state is
// made for every loop, and most loops touch a handful of cells: only the
// cells stored to are kept, so that making or copying a state does not
// clear or copy all 256.
class State {
public:
    State() = default;
    State(const State& other) { *this = other; }
    State& operator=(const State& other) {
        moved = other.moved;
        stored_ = other.stored_;
        other.stored_.forEach([&](std::uint8_t k) { cells_[k] = other.cells_[k]; });
        return *this;
    }

    Value operator[](std::uint8_t k) const { return stored_.has(k) ? cells_[k] : Value{}; }
    Value& cell(std::uint8_t k) {
        if (!stored_.has(k)) {
            stored_.set(k);
            cells_[k] = Value{};
        }
        return cells_[k];
    }
    void fill(Value value) {
        cells_.fill(value);
        stored_.setAll();
    }

    std::uint8_t moved = 0;  // pointer moves so far

private:
    Offsets stored_;
    std::array<Value, 256> cells_;  // only those in stored_ are set
};

Value plus(Value value, std::uint8_t n) {
    if (value.kind == Value::Unknown) return value;
    value.v = static_cast<std::uint8_t>(value.v + n);
    return value;
}

class Evaluator {
public:
    Evaluator(std::span<const Instr> code, std::uint32_t codeIndex, const std::string& pool, SolverBudget& budget)
        : code_(code), codeIndex_(codeIndex), pool_(pool), budget_(budget) {}

    // False when the code holds anything but straight-line code.
    bool run(State& s) { return run(0, code_.size(), s, 0); }

    // Whether it has effects beyond the cells of its page it names: input,
    // output, warnings, writes through the page's first cell or across into
    // the next page.
    bool sideEffects() const { return sideEffects_; }
    const Offsets& written() const { return written_; }

private:
    Value at(const State& s, std::uint8_t offset) const { return s[static_cast<std::uint8_t>(s.moved + offset)]; }
    Value& write(State& s, std::uint8_t offset) {
        const auto i = static_cast<std::uint8_t>(s.moved + offset);
        written_.set(i);
        if (guards_ != 0) log_.push_back(i);
        return s.cell(i);
    }

    // write() of every cell at once.
    void writeAll(State& s, Value value) {
        s.fill(value);
        written_.setAll();
        if (guards_ != 0) {
            for (int k = 0; k < 256; ++k) log_.push_back(static_cast<std::uint8_t>(s.moved + k));
        }
    }

    void unary(State& s, const Instr& in) {
        Value& cell = write(s, in.a);
        cell = cell.kind == Value::Constant ? Value::constant(foldUnary(in.op, cell.v)) : Value::unknown();
    }

    bool run(std::size_t from, std::size_t to, State& s, int depth) {
        if (!budget_.take(to - from + 1)) return false;
        for (std::size_t i = from; i < to; ++i) {
            const Instr& in = code_[i];
            switch (in.op) {
                case Op::Move:
                    s.moved = static_cast<std::uint8_t>(s.moved + in.a);
                    break;
                case Op::AddAt: {
                    Value& cell = write(s, in.a);
                    cell = plus(cell, in.b);
                    break;
                }
                case Op::SetAt:
                    write(s, in.a) = Value::constant(in.b);
                    break;
                case Op::AddMul: {
                    const Value source = at(s, in.a);
                    Value& target = write(s, in.b);
                    if (in.c == 0) break;
                    target = source.kind == Value::Constant
                                 ? plus(target, static_cast<std::uint8_t>(source.v * in.c))
                                 : Value::unknown();
                    break;
                }
                case Op::CycleDown:
                    write(s, in.b) = Value::unknown();
                    break;
                case Op::SetBytes:
                    for (int j = 0; j <= in.b; ++j) {
                        write(s, static_cast<std::uint8_t>(in.a + j)) =
                            Value::constant(static_cast<std::uint8_t>(pool_[in.x + static_cast<std::uint32_t>(j)]));
                    }
                    break;
                case Op::ShiftRight:
                case Op::ShiftLeft:
                case Op::Complement:
                    unary(s, in);
                    break;
                case Op::LoadFirst:
                    // The page's first cell may be any of these cells.
                    write(s, in.a) = Value::unknown();
                    break;
                case Op::Output:
                case Op::Warn:
                    sideEffects_ = true;
                    break;
                case Op::Input:
                    sideEffects_ = true;
                    write(s, in.a) = Value::unknown();
                    break;
                case Op::StoreFirst:
                    // Writes the cell at offset -p: for an unknown p, any cell.
                    sideEffects_ = true;
                    writeAll(s, Value::unknown());
                    break;
                case Op::OrNext:
                case Op::AndNext:
                case Op::XorNext:
                    // The following cell, or cell 0 of the next page.
                    sideEffects_ = true;
                    write(s, static_cast<std::uint8_t>(in.a + 1)) = Value::unknown();
                    break;
                case Op::SkipIfZero: {
                    if (in.x < codeIndex_) return false;
                    const std::size_t target = in.x - codeIndex_;
                    if (target <= i || target > to || depth >= kMaxGuardDepth) return false;
                    const Value condition = at(s, in.a);
                    if (condition == Value::constant(0)) {
                        i = target - 1;
                        break;
                    }
                    if (condition.kind == Value::Constant) break;  // never skips
                    if (!budget_.take(kGuardUnits)) return false;
                    const std::size_t mark = log_.size();
                    State taken = s;
                    ++guards_;
                    const bool ran = run(i + 1, target, taken, depth + 1);
                    --guards_;
                    if (!ran || taken.moved != s.moved) return false;
                    // The paths differ only in the cells the guarded part
                    // wrote, and in the condition, which is 0 when skipping.
                    const auto conditionCell = static_cast<std::uint8_t>(s.moved + in.a);
                    s.cell(conditionCell) = Value::constant(0);
                    log_.push_back(conditionCell);
                    for (std::size_t j = mark; j < log_.size(); ++j) {
                        const std::uint8_t k = log_[j];
                        if (!(s[k] == taken[k])) s.cell(k) = Value::unknown();
                    }
                    // Only an enclosing guarded part still needs them.
                    if (guards_ == 0) log_.clear();
                    i = target - 1;
                    break;
                }
                case Op::SetPointer:
                case Op::SetPage:
                case Op::Fail:
                case Op::End:
                case Op::Jump:
                case Op::JumpIfZero:
                case Op::JumpIfNonZero:
                case Op::AddJumpIfNonZero:
                case Op::Scan:
                    return false;
            }
        }
        return true;
    }

    std::span<const Instr> code_;
    std::uint32_t codeIndex_;
    const std::string& pool_;
    SolverBudget& budget_;
    bool sideEffects_ = false;
    Offsets written_;
    int guards_ = 0;                 // guarded parts being evaluated
    std::vector<std::uint8_t> log_;  // every cell written in them, in order
};

// Appends the body, its guards' targets counted from the start of out.
void appendBody(std::vector<Instr>& out, std::span<const Instr> body, std::uint32_t bodyIndex) {
    const auto at = static_cast<std::uint32_t>(out.size());
    for (Instr in : body) {
        if (in.op == Op::SkipIfZero) in.x = in.x - bodyIndex + at;
        out.push_back(in);
    }
}

// Whether every pass from the start state on does the same: the counter
// gains an odd amount and no written cell becomes unknown.
bool uniform(const State& s, const Offsets& written) {
    const Value counter = s[0];
    if (counter.kind != Value::Plus || counter.v % 2 == 0) return false;
    bool known = true;
    written.forEach([&](std::uint8_t k) { known = known && s[k].kind != Value::Unknown; });
    return known;
}

void closedForm(std::span<const Instr> body, std::uint32_t bodyIndex, int peeled, const State& start, const State& after,
                const Offsets& written, std::vector<Instr>& out) {
    // A cell set to a constant is set only if the loop runs; one the start
    // state already knows to hold that constant needs nothing. The adds
    // come first, then the sets, each in the order of their offsets.
    const auto factor = static_cast<std::uint8_t>(-inverseOfOdd(after[0].v));
    std::array<std::uint8_t, 256> adds;  // offsets, the first addCount of them
    std::array<std::uint8_t, 256> sets;
    std::size_t addCount = 0;
    std::size_t setCount = 0;
    written.forEach([&](std::uint8_t offset) {
        if (offset == 0) return;
        const Value v = after[offset];
        if (v.kind == Value::Plus && v.v != 0) {
            adds[addCount++] = offset;
        } else if (v.kind == Value::Constant && !(start[offset] == v)) {
            sets[setCount++] = offset;
        }
    });
    out.clear();
    out.reserve(static_cast<std::size_t>(peeled) * (body.size() + 1) + (setCount != 0) + addCount + setCount + 1);
    std::array<std::size_t, kMaxPeeledPasses + 1> guards{};
    std::size_t guardCount = 0;
    for (int pass = 0; pass < peeled; ++pass) {
        guards[guardCount++] = out.size();
        out.push_back(instr(Op::SkipIfZero, 0));
        appendBody(out, body, bodyIndex);
    }
    if (setCount != 0) {
        guards[guardCount++] = out.size();
        out.push_back(instr(Op::SkipIfZero, 0));
    }
    for (std::size_t i = 0; i < addCount; ++i) {
        out.push_back(instr(Op::AddMul, 0, adds[i], static_cast<std::uint8_t>(after[adds[i]].v * factor)));
    }
    for (std::size_t i = 0; i < setCount; ++i) out.push_back(instr(Op::SetAt, sets[i], after[sets[i]].v));
    out.push_back(instr(Op::SetAt, 0, 0));
    for (std::size_t g = 0; g < guardCount; ++g) out[guards[g]].x = static_cast<std::uint32_t>(out.size());
}

}  // namespace

std::uint8_t inverseOfOdd(std::uint8_t odd) {
    // Newton's iteration doubles the correct low bits: 3, 6, 12.
    unsigned x = odd;
    for (int i = 0; i < 3; ++i) x *= 2 - odd * x;
    return static_cast<std::uint8_t>(x);
}

bool solveLoop(std::span<const Instr> body, std::uint32_t bodyIndex, const std::string& pool, SolverBudget& budget,
               bool closedForms, bool ifs, std::vector<Instr>& out) {
    State first;
    Evaluator evaluator(body, bodyIndex, pool, budget);
    if (!evaluator.run(first) || first.moved != 0) return false;

    if (ifs && first[0] == Value::constant(0)) {
        out.assign(1, instr(Op::SkipIfZero, 0));
        appendBody(out, body, bodyIndex);
        out[0].x = static_cast<std::uint32_t>(out.size());
        return true;
    }
    if (!closedForms || evaluator.sideEffects()) return false;

    const Offsets written = evaluator.written();
    auto uniformForm = [&]() {
        // The first pass's state is evaluated on in place; what a pass
        // assumes at its start is nothing until one is peeled.
        State start;
        State& after = first;
        for (int peeled = 0;; ++peeled) {
            if (uniform(after, written)) {
                closedForm(body, bodyIndex, peeled, start, after, written, out);
                // Peeling copies the body; keep the copies from piling up.
                return out.size() <= 4 * body.size() + 64;
            }
            if (peeled == kMaxPeeledPasses) return false;
            // What this pass leaves constant holds at the start of every later one.
            State assumed;
            bool any = false;
            written.forEach([&](std::uint8_t k) {
                if (k != 0 && after[k].kind == Value::Constant) {
                    assumed.cell(k) = after[k];
                    any = any || !(start[k] == after[k]);
                }
            });
            if (!any) return false;
            start = assumed;
            after = assumed;
            Evaluator again(body, bodyIndex, pool, budget);
            if (!again.run(after)) return false;
        }
    };
    return uniformForm() || solveCycle(body, bodyIndex, pool, budget, out);
}

bool knownZeroAfter(std::span<const Instr> segment, std::uint32_t segmentIndex, const std::string& pool,
                    std::optional<std::uint8_t> zeroBefore, std::uint8_t offset, SolverBudget& budget) {
    State s;
    if (zeroBefore) s.cell(*zeroBefore) = Value::constant(0);
    Evaluator evaluator(segment, segmentIndex, pool, budget);
    if (!evaluator.run(s)) return false;
    return s[static_cast<std::uint8_t>(s.moved + offset)] == Value::constant(0);
}

}  // namespace xbf::threaded
