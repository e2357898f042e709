// The end of a folded pass: the stores of the cells it changed, the values
// nothing uses, each store as early as it can be, the steps of the passes
// but the last, and the placing.
#include <algorithm>

#include "interpreter/native/folder.h"

namespace xbf::native::folding {

using threaded::Op;

// The steps of a pass but the last: of the stores, only those of cells
// whose start some step reads, as the next pass does; of the values, only
// those that these stores or the test need; and before the stores, an end
// where the test finds the loop done, so that the last pass, run in full
// from the same start, makes the rest. Nothing where the pass may hand over
// (the fast copy would read those cells), its test is not of a value, or
// it would leave out less than a quarter of the steps.
std::vector<Step> Folder::livelySteps() const {
    if (steps_.empty() || steps_.back().kind != Step::Kind::Test) return {};
    const Operand& tested = steps_.back().terms[0].operand;
    if (tested.kind != Operand::Kind::Value) return {};
    if (guarded(steps_)) return {};
    std::vector<bool> read(kCellSlots, false);
    for (const Step& s : steps_)
        for (const Term& t : s.terms)
            if (t.operand.kind == Operand::Kind::Cell) read[cellSlot(t.operand.cell)] = true;
    std::vector<bool> needed(static_cast<std::size_t>(values_), false);
    std::vector<bool> kept(steps_.size(), false);
    // Each value comes before what reads it: one walk from the end.
    for (std::size_t i = steps_.size(); i-- > 0;) {
        const Step& s = steps_[i];
        const bool keep = s.kind == Step::Kind::Test || (s.kind == Step::Kind::Store && read[cellSlot(s.cell)]) ||
                          (s.value >= 0 && needed[static_cast<std::size_t>(s.value)]);
        if (!keep) continue;
        kept[i] = true;
        for (const Term& t : s.terms)
            if (t.operand.kind == Operand::Kind::Value) needed[static_cast<std::size_t>(t.operand.value)] = true;
    }
    const auto left = static_cast<std::size_t>(std::count(kept.begin(), kept.end(), false));
    if (left < 2 || 4 * left < steps_.size()) return {};
    std::vector<Step> live;
    for (std::size_t i = 0; i < steps_.size(); ++i)
        if (kept[i] && steps_[i].value >= 0) live.push_back(steps_[i]);
    Step ends;
    ends.kind = Step::Kind::Ends;
    ends.terms = {{1, tested}};
    live.push_back(std::move(ends));
    for (std::size_t i = 0; i < steps_.size(); ++i)
        if (kept[i] && steps_[i].value < 0) live.push_back(steps_[i]);
    return live;
}

void Folder::store(int at, const Operand& o) {
    Step s;
    s.kind = Step::Kind::Store;
    s.cell = at;
    s.terms = {{1, o}};
    steps_.push_back(std::move(s));
}

// The final value of every cell the pass changed, each stored only when
// no other final value still reads the cell's start from memory; where
// each waits for another, one start value is read into a register first.
void Folder::storeAll(int counter) {
    std::vector<std::pair<int, Form>> pending;
    std::vector<std::pair<int, std::uint8_t>> constants;
    for (const std::int16_t index : cellAt_) {
        if (index < 0) continue;
        const auto& [at, f] = cells_[static_cast<std::size_t>(index)];
        if (isStart(at, f)) continue;
        const bool wasZero = std::find(zeroAtStart_.begin(), zeroAtStart_.end(), at) != zeroAtStart_.end();
        if (wasZero && f == constantForm(0)) continue;
        if (f.terms.empty()) {
            constants.emplace_back(at, f.constant);
            constants_.emplace_back(at, f.constant);
        } else {
            pending.emplace_back(at, f);
        }
    }
    // Of each cell, how many other pending values read its start.
    std::array<unsigned, kCellSlots> readers{};
    for (const auto& [at, f] : pending)
        for (const Term& t : f.terms)
            if (t.operand.kind == Operand::Kind::Cell && t.operand.cell != at) ++readers[cellSlot(t.operand.cell)];
    Operand test = cellOperand(counter);
    while (!pending.empty()) {
        std::size_t next = 0;
        while (next < pending.size() && readers[cellSlot(pending[next].first)] != 0) ++next;
        if (next == pending.size()) {
            const int at = pending[0].first;
            Step copy;
            copy.kind = Step::Kind::Sum;
            copy.terms = {{1, cellOperand(at)}};
            const Form start = formOf(cellOperand(at));
            const Form value = formOf(valueOperand(define(std::move(copy))));
            for (auto& p : pending) {
                for (const Term& t : p.second.terms) {
                    if (t.operand != cellOperand(at)) continue;
                    const std::uint8_t factor = t.factor;
                    p.second = added(added(p.second, start, static_cast<std::uint8_t>(256 - factor)), value, factor);
                    break;
                }
            }
            readers[cellSlot(at)] = 0;
            continue;
        }
        const auto [at, f] = std::move(pending[next]);
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(next));
        for (const Term& t : f.terms)
            if (t.operand.kind == Operand::Kind::Cell && t.operand.cell != at) --readers[cellSlot(t.operand.cell)];
        Operand o = operandOf(f);
        // The test comes after every store: it must not read a cell
        // that a store has changed.
        if (at == counter && o.kind == Operand::Kind::Cell) {
            Step copy;
            copy.kind = Step::Kind::Sum;
            copy.terms = {{1, o}};
            o = valueOperand(define(std::move(copy)));
        }
        store(at, o);
        if (at == counter) test = o;
    }
    // Constants that nothing in the loop reads or touches but the stores
    // the pass ends with are the same after every pass: stored once.
    std::vector<bool> inSkipped(256, false);
    bool firstInSkipped = false;
    bool strays = false;  // an inner loop may change the page or stop the run
    for (std::uint32_t j : skipped_) {
        const threaded::Instr& in = program_.code[j];
        if (in.op == Op::SetPage || in.op == Op::Fail) strays = true;
        forEachCell(in, [&](std::uint8_t k, bool) { inSkipped[static_cast<std::size_t>(offset(k) & 255)] = true; });
        if (in.op == Op::LoadFirst || in.op == Op::StoreFirst) firstInSkipped = true;
    }
    std::vector<int> read;  // cells whose start some step reads
    for (const Step& s : steps_)
        for (const Term& t : s.terms)
            if (t.operand.kind == Operand::Kind::Cell) read.push_back(t.operand.cell);
    std::sort(read.begin(), read.end());
    auto untouched = [&](int at) {
        if (at == Loop::kFirstCell ? firstInSkipped : inSkipped[static_cast<std::size_t>(at & 255)]) return false;
        return !std::binary_search(read.begin(), read.end(), at);
    };
    // Where an inner loop would run, the fast copy runs the pass from its
    // start with these stores already made: that is right only for a
    // cell the pass sets before anything reads it, on every path, in
    // the same page, and before the run can stop.
    const bool handsOver = guarded(steps_);
    // 1 where the first op of the loop on a cell sets it, 0 where it reads it; the page's first cell last.
    std::vector<int> setBeforeRead(257, -1);
    for (std::uint32_t i = loop_.first; i < loop_.last; ++i) {
        const threaded::Instr& in = program_.code[i];
        // What an if sets it may not set.
        const bool sure = !std::binary_search(conditional_.begin(), conditional_.end(), i);
        const int sets = sure && (in.op == Op::SetAt || in.op == Op::SetBytes || in.op == Op::LoadFirst) ? 1 : 0;
        forEachCell(in, [&](std::uint8_t k, bool) {
            int& first = setBeforeRead[static_cast<std::size_t>(offset(k) & 255)];
            if (first < 0) first = sets;
        });
        if ((in.op == Op::LoadFirst || in.op == Op::StoreFirst) && setBeforeRead[256] < 0) setBeforeRead[256] = sure && in.op == Op::StoreFirst ? 1 : 0;
    }
    auto setFirst = [&](int at) { return setBeforeRead[at == Loop::kFirstCell ? 256 : static_cast<std::size_t>(at & 255)] == 1; };
    for (const auto& [at, c] : constants) {
        const Operand o{Operand::Kind::Constant, c, 0, -1};
        if (at == counter) test = o;
        if (at != counter && untouched(at) && (!handsOver || (!strays && setFirst(at)))) {
            Step s;
            s.kind = Step::Kind::Store;
            s.cell = at;
            s.terms = {{1, o}};
            before_.push_back(std::move(s));
        } else {
            store(at, o);
        }
    }
    Step t;
    t.kind = Step::Kind::Test;
    t.terms = {{1, test}};
    steps_.push_back(std::move(t));
}

// Values that nothing uses, such as a halving whose cell is later set,
// and the steps that made them.
void Folder::removeUnused() {
    std::vector<unsigned> uses(static_cast<std::size_t>(values_), 0);
    for (const Step& s : steps_)
        for (const Term& t : s.terms)
            if (t.operand.kind == Operand::Kind::Value) ++uses[static_cast<std::size_t>(t.operand.value)];
    std::vector<bool> dead(steps_.size(), false);
    for (std::size_t i = steps_.size(); i-- > 0;) {
        const Step& s = steps_[i];
        if (s.value < 0 || uses[static_cast<std::size_t>(s.value)] != 0) continue;
        dead[i] = true;
        for (const Term& t : s.terms)
            if (t.operand.kind == Operand::Kind::Value) --uses[static_cast<std::size_t>(t.operand.value)];
    }
    std::vector<Step> kept;
    for (std::size_t i = 0; i < steps_.size(); ++i)
        if (!dead[i]) kept.push_back(std::move(steps_[i]));
    steps_ = std::move(kept);
}

// Each store as soon as it can be: after its value, after the last
// read of the cell's start and after the last guard, so that memory
// holds the pass's start wherever the fast copy may take over. A value
// stored early needs no register until the end.
void Folder::storeEarly() {
    std::ptrdiff_t lastGuard = -1;
    std::vector<std::size_t> definedAt(static_cast<std::size_t>(values_), 0);
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        if (steps_[i].bars()) lastGuard = static_cast<std::ptrdiff_t>(i);
        if (steps_[i].value >= 0) definedAt[static_cast<std::size_t>(steps_[i].value)] = i;
    }
    // A final sum that only its store reads is made as soon as its
    // values are, so that they need no register until the end.
    std::vector<unsigned> uses(static_cast<std::size_t>(values_), 0);
    std::vector<bool> storedOnly(static_cast<std::size_t>(values_), false);
    for (const Step& s : steps_) {
        for (const Term& t : s.terms) {
            if (t.operand.kind != Operand::Kind::Value) continue;
            const auto v = static_cast<std::size_t>(t.operand.value);
            storedOnly[v] = ++uses[v] == 1 && s.kind == Step::Kind::Store;
        }
    }
    // Where each store could go, but for its value.
    std::vector<std::size_t> storeFrom(steps_.size(), 0);
    std::vector<std::size_t> storedFrom(static_cast<std::size_t>(values_), 0);
    {
        std::array<std::ptrdiff_t, kCellSlots> read;  // the last step yet that reads each cell's start, or -1
        std::array<std::ptrdiff_t, kCellSlots> readBefore;  // the one before it
        read.fill(-1);
        readBefore.fill(-1);
        for (std::size_t i = 0; i < steps_.size(); ++i) {
            const Step& s = steps_[i];
            if (s.kind == Step::Kind::Store) {
                const Operand& o = s.terms[0].operand;
                std::ptrdiff_t r = read[cellSlot(s.cell)];
                // A sum that only the store reads moves with it: where it
                // reads the cell's start itself, as a cell that a pass adds
                // to does, the store need only follow the reads before.
                if (o.kind == Operand::Kind::Value && storedOnly[static_cast<std::size_t>(o.value)] &&
                    r == static_cast<std::ptrdiff_t>(definedAt[static_cast<std::size_t>(o.value)]))
                    r = readBefore[cellSlot(s.cell)];
                storeFrom[i] = static_cast<std::size_t>(lastGuard + 1);
                if (r >= 0) storeFrom[i] = std::max(storeFrom[i], static_cast<std::size_t>(r) + 1);
                if (o.kind == Operand::Kind::Value) storedFrom[static_cast<std::size_t>(o.value)] = storeFrom[i];
            }
            for (const Term& t : s.terms) {
                if (t.operand.kind != Operand::Kind::Cell) continue;
                const std::size_t slot = cellSlot(t.operand.cell);
                if (read[slot] != static_cast<std::ptrdiff_t>(i)) readBefore[slot] = read[slot];
                read[slot] = static_cast<std::ptrdiff_t>(i);
            }
        }
    }
    // Each step goes before the step at its place: sums first, then
    // stores, then the step that was there.
    std::vector<std::size_t> key(steps_.size());
    std::vector<std::size_t> placeOf(static_cast<std::size_t>(values_), 0);  // where a store of it may go
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        const Step& s = steps_[i];
        key[i] = 3 * i + 2;
        if (s.value >= 0) placeOf[static_cast<std::size_t>(s.value)] = i + 1;
        if (s.kind == Step::Kind::Sum && storedOnly[static_cast<std::size_t>(s.value)]) {
            std::size_t earliest = storedFrom[static_cast<std::size_t>(s.value)];
            for (const Term& t : s.terms)
                if (t.operand.kind == Operand::Kind::Value) earliest = std::max(earliest, definedAt[static_cast<std::size_t>(t.operand.value)] + 1);
            // Never later than it was: it may read the start of a cell
            // that a store after it changes.
            earliest = std::min(earliest, i);
            placeOf[static_cast<std::size_t>(s.value)] = earliest;
            key[i] = 3 * earliest;
        }
        if (s.kind == Step::Kind::Store) {
            std::size_t earliest = storeFrom[i];
            const Operand& o = s.terms[0].operand;
            if (o.kind == Operand::Kind::Value) earliest = std::max(earliest, placeOf[static_cast<std::size_t>(o.value)]);
            key[i] = 3 * earliest + 1;
        }
    }
    std::vector<std::size_t> order(steps_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key[a] < key[b]; });
    std::vector<Step> sorted;
    for (std::size_t i : order) sorted.push_back(std::move(steps_[i]));
    steps_ = std::move(sorted);
}

std::optional<FoldedPass> Folder::placeWithHomes(unsigned registers, StepOrder order) {
    // The last use of the steps and tables: they move into the pass.
    std::optional<FoldedPass> best = placeInOrder(std::move(steps_), values_, registers, order);
    if (best) {
        best->before = std::move(before_);
        best->tables = std::move(tables_);
        best->constants = std::move(constants_);
        // A cell that starts as a known constant and ends as one is
        // that constant after every pass, whether stored or not.
        for (const auto& [at, c] : starts_) {
            const Form* f = touched(at);
            if (f == nullptr || *f == constantForm(c)) best->constants.emplace_back(at, c);
        }
        // A cell a guard found 0 at the start, and that the pass leaves
        // 0, is 0 when every later pass begins: its guard goes.
        for (int at : zeroAtStart_) {
            const bool listed = std::any_of(best->constants.begin(), best->constants.end(), [&](const auto& c) { return c.first == at; });
            if (!listed && *touched(at) == constantForm(0)) best->constants.emplace_back(at, std::uint8_t{0});
        }
    }
    return best;
}

}  // namespace xbf::native::folding
