// Held-back cell changes over straight-line code.
#include "interpreter/optimizing/straight_line.h"

#include <algorithm>
#include <array>

namespace xbf::threaded {

namespace {

// Literals of up to this many cells become sets, which merge and fold.
constexpr unsigned kBytesAsSets = 8;

// The held-back change of each cell. Every run leaves all of them released.
class Rewriter {
public:
    // While held, v is the final value if set is true, otherwise the sum still to be added. listed
    // says that the cell is in order_; it outlives held, because a flushed or dropped cell keeps
    // its entry until flushAll.
    struct PendingChange {
        bool held = false;
        bool listed = false;
        bool set = false;
        std::uint8_t v = 0;
    };

    // This resets no cell state; it relies on the flushAll that ended the previous run.
    void begin(std::vector<Instr>& out) { out_ = &out; }

    // Works on either kind of change: after a held set to 5, adding 3 leaves a set to 8, and
    // without a set the amounts add up mod 256.
    void add(std::uint8_t k, std::uint8_t n) {
        PendingChange& h = hold(k);
        h.v = static_cast<std::uint8_t>(h.v + n);
    }
    // Whatever was held for the cell is replaced, since a set makes earlier changes invisible.
    void set(std::uint8_t k, std::uint8_t v) {
        PendingChange& h = hold(k);
        h.set = true;
        h.v = v;
    }
    // The cell is about to be overwritten without being read.
    void drop(std::uint8_t k) { cells_[k].held = false; }
    // Null also when only an addition is held, because the cell's value is then unknown. The
    // pointer refers to the live entry, so a later change of that cell shows through it.
    const PendingChange* constant(std::uint8_t k) const {
        const PendingChange& h = cells_[k];
        return h.held && h.set ? &h : nullptr;
    }

    // Emits the cell's change and ends the hold. A sum that came back to 0, such as 1 and then
    // 255, emits nothing, while a set is emitted even for 0.
    void flush(std::uint8_t k) {
        PendingChange& h = cells_[k];
        if (!h.held) return;
        h.held = false;
        if (h.set) {
            out_->push_back(Instr{Op::SetAt, k, h.v, 0, 0});
        } else if (h.v != 0) {
            out_->push_back(Instr{Op::AddAt, k, h.v, 0, 0});
        }
    }
    // Entries are appended without a look at listed, so order_ must be empty here. Cells that are
    // listed but not held come back too, which keeps their place in the order.
    void restore(std::span<const HeldChange> before) {
        for (const HeldChange& h : before) {
            cells_[h.cell] = PendingChange{h.held, true, h.set, h.value};
            order_.push_back(h.cell);
        }
    }
    void save(std::vector<HeldChange>& after) const {
        after.clear();
        for (std::uint8_t k : order_) after.push_back({k, cells_[k].held, cells_[k].set, cells_[k].v});
    }

    // Releases everything in the order of first change, with the cell last, if given, after all
    // others. Clearing listed along with order_ is what lets the next hold list a cell again.
    void flushAll(std::optional<std::uint8_t> last = std::nullopt) {
        for (std::uint8_t k : order_) {
            if (k != last) flush(k);
            cells_[k].listed = false;
        }
        if (last) flush(*last);
        order_.clear();
    }

private:
    // A fresh hold starts as an addition of 0. It carries listed over, so a cell flushed and then
    // changed again is not entered in order_ twice.
    PendingChange& hold(std::uint8_t k) {
        PendingChange& h = cells_[k];
        if (!h.held) h = PendingChange{true, h.listed, false, 0};
        if (!h.listed) {
            h.listed = true;
            order_.push_back(k);
        }
        return h;
    }

    std::vector<Instr>* out_ = nullptr;
    std::array<PendingChange, 256> cells_{};
    std::vector<std::uint8_t> order_;  // cells held, in the order first changed
};

}  // namespace

struct StraightLineOptimizer::Cells : Rewriter {};

StraightLineOptimizer::StraightLineOptimizer() : cells_(std::make_unique<Cells>()) {}
// Defined here because destroying cells_ needs the complete Cells type.
StraightLineOptimizer::~StraightLineOptimizer() = default;

// Targets in code count from index, those in the result from at. The returned reference is to a
// member that the next run overwrites.
const StraightLine& StraightLineOptimizer::run(std::span<const Instr> code, std::uint32_t index, std::uint32_t at,
                                               const std::string& pool, const Ends& ends) {
    StraightLine& result = result_;
    result.code.clear();
    result.endIsTarget = false;
    result.flushFrom = 0;
    std::vector<Instr>& out = result.code;
    Rewriter& cells = *cells_;
    cells.begin(out);
    cells.restore(ends.before);
    const std::size_t size = code.size();
    // Held changes inside a guarded part must be made before its end.
    const auto firstGuard = std::find_if(code.begin(), code.end(), [](const Instr& in) { return in.op == Op::SkipIfZero; });
    const bool guarded = firstGuard != code.end();
    std::vector<bool>& target = target_;
    std::vector<std::uint32_t>& moved = moved_;
    if (guarded) {
        // One entry more than there are ops, because a guard may jump to just past the last one.
        target.assign(size + 1, false);
        moved.assign(size + 1, 0);
        for (auto it = firstGuard; it != code.end(); ++it) {
            if (it->op == Op::SkipIfZero) target[it->x - index] = true;
        }
    }
    out.reserve(size);

    for (std::size_t i = 0; i <= size; ++i) {
        // Flushing comes before the position is recorded, so changes made in the guarded part land
        // ahead of the target and are skipped with it. With index 100, a target of 104 marks entry
        // 4; if 3 ops are out by then and at is 50, the guard ends up jumping to 53.
        if (guarded && target[i]) {
            cells.flushAll();
            moved[i] = static_cast<std::uint32_t>(out.size());
        }
        // The extra pass exists only to handle a target at the end.
        if (i == size) break;
        const Instr& in = code[i];
        switch (in.op) {
            case Op::AddAt:
                cells.add(in.a, in.b);
                break;
            case Op::SetAt:
                cells.set(in.a, in.b);
                break;
            case Op::SetBytes:
                if (in.b + 1u <= kBytesAsSets) {
                    for (unsigned j = 0; j <= in.b; ++j) {
                        cells.set(static_cast<std::uint8_t>(in.a + j), static_cast<std::uint8_t>(pool[in.x + j]));
                    }
                } else {
                    // The literal overwrites these cells unread, so their held changes can vanish
                    // instead of being emitted.
                    for (unsigned j = 0; j <= in.b; ++j) cells.drop(static_cast<std::uint8_t>(in.a + j));
                    out.push_back(in);
                }
                break;
            case Op::AddMul:
                // With a known source the product is a constant: 100 * 3 = 300 adds 44. The source
                // itself stays held.
                if (const auto* source = cells.constant(in.a)) {
                    cells.add(in.b, static_cast<std::uint8_t>(source->v * in.c));
                } else {
                    // The op reads the source from memory, and a set of the target released after
                    // it would wipe out the addition.
                    cells.flush(in.a);
                    cells.flush(in.b);
                    out.push_back(in);
                }
                break;
            case Op::CycleDown:
                // A pass may read all three cells, and it changes the one at b, so none may have a
                // change pending.
                cells.flush(in.a);
                cells.flush(in.b);
                cells.flush(in.c);
                out.push_back(in);
                break;
            case Op::ShiftRight:
            case Op::ShiftLeft:
            case Op::Complement:
                if (const auto* known = cells.constant(in.a)) {
                    cells.set(in.a, foldUnary(in.op, known->v));
                } else {
                    // A shift does not commute with a pending addition, so the addition must come
                    // first.
                    cells.flush(in.a);
                    out.push_back(in);
                }
                break;
            case Op::Output:
                // Only the written cell must be up to date; changes to other cells can stay held
                // across the output.
                cells.flush(in.a);
                out.push_back(in);
                break;
            case Op::Input:
                cells.drop(in.a);
                out.push_back(in);
                break;
            case Op::OrNext:
            case Op::AndNext:
            case Op::XorNext:
                cells.flush(in.a);
                // The combine reads and writes the following cell, so its change must be made as
                // well. The offset wraps, 255 giving 0.
                cells.flush(static_cast<std::uint8_t>(in.a + 1));
                out.push_back(in);
                break;
            case Op::Warn:
                out.push_back(in);
                break;
            case Op::LoadFirst:
            case Op::StoreFirst:
            case Op::Move:
            case Op::SetPointer:
            case Op::SetPage:
            case Op::SkipIfZero:
            case Op::Fail:
            case Op::End:
            case Op::Jump:
            case Op::JumpIfZero:
            case Op::JumpIfNonZero:
            case Op::AddJumpIfNonZero:
            case Op::Scan:
                // The page's first cell may be any cell; guards, pointer
                // moves and jumps end what can be held across.
                cells.flushAll();
                out.push_back(in);
                break;
        }
    }
    // Must come before flushAll, which empties the list being saved.
    if (ends.after != nullptr) cells.save(*ends.after);
    // Ops from here on are only the final release of held changes.
    result.flushFrom = out.size();
    cells.flushAll(ends.last);
    if (guarded) {
        for (Instr& in : out) {
            // Guards were copied with their old targets, because a forward target's new position
            // is unknown until the walk reaches it.
            if (in.op == Op::SkipIfZero) in.x = at + moved[in.x - index];
        }
    }
    result.endIsTarget = guarded && target[size];
    return result;
}

}  // namespace xbf::threaded
