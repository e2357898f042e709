// Symbolic evaluation of a pass along each of its paths, and the closed
// form of a cycle.
#include "interpreter/optimizing/cycle_solver.h"

#include <array>
#include <bitset>

namespace xbf::threaded {

namespace {

// A pass splits at most this many ways; a cycle needs two.
constexpr std::size_t kMaxPaths = 4;
// A split copies the state of the pass.
constexpr std::uint64_t kSplitUnits = 64;

// What a cell holds: a constant, the value some cell held when the pass
// began plus a constant, or anything else.
struct Sym {
    enum Kind : std::uint8_t { Constant, Start, Unknown };
    Kind kind = Unknown;
    std::uint8_t cell = 0;  // whose start value (Start)
    std::uint8_t v = 0;     // the constant held (Constant) or added (Start)

    bool operator==(const Sym&) const = default;
    static Sym constant(std::uint8_t v) { return {Constant, 0, v}; }
    static Sym start(std::uint8_t cell, std::uint8_t v = 0) { return {Start, cell, v}; }
    static Sym unknown() { return {}; }
};

Sym plus(Sym s, std::uint8_t n) {
    if (s.kind != Sym::Unknown) s.v = static_cast<std::uint8_t>(s.v + n);
    return s;
}

// One path of a pass: what it knows of the start value of the cell that
// the pass splits on (whether it equals the value split at), and its cells
// by offset from where the pass began.
struct Path {
    enum Known : std::uint8_t { Nothing, Zero, NonZero };
    Known known = Nothing;
    std::uint8_t moved = 0;
    std::size_t next = 0;  // the op it goes on with
    std::array<Sym, 256> cells;
};

class PathEvaluator {
public:
    PathEvaluator(std::span<const Instr> code, std::uint32_t codeIndex, const std::string& pool, SolverBudget& budget)
        : code_(code), codeIndex_(codeIndex), pool_(pool), budget_(budget) {}

    // Every path to the end of the code, or false when the code holds
    // anything but cell ops and forward guards, splits on more than one
    // cell or value, or splits too often.
    bool run() {
        // A path is some 800 bytes: each is copied once, from the paths
        // still to follow to the ends, and followed there.
        static const std::array<Sym, 256> kStarts = [] {
            std::array<Sym, 256> starts;
            for (int k = 0; k < 256; ++k) starts[k] = Sym::start(static_cast<std::uint8_t>(k));
            return starts;
        }();
        std::vector<Path> live(1);
        live.reserve(kMaxPaths + 1);
        ends_.reserve(kMaxPaths + 1);
        live[0].cells = kStarts;
        while (!live.empty()) {
            ends_.push_back(live.back());
            live.pop_back();
            if (!follow(ends_.back(), live)) return false;
            if (ends_.size() + live.size() > kMaxPaths) return false;
        }
        return true;
    }

    const std::vector<Path>& ends() const { return ends_; }
    int split() const { return split_; }
    // The start value of the split cell on the path called Zero.
    std::uint8_t splitValue() const { return static_cast<std::uint8_t>(-splitPlus_); }
    const std::bitset<256>& written() const { return written_; }

private:
    Sym& at(Path& s, std::uint8_t offset) { return s.cells[static_cast<std::uint8_t>(s.moved + offset)]; }
    Sym& write(Path& s, std::uint8_t offset) {
        const auto i = static_cast<std::uint8_t>(s.moved + offset);
        written_.set(i);
        return s.cells[i];
    }

    void unary(Path& s, const Instr& in) {
        Sym& cell = write(s, in.a);
        cell = cell.kind == Sym::Constant ? Sym::constant(foldUnary(in.op, cell.v)) : Sym::unknown();
    }

    // Runs the path to the end of the code; the paths that split off it go
    // to `more`.
    bool follow(Path& s, std::vector<Path>& more) {
        if (!budget_.take(code_.size() - s.next + 1)) return false;
        for (std::size_t i = s.next; i < code_.size(); ++i) {
            const Instr& in = code_[i];
            switch (in.op) {
                case Op::Move:
                    s.moved = static_cast<std::uint8_t>(s.moved + in.a);
                    break;
                case Op::AddAt: {
                    Sym& cell = write(s, in.a);
                    cell = plus(cell, in.b);
                    break;
                }
                case Op::SetAt:
                    write(s, in.a) = Sym::constant(in.b);
                    break;
                case Op::AddMul: {
                    const Sym source = at(s, in.a);
                    Sym& target = write(s, in.b);
                    if (in.c == 0) break;
                    if (source.kind == Sym::Constant) {
                        target = plus(target, static_cast<std::uint8_t>(source.v * in.c));
                    } else if (source.kind == Sym::Start && target.kind == Sym::Constant && in.c == 1) {
                        // A copy into a cell of known value.
                        target = plus(source, target.v);
                    } else {
                        target = Sym::unknown();
                    }
                    break;
                }
                case Op::SetBytes:
                    for (int j = 0; j <= in.b; ++j) {
                        write(s, static_cast<std::uint8_t>(in.a + j)) =
                            Sym::constant(static_cast<std::uint8_t>(pool_[in.x + static_cast<std::uint32_t>(j)]));
                    }
                    break;
                case Op::ShiftRight:
                case Op::ShiftLeft:
                case Op::Complement:
                    unary(s, in);
                    break;
                case Op::LoadFirst:
                case Op::CycleDown:
                    write(s, in.op == Op::CycleDown ? in.b : in.a) = Sym::unknown();
                    break;
                case Op::SkipIfZero: {
                    if (in.x < codeIndex_) return false;
                    const std::size_t target = in.x - codeIndex_;
                    if (target <= i || target > code_.size()) return false;
                    const Sym condition = at(s, in.a);
                    bool zero = false;
                    if (condition.kind == Sym::Constant) {
                        zero = condition.v == 0;
                    } else if (condition.kind == Sym::Start && s.known != Path::Zero &&
                               (split_ < 0 || (split_ == condition.cell && splitPlus_ == condition.v))) {
                        split_ = condition.cell;
                        splitPlus_ = condition.v;
                        if (s.known == Path::Nothing) {
                            if (!budget_.take(kSplitUnits)) return false;
                            Path skipping = s;
                            skipping.known = Path::Zero;
                            skipping.next = target;
                            for (Sym& cell : skipping.cells) {
                                if (cell.kind == Sym::Start && cell.cell == split_) {
                                    cell = Sym::constant(static_cast<std::uint8_t>(cell.v - splitPlus_));
                                }
                            }
                            more.push_back(skipping);
                            s.known = Path::NonZero;
                        }
                    } else {
                        return false;
                    }
                    if (zero) i = target - 1;
                    break;
                }
                // Effects beyond the cells of the page: not a cycle.
                case Op::Output:
                case Op::Input:
                case Op::Warn:
                case Op::StoreFirst:
                case Op::OrNext:
                case Op::AndNext:
                case Op::XorNext:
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
    std::vector<Path> ends_;
    int split_ = -1;  // the cell whose start value the paths split on
    std::uint8_t splitPlus_ = 0;  // split where that value plus this is 0
    std::bitset<256> written_;
};

}  // namespace

bool solveCycle(std::span<const Instr> body, std::uint32_t bodyIndex, const std::string& pool, SolverBudget& budget,
                std::vector<Instr>& out) {
    PathEvaluator evaluator(body, bodyIndex, pool, budget);
    if (!evaluator.run() || evaluator.ends().size() != 2 || evaluator.split() <= 0) return false;
    const auto x = static_cast<std::uint8_t>(evaluator.split());
    const Path& a = evaluator.ends()[0];
    const Path& b = evaluator.ends()[1];
    const Path& zero = a.known == Path::Zero ? a : b;
    const Path& nonZero = a.known == Path::Zero ? b : a;
    if (zero.known != Path::Zero || nonZero.known != Path::NonZero || zero.moved != 0 || nonZero.moved != 0) {
        return false;
    }
    // The counter steps by the same odd amount on both paths.
    const Sym counter = nonZero.cells[0];
    if (counter.kind != Sym::Start || counter.cell != 0 || counter.v % 2 == 0 || !(zero.cells[0] == counter)) {
        return false;
    }
    // x takes 1 from itself, or becomes y + e - 1 when it was e; y stays.
    // That is the cycle of x - e, which tests before its step (e = 0) or
    // after it (e = 1).
    const std::uint8_t e = evaluator.splitValue();
    const Sym reset = zero.cells[x];
    if (!(nonZero.cells[x] == Sym::start(x, 255)) || reset.kind != Sym::Start ||
        reset.v != static_cast<std::uint8_t>(e - 1)) {
        return false;
    }
    const std::uint8_t y = reset.cell;
    if (y == 0 || y == x || !(zero.cells[y] == Sym::start(y)) || !(nonZero.cells[y] == Sym::start(y))) {
        return false;
    }
    const auto factor = static_cast<std::uint8_t>(-inverseOfOdd(counter.v));
    out.clear();
    if (e != 0) out.push_back(instr(Op::AddAt, x, static_cast<std::uint8_t>(-e)));
    out.push_back(instr(Op::CycleDown, 0, x, y, factor));
    if (e != 0) out.push_back(instr(Op::AddAt, x, e));
    std::vector<Instr> sets;
    for (int k = 1; k < 256; ++k) {
        const auto offset = static_cast<std::uint8_t>(k);
        if (offset == x || offset == y || !evaluator.written()[offset]) continue;
        // Every other cell does the same on both paths, by itself.
        const Sym v = nonZero.cells[offset];
        if (!(zero.cells[offset] == v)) return false;
        if (v.kind == Sym::Start && v.cell == offset) {
            if (v.v != 0) out.push_back(instr(Op::AddMul, 0, offset, static_cast<std::uint8_t>(v.v * factor)));
        } else if (v.kind == Sym::Constant) {
            sets.push_back(instr(Op::SetAt, offset, v.v));
        } else {
            return false;
        }
    }
    // Cells set to a constant are set only if the loop runs.
    if (!sets.empty()) {
        const auto guard = out.size();
        out.push_back(instr(Op::SkipIfZero, 0));
        out.insert(out.end(), sets.begin(), sets.end());
        out.push_back(instr(Op::SetAt, 0, 0));
        out[guard].x = static_cast<std::uint32_t>(out.size());
        return true;
    }
    out.push_back(instr(Op::SetAt, 0, 0));
    return true;
}

}  // namespace xbf::threaded
