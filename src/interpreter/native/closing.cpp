// The later passes of a folded loop in closed form: where every cell a pass
// changes ends it as a function of its own start alone, and the counter
// steps by an odd constant, the number of passes left is known as soon as
// they begin, and each cell's end is its function applied that many times.
// A cell that adds or xors to itself a function of another such cell, a
// count of events or a checksum over a sequence, ends as its start and the
// sum over the other's values in turn, which tables give as well.
#include <algorithm>
#include <map>

#include "interpreter/native/folding.h"
#include "interpreter/optimizing/loop_solver.h"

namespace xbf::native {

namespace {

// Cells whose function takes tables: each has 32 tables of 256 bytes, more
// than the first level cache holds beyond a few cells.
constexpr std::size_t kMostTabledCells = 4;
// Accumulators: each has 48 tables, read three bytes of once a run of the
// loop, not once a pass.
constexpr std::size_t kMostAccumulators = 8;

// The most passes that run one by one after the closed form, so that cells
// that take others' values are right at the end.
constexpr unsigned kMostSettlingPasses = 8;

std::uint8_t valueOf(const Operand& o, const std::vector<std::uint8_t>& values, const std::map<int, std::uint8_t>& start) {
    switch (o.kind) {
        case Operand::Kind::Constant: return o.constant;
        case Operand::Kind::Cell: {
            const auto it = start.find(o.cell);
            return it == start.end() ? std::uint8_t{0} : it->second;
        }
        case Operand::Kind::Value: return values[static_cast<std::size_t>(o.value)];
    }
    return 0;
}

// The cells whose start each value depends on, in order, without repeats.
std::vector<std::vector<int>> cellsBehind(const FoldedPass& f) {
    std::vector<std::vector<int>> behind(f.places.size());
    auto of = [&](const Operand& o) -> std::vector<int> {
        if (o.kind == Operand::Kind::Cell) return {o.cell};
        if (o.kind == Operand::Kind::Value) return behind[static_cast<std::size_t>(o.value)];
        return {};
    };
    for (const Step& s : f.steps) {
        if (s.value < 0) continue;
        std::vector<int> cells;
        for (const Term& t : s.terms)
            for (int c : of(t.operand))
                if (std::find(cells.begin(), cells.end(), c) == cells.end()) cells.push_back(c);
        behind[static_cast<std::size_t>(s.value)] = std::move(cells);
    }
    return behind;
}

std::vector<int> cellsOf(const Operand& o, const std::vector<std::vector<int>>& behind) {
    if (o.kind == Operand::Kind::Cell) return {o.cell};
    if (o.kind == Operand::Kind::Value) return behind[static_cast<std::size_t>(o.value)];
    return {};
}

// The value a step makes, its operands read through operand(j); 0 for
// steps that make none.
template <typename Operand>
std::uint8_t valueMade(const Step& s, const std::vector<Table>& tables, Operand operand) {
    switch (s.kind) {
        case Step::Kind::Sum: {
            unsigned sum = s.constant;
            for (std::size_t j = 0; j < s.terms.size(); ++j) sum += unsigned{s.terms[j].factor} * operand(j);
            return static_cast<std::uint8_t>(sum);
        }
        case Step::Kind::ShiftRight: return static_cast<std::uint8_t>(operand(0) >> s.constant);
        case Step::Kind::And: return static_cast<std::uint8_t>(operand(0) & operand(1));
        case Step::Kind::Or: return static_cast<std::uint8_t>(operand(0) | operand(1));
        case Step::Kind::Xor: return static_cast<std::uint8_t>(operand(0) ^ operand(1));
        case Step::Kind::Lookup: return tables[s.table][operand(0)];
        case Step::Kind::Select: return operand(2) != 0 ? operand(1) : operand(0);
        case Step::Kind::Guard:
        case Step::Kind::Ends:
        case Step::Kind::Store:
        case Step::Kind::Test: break;
    }
    return 0;
}

// An accumulator's tables from one pass's end of it with every cell at x,
// end[x] = x + g(x) or x ^ g(x), and from's function f: for l below 16 the
// sum of g over l passes from y, then f^l, then for h below 16 the sum over
// 16h passes.
std::vector<Table> accumulatorTables(const Table& end, const Table& f, bool adds) {
    auto combine = [adds](unsigned a, unsigned b) { return static_cast<std::uint8_t>(adds ? a + b : a ^ b); };
    Table g;
    for (unsigned x = 0; x < 256; ++x) g[x] = adds ? static_cast<std::uint8_t>(end[x] - x) : static_cast<std::uint8_t>(end[x] ^ x);
    std::vector<Table> t(48, Table{});
    Table power;  // f^l
    for (unsigned x = 0; x < 256; ++x) power[x] = static_cast<std::uint8_t>(x);
    Table sum16;
    for (std::size_t l = 0; l < 16; ++l) {
        t[16 + l] = power;
        Table& sum = l + 1 < 16 ? t[l + 1] : sum16;
        for (unsigned x = 0; x < 256; ++x) sum[x] = combine(t[l][x], g[power[x]]);
        for (unsigned x = 0; x < 256; ++x) power[x] = f[power[x]];
    }
    // power is now f^16; over 16h passes, the sum over 16(h - 1) and over
    // the 16 from f^(16(h - 1)).
    const Table f16 = power;
    Table from;  // f^(16(h - 1))
    for (unsigned x = 0; x < 256; ++x) from[x] = static_cast<std::uint8_t>(x);
    for (std::size_t h = 1; h < 16; ++h) {
        for (unsigned x = 0; x < 256; ++x) t[32 + h][x] = combine(t[32 + h - 1][x], sum16[from[x]]);
        for (unsigned x = 0; x < 256; ++x) from[x] = f16[from[x]];
    }
    return t;
}

}  // namespace

bool onePass(const FoldedPass& f, std::map<int, std::uint8_t>& cells) {
    const std::map<int, std::uint8_t> start = cells;
    std::vector<std::uint8_t> values(f.places.size(), 0);
    for (const Step& s : f.before) cells[s.cell] = s.terms[0].operand.constant;
    for (const Step& s : f.steps) {
        auto operand = [&](std::size_t j) { return valueOf(s.terms[j].operand, values, start); };
        if (s.kind == Step::Kind::Store) cells[s.cell] = operand(0);
        if (s.kind == Step::Kind::Test) return operand(0) != 0;
        if (s.value >= 0) values[static_cast<std::size_t>(s.value)] = valueMade(s, f.tables, operand);
    }
    return false;
}

std::uint8_t ClosedPasses::passesLeft(std::uint8_t count) const { return static_cast<std::uint8_t>(count * perCount); }

std::uint8_t ClosedCell::after(std::uint8_t start, std::uint8_t passes, std::uint8_t fromStart) const {
    switch (kind) {
        case Kind::Constant: return step;
        case Kind::Steps: return static_cast<std::uint8_t>(start + step * passes);
        case Kind::Tables: return powers[16 + (passes >> 4)][powers[passes & 15][start]];
        case Kind::Adds:
        case Kind::Xors: {
            const std::uint8_t low = powers[passes & 15][fromStart];
            const std::uint8_t high = powers[32 + (passes >> 4)][powers[16 + (passes & 15)][fromStart]];
            return kind == Kind::Adds ? static_cast<std::uint8_t>(start + low + high) : static_cast<std::uint8_t>(start ^ low ^ high);
        }
    }
    return start;
}

std::optional<ClosedPasses> closePasses(const FoldedPass& later) {
    // First what the steps show, cheaply: no guard, a test of one cell's
    // end, and every store of a value of its own cell's start alone.
    if (guarded(later.steps)) return std::nullopt;
    const Step& test = later.steps.back();
    if (test.kind != Step::Kind::Test) return std::nullopt;
    const std::vector<std::vector<int>> behind = cellsBehind(later);
    const std::vector<int> tested = cellsOf(test.terms[0].operand, behind);
    if (tested.size() != 1) return std::nullopt;
    ClosedPasses closed;
    closed.counter = tested[0];
    bool counterStored = false;
    std::vector<int> stored;
    // A cell whose end depends on other cells' starts, but not on its own,
    // is settled: right after the last passes, one by one, as many as the
    // longest chain of such cells through each other, each of which the
    // closed form leaves alone.
    std::vector<std::vector<int>> settledFrom;
    std::vector<int> settled;
    std::vector<std::size_t> definedBy(later.places.size(), 0);
    for (std::size_t i = 0; i < later.steps.size(); ++i)
        if (later.steps[i].value >= 0) definedBy[static_cast<std::size_t>(later.steps[i].value)] = i;
    // An accumulator: cell + g(from) or cell ^ g(from), from checked below.
    struct Accumulator {
        int cell;
        int from;
        ClosedCell::Kind kind;
    };
    std::vector<Accumulator> accumulators;
    auto accumulates = [&](int cell, const Operand& o, int from) {
        if (o.kind != Operand::Kind::Value) return false;
        const Step& s = later.steps[definedBy[static_cast<std::size_t>(o.value)]];
        auto apart = [&](const Term& t) {
            const std::vector<int> cells = cellsOf(t.operand, behind);
            return std::find(cells.begin(), cells.end(), cell) == cells.end();
        };
        const Operand own = cellOperand(cell);
        std::optional<ClosedCell::Kind> kind;
        if (s.kind == Step::Kind::Sum) {
            unsigned owns = 0;
            for (const Term& t : s.terms) {
                if (t.operand == own && t.factor == 1) {
                    ++owns;
                } else if (!apart(t)) {
                    return false;
                }
            }
            if (owns == 1) kind = ClosedCell::Kind::Adds;
        } else if (s.kind == Step::Kind::Xor) {
            if ((s.terms[0].operand == own && apart(s.terms[1])) || (s.terms[1].operand == own && apart(s.terms[0])))
                kind = ClosedCell::Kind::Xors;
        }
        if (!kind) return false;
        accumulators.push_back({cell, from, *kind});
        return true;
    };
    auto storeAlone = [&](int cell, const Operand& o) {
        if (std::find(stored.begin(), stored.end(), cell) != stored.end()) return false;
        stored.push_back(cell);
        const std::vector<int> cells = cellsOf(o, behind);
        if (cells.size() > 1 || (cells.size() == 1 && cells[0] != cell)) {
            if (cell != closed.counter && cells.size() == 2 && (cells[0] == cell || cells[1] == cell))
                return accumulates(cell, o, cells[0] == cell ? cells[1] : cells[0]);
            if (cell == closed.counter || std::find(cells.begin(), cells.end(), cell) != cells.end()) return false;
            settled.push_back(cell);
            settledFrom.push_back(cells);
            return true;
        }
        if (cell == closed.counter) counterStored = o == test.terms[0].operand;
        return cell != closed.counter || counterStored;
    };
    for (const Step& s : later.before)
        if (!storeAlone(s.cell, s.terms[0].operand)) return std::nullopt;
    for (const Step& s : later.steps)
        if (s.kind == Step::Kind::Store && !storeAlone(s.cell, s.terms[0].operand)) return std::nullopt;
    if (!counterStored) return std::nullopt;
    // A settled cell is right one pass after every settled cell it reads;
    // a ring of them never settles.
    std::vector<unsigned> passesToSettle(settled.size(), 0);
    for (std::size_t round = 0; round <= settled.size(); ++round) {
        bool changed = false;
        for (std::size_t j = 0; j < settled.size(); ++j) {
            unsigned need = 1;
            for (const int from : settledFrom[j]) {
                const auto at = std::find(settled.begin(), settled.end(), from);
                if (at != settled.end()) need = std::max(need, passesToSettle[static_cast<std::size_t>(at - settled.begin())] + 1);
            }
            if (need != passesToSettle[j]) {
                passesToSettle[j] = need;
                changed = true;
            }
        }
        if (!changed) break;
        if (round == settled.size()) return std::nullopt;
    }
    for (const unsigned n : passesToSettle) closed.settle = static_cast<std::uint8_t>(std::max<unsigned>(closed.settle, n));
    if (closed.settle > kMostSettlingPasses) return std::nullopt;
    for (const int cell : settled) stored.erase(std::find(stored.begin(), stored.end(), cell));
    // What an accumulator reads must be closed on its own: stored, and
    // neither settled nor an accumulator.
    if (accumulators.size() > kMostAccumulators) return std::nullopt;
    for (const Accumulator& a : accumulators) {
        const auto isAccumulator = [&](const Accumulator& b) { return b.cell == a.from; };
        if (std::find(stored.begin(), stored.end(), a.from) == stored.end() ||
            std::any_of(accumulators.begin(), accumulators.end(), isAccumulator))
            return std::nullopt;
    }
    // Then each cell's function, all at once: as none depends on another,
    // one pass with every cell at x gives each one's end from x. A cell the
    // pass does not store is read by no value that matters: 0 will do.
    std::vector<Table> functions(stored.size());
    std::vector<std::int16_t> storedAt(kCellSlots, -1);
    for (std::size_t j = 0; j < stored.size(); ++j) storedAt[cellSlot(stored[j])] = static_cast<std::int16_t>(j);
    std::vector<std::uint8_t> values(later.places.size(), 0);
    std::vector<std::uint8_t> ends(stored.size());
    for (unsigned x = 0; x < 256; ++x) {
        const auto start = static_cast<std::uint8_t>(x);
        std::fill(ends.begin(), ends.end(), start);
        for (const Step& s : later.before)
            if (storedAt[cellSlot(s.cell)] >= 0) ends[static_cast<std::size_t>(storedAt[cellSlot(s.cell)])] = s.terms[0].operand.constant;
        for (const Step& s : later.steps) {
            auto operand = [&](std::size_t j) -> std::uint8_t {
                const Operand& o = s.terms[j].operand;
                if (o.kind == Operand::Kind::Constant) return o.constant;
                if (o.kind == Operand::Kind::Value) return values[static_cast<std::size_t>(o.value)];
                return storedAt[cellSlot(o.cell)] >= 0 ? start : std::uint8_t{0};
            };
            if (s.kind == Step::Kind::Store && storedAt[cellSlot(s.cell)] >= 0)
                ends[static_cast<std::size_t>(storedAt[cellSlot(s.cell)])] = operand(0);
            if (s.value >= 0) values[static_cast<std::size_t>(s.value)] = valueMade(s, later.tables, operand);
        }
        for (std::size_t j = 0; j < stored.size(); ++j) functions[j][x] = ends[j];
    }
    auto stepOf = [](const Table& f) -> std::optional<std::uint8_t> {
        for (unsigned x = 0; x < 256; ++x)
            if (f[x] != static_cast<std::uint8_t>(x + f[0])) return std::nullopt;
        return f[0];
    };
    // The counter steps by k each pass: it reaches 0 after n passes where
    // n * k = -count, which for an odd k has one solution mod 256.
    const std::size_t counterAt = static_cast<std::size_t>(std::find(stored.begin(), stored.end(), closed.counter) - stored.begin());
    const std::optional<std::uint8_t> k = stepOf(functions[counterAt]);
    if (!k || *k % 2 == 0) return std::nullopt;
    closed.perCount = threaded::inverseOfOdd(static_cast<std::uint8_t>(256 - *k));
    closed.settleCount = static_cast<std::uint8_t>(256 - *k * closed.settle);
    auto indexOf = [&](int cell) { return static_cast<std::size_t>(std::find(stored.begin(), stored.end(), cell) - stored.begin()); };
    // The accumulators first, as they read their cells' starts, which the
    // others' ends overwrite.
    for (const Accumulator& a : accumulators) {
        ClosedCell c;
        c.cell = a.cell;
        c.kind = a.kind;
        c.from = a.from;
        c.powers = accumulatorTables(functions[indexOf(a.cell)], functions[indexOf(a.from)], a.kind == ClosedCell::Kind::Adds);
        closed.cells.push_back(std::move(c));
    }
    std::size_t tabled = 0;
    for (std::size_t j = 0; j < stored.size(); ++j) {
        if (j == counterAt) continue;
        const Table& f = functions[j];
        ClosedCell c;
        c.cell = stored[j];
        c.step = f[0];
        if (std::any_of(accumulators.begin(), accumulators.end(), [&](const Accumulator& a) { return a.cell == c.cell; })) continue;
        if (std::all_of(f.begin(), f.end(), [&](std::uint8_t v) { return v == f[0]; })) {
            c.kind = ClosedCell::Kind::Constant;
        } else if (stepOf(f)) {
            c.kind = ClosedCell::Kind::Steps;
        } else {
            if (++tabled > kMostTabledCells) return std::nullopt;
            // f^l for l below 16, then f^(16h) for h below 16.
            c.kind = ClosedCell::Kind::Tables;
            c.powers.resize(32);
            for (unsigned x = 0; x < 256; ++x) c.powers[0][x] = static_cast<std::uint8_t>(x);
            for (std::size_t l = 1; l < 16; ++l)
                for (unsigned x = 0; x < 256; ++x) c.powers[l][x] = f[c.powers[l - 1][x]];
            for (unsigned x = 0; x < 256; ++x) c.powers[16][x] = static_cast<std::uint8_t>(x);
            for (unsigned x = 0; x < 256; ++x) c.powers[17][x] = f[c.powers[15][x]];
            for (std::size_t h = 2; h < 16; ++h)
                for (unsigned x = 0; x < 256; ++x) c.powers[16 + h][x] = c.powers[17][c.powers[15 + h][x]];
        }
        closed.cells.push_back(std::move(c));
    }
    return closed;
}

std::size_t ClosedPasses::maxBytes() const {
    // The count and the rows of the tables, the counter's store and the
    // jump, then up to 63 bytes that align the tables.
    std::size_t bytes = 96 + 32 + 63;
    for (const ClosedCell& c : cells) bytes += 48 + 256 * c.powers.size();
    return bytes;
}

}  // namespace xbf::native
