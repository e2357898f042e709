// Placing a folded pass's values: which cells stay in registers for the
// whole loop, and a register or a stack byte for every value.
#include "interpreter/native/folding.h"

#include <algorithm>
#include <array>

namespace xbf::native {

namespace {

// How many stack bytes a pass may use before it is not worth folding.
constexpr unsigned kMostSlots = 1024;

// Where the steps define, use and read what: the same for every choice
// of homes, so found once.
struct Lifetimes {
    std::vector<std::size_t> last;       // of each value, the last step that defines or reads it
    std::vector<std::size_t> definedAt;  // of each value, its step
    std::array<std::ptrdiff_t, kCellSlots> lastRead;  // of each cell's start, or -1
    std::size_t afterGuards = 0;

    Lifetimes(const std::vector<Step>& steps, int values)
        : last(static_cast<std::size_t>(values), 0), definedAt(static_cast<std::size_t>(values), 0) {
        lastRead.fill(-1);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].value >= 0) {
                last[static_cast<std::size_t>(steps[i].value)] = i;
                definedAt[static_cast<std::size_t>(steps[i].value)] = i;
            }
            if (steps[i].bars()) afterGuards = i + 1;
            for (const Term& t : steps[i].terms) {
                if (t.operand.kind == Operand::Kind::Value) last[static_cast<std::size_t>(t.operand.value)] = i;
                if (t.operand.kind == Operand::Kind::Cell) lastRead[cellSlot(t.operand.cell)] = static_cast<std::ptrdiff_t>(i);
            }
        }
    }
};

// Linear scan: each value keeps one place from its step to its last
// use; when the registers run out, the value used last goes to the stack.
// The homes, of all registers, take the last ones; homes[j] register
// all - 1 - j.
std::optional<FoldedPass> place(const std::vector<Step>& steps, const Lifetimes& lifetimes, unsigned registers,
                                const std::vector<int>& homes, unsigned all) {
    const std::vector<std::size_t>& last = lifetimes.last;
    const std::size_t n = last.size();
    FoldedPass pass;
    pass.places.assign(n, Place{});
    // A value stored into a home, made where the home's start is no
    // longer needed, is made in the home's register: the store is then
    // no move at all, and what else reads the value reads it there.
    // Not before a guard: where the fast copy takes over, the homes
    // must still hold the pass's start.
    std::vector<bool> inHome(n, false);
    for (std::size_t i = 0; i < steps.size() && !homes.empty(); ++i) {
        const Step& s = steps[i];
        if (s.kind != Step::Kind::Store || s.terms[0].operand.kind != Operand::Kind::Value) continue;
        const auto h = std::find(homes.begin(), homes.end(), s.cell);
        if (h == homes.end()) continue;
        const auto v = static_cast<std::size_t>(s.terms[0].operand.value);
        const std::size_t at = lifetimes.definedAt[v];
        const Step& def = steps[at];
        const std::ptrdiff_t read = lifetimes.lastRead[cellSlot(s.cell)];
        const bool startDone = read < 0 || static_cast<std::size_t>(read) <= at;
        const bool readsLater = std::any_of(def.terms.begin() + 1, def.terms.end(),
                                            [&](const Term& t) { return t.operand == cellOperand(s.cell); });
        if (startDone && !readsLater && at >= lifetimes.afterGuards) {
            inHome[v] = true;
            pass.places[v] = {true, all - 1 - static_cast<unsigned>(h - homes.begin())};
        }
    }
    // Whether step i may make its value in the register of its first
    // operand: where it reads that operand once, and a sum of more terms
    // only where the first is taken once.
    auto inPlace = [&](std::size_t i, const Operand& o) {
        const Step& s = steps[i];
        if (s.kind == Step::Kind::Sum && s.terms[0].factor != 1 && s.terms.size() > 1) return false;
        return s.terms[0].operand == o && std::count(s.terms.begin(), s.terms.end(), s.terms[0]) == 1 &&
               std::none_of(s.terms.begin() + 1, s.terms.end(), [&](const Term& t) { return t.operand == o; });
    };
    // A home's register is free from the last read of its cell's start to
    // the step that writes the home, after the guards: there it holds
    // values like any other register, so that a value made of that start
    // at its last read is made in place. A value there must be dead by the
    // step that writes the home, or be what that step changes in place.
    struct Window {
        bool open = false;
        std::size_t from = 0;
        std::size_t to = 0;
        int holder = -1;
    };
    std::vector<Window> windows(homes.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        if (s.kind != Step::Kind::Store) continue;
        const auto h = std::find(homes.begin(), homes.end(), s.cell);
        if (h == homes.end()) continue;
        Window& w = windows[static_cast<std::size_t>(h - homes.begin())];
        const std::ptrdiff_t read = lifetimes.lastRead[cellSlot(s.cell)];
        w.from = std::max<std::size_t>(lifetimes.afterGuards, read < 0 ? 0 : static_cast<std::size_t>(read));
        const Operand& o = s.terms[0].operand;
        w.to = o.kind == Operand::Kind::Value && inHome[static_cast<std::size_t>(o.value)]
                   ? lifetimes.definedAt[static_cast<std::size_t>(o.value)]
                   : i;
        w.open = w.from <= w.to;
    }
    auto fits = [&](std::size_t j, std::size_t i, int v) {
        const Window& w = windows[j];
        if (!w.open || i < w.from || i > w.to) return false;
        const std::ptrdiff_t read = lifetimes.lastRead[cellSlot(homes[j])];
        if (read >= 0 && static_cast<std::size_t>(read) == i && !inPlace(i, cellOperand(homes[j]))) return false;
        if (w.holder >= 0 && last[static_cast<std::size_t>(w.holder)] >= i &&
            !(last[static_cast<std::size_t>(w.holder)] == i && inPlace(i, valueOperand(w.holder))))
            return false;
        const std::size_t end = last[static_cast<std::size_t>(v)];
        if (end < w.to) return true;
        return end == w.to && steps[w.to].kind != Step::Kind::Store && inPlace(w.to, valueOperand(v));
    };
    std::vector<int> holder(registers, -1);  // the value in each register
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const int v = steps[i].value;
        if (v < 0 || inHome[static_cast<std::size_t>(v)]) continue;
        // A register whose value was last used before this step is free;
        // one used by this step is not, so no step writes what it reads.
        int chosen = -1;
        int window = -1;
        // The register of the first operand, where this step is its
        // last use and no other operand reads it: the step changes that
        // register in place.
        const Step& s = steps[i];
        const Operand& o = s.terms[0].operand;
        if (o.kind == Operand::Kind::Value && last[static_cast<std::size_t>(o.value)] == i && inPlace(i, o)) {
            const Place& p = pass.places[static_cast<std::size_t>(o.value)];
            if (p.inRegister && p.index < registers && holder[p.index] == o.value) chosen = static_cast<int>(p.index);
            if (p.inRegister && p.index >= registers) {
                const auto j = static_cast<std::size_t>(all - 1 - p.index);
                if (windows[j].holder == o.value && fits(j, i, v)) window = static_cast<int>(j);
            }
        }
        // A home's start at its last read, changed in place.
        if (chosen < 0 && window < 0 && o.kind == Operand::Kind::Cell) {
            const auto h = std::find(homes.begin(), homes.end(), o.cell);
            if (h != homes.end() && fits(static_cast<std::size_t>(h - homes.begin()), i, v)) window = static_cast<int>(h - homes.begin());
        }
        for (unsigned r = 0; r < registers && chosen < 0 && window < 0; ++r) {
            if (holder[r] < 0 || last[static_cast<std::size_t>(holder[r])] < i) chosen = static_cast<int>(r);
        }
        for (std::size_t j = 0; j < windows.size() && chosen < 0 && window < 0; ++j)
            if (fits(j, i, v)) window = static_cast<int>(j);
        if (window >= 0) {
            windows[static_cast<std::size_t>(window)].holder = v;
            pass.places[static_cast<std::size_t>(v)] = {true, all - 1 - static_cast<unsigned>(window)};
            pass.registers = std::max(pass.registers, all);
            continue;
        }
        if (chosen < 0) {
            unsigned furthest = 0;
            for (unsigned r = 1; r < registers; ++r)
                if (last[static_cast<std::size_t>(holder[r])] > last[static_cast<std::size_t>(holder[furthest])]) furthest = r;
            if (registers > 0 && last[static_cast<std::size_t>(holder[furthest])] > last[static_cast<std::size_t>(v)]) {
                pass.places[static_cast<std::size_t>(holder[furthest])] = {false, pass.slots++};
                chosen = static_cast<int>(furthest);
            } else {
                pass.places[static_cast<std::size_t>(v)] = {false, pass.slots++};
            }
        }
        if (chosen >= 0) {
            holder[static_cast<std::size_t>(chosen)] = v;
            pass.places[static_cast<std::size_t>(v)] = {true, static_cast<unsigned>(chosen)};
            pass.registers = std::max(pass.registers, static_cast<unsigned>(chosen) + 1);
        }
        if (pass.slots > kMostSlots) return std::nullopt;
    }
    return pass;
}

}  // namespace

// A cell in a register saves its load and store on every pass, a value
// on the stack costs a store and a load: of the cells the pass reads
// or stores, the most used get homes, as many as leave the values
// enough registers.
std::optional<FoldedPass> placeSteps(const std::vector<Step>& steps, int values, unsigned registers) {
    std::array<unsigned, kCellSlots> weight{};
    std::array<unsigned char, kCellSlots> ways{};  // 1: read, 2: stored; 0: neither
    for (const Step& s : steps) {
        if (s.kind == Step::Kind::Store) weight[cellSlot(s.cell)] += 1, ways[cellSlot(s.cell)] |= 2;
        for (const Term& t : s.terms)
            if (t.operand.kind == Operand::Kind::Cell) weight[cellSlot(t.operand.cell)] += 1, ways[cellSlot(t.operand.cell)] |= 1;
    }
    // A cell read and stored carries a value from pass to pass: in
    // memory the store and the next pass's load wait on each other, on
    // top of the steps that make its value from its start; the longest
    // such chains bound a pass from below.
    std::vector<unsigned> depth(static_cast<std::size_t>(values), 0);
    for (const Step& s : steps) {
        unsigned d = 0;
        for (const Term& t : s.terms)
            if (t.operand.kind == Operand::Kind::Value) d = std::max(d, depth[static_cast<std::size_t>(t.operand.value)]);
        if (s.value >= 0) depth[static_cast<std::size_t>(s.value)] = d + (s.kind == Step::Kind::Sum ? static_cast<unsigned>(s.terms.size()) : 1);
        if (s.kind == Step::Kind::Store && ways[cellSlot(s.cell)] == 3) weight[cellSlot(s.cell)] += 4 + 2 * d;
    }
    // The test reads the counter after every store: in memory, its end
    // first goes to a value of its own.
    if (!steps.empty() && steps.back().kind == Step::Kind::Test) {
        const Operand& tested = steps.back().terms[0].operand;
        for (const Step& s : steps)
            if (s.kind == Step::Kind::Store && tested.kind == Operand::Kind::Value && s.terms[0].operand == tested)
                weight[cellSlot(s.cell)] += 4;
    }
    std::vector<std::pair<unsigned, int>> ranked;
    for (std::size_t at = 0; at < kCellSlots; ++at)
        if (ways[at] != 0) ranked.emplace_back(weight[at], at == kCellSlots - 1 ? Loop::kFirstCell : static_cast<int>(at) - 256);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const Lifetimes lifetimes(steps, values);
    std::optional<FoldedPass> best;
    unsigned bestCost = ~0u;
    // Of each number of homes, the uses of the cells left in memory: the
    // least its placing can cost.
    const std::size_t most = std::min<std::size_t>(ranked.size(), registers);
    std::vector<unsigned> leftOver(ranked.size() + 1, 0);
    for (std::size_t j = ranked.size(); j-- > 0;) leftOver[j] = leftOver[j + 1] + ranked[j].first;
    // From the most homes down, so that the fewer homes win a tie and the
    // search stops where the cells left in memory alone cost more than
    // the best placing found.
    for (std::size_t h = most + 1; h-- > 0;) {
        if (leftOver[h] > bestCost) break;
        std::vector<int> homes;
        for (std::size_t j = 0; j < h; ++j) homes.push_back(ranked[j].second);
        std::optional<FoldedPass> p = place(steps, lifetimes, registers - static_cast<unsigned>(h), homes, registers);
        if (!p) continue;
        const unsigned cost = 3 * p->slots + leftOver[h];
        if (cost <= bestCost) {
            bestCost = cost;
            p->cost = cost;
            p->homes = std::move(homes);
            if (h > 0) p->registers = registers;
            best = std::move(p);
        }
    }
    return best;
}

std::optional<FoldedPass> placeInOrder(std::vector<Step> steps, int values, unsigned registers, StepOrder order) {
    std::optional<FoldedPass> best;
    if (order != StepOrder::ByChains) best = placeSteps(steps, values, registers);
    if (order != StepOrder::AsWritten) {
        // The steps move into the other order and, where it costs more,
        // back: a step holds its terms on the heap.
        const std::vector<std::size_t> chain = orderByChains(steps, values);
        std::vector<Step> chains;
        chains.reserve(steps.size());
        for (const std::size_t i : chain) chains.push_back(std::move(steps[i]));
        std::optional<FoldedPass> p = placeSteps(chains, values, registers);
        if (p && (!best || p->cost < best->cost)) {
            best = std::move(p);
            best->steps = std::move(chains);
            return best;
        }
        for (std::size_t j = 0; j < chain.size(); ++j) steps[chain[j]] = std::move(chains[j]);
    }
    if (best) best->steps = std::move(steps);
    return best;
}

}  // namespace xbf::native
