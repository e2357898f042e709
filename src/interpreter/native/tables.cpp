// Tables for a folded pass: a value that depends on one byte alone, however
// many steps make it, is one load from a table of its 256 results. A cell
// that a pass only adds to, doubles, halves and complements is such a
// value of its own start, and so is a lane of a shift register after the
// value mixed into it; the table's load takes a few cycles where the steps
// take one each, one after the other, on every pass.
#include "interpreter/native/folding.h"

#include <algorithm>
#include <map>

namespace xbf::native {

namespace {

// Fewer steps than this are quicker than the table's load.
constexpr std::size_t kFewestSteps = 3;
// How many tables a pass may have: each is 256 bytes of the first level
// cache.
constexpr std::size_t kMostTables = 48;
// How far back the operands a value depends on alone are followed, and
// how many steps may lie between one and the value, so that making the
// tables stays linear in the pass.
constexpr std::size_t kLongestLine = 32;
constexpr std::size_t kMostBetween = 256;

// The operands of s but constants, each once, into used.
const std::vector<Operand>& operandsOf(const Step& s, std::vector<Operand>& used) {
    used.clear();
    for (const Term& t : s.terms)
        if (t.operand.kind != Operand::Kind::Constant && std::find(used.begin(), used.end(), t.operand) == used.end())
            used.push_back(t.operand);
    return used;
}

using Column = std::array<std::uint8_t, 256>;

// Every step between a value and its root evaluated for all 256 bytes of
// the root at once, a column of results per step: each step's work is then
// a loop over plain bytes instead of 256 walks through the steps.
class Columns {
public:
    explicit Columns(std::size_t values) : slotOf_(values, 0) {
        for (unsigned x = 0; x < 256; ++x) root_[x] = static_cast<std::uint8_t>(x);
    }

    // The column of the value s defines; the steps of between before it
    // have theirs.
    const Column& evaluate(const Step& s, std::size_t slot, const std::vector<Table>& tables, const Operand& root) {
        if (columns_.size() <= slot) columns_.resize(slot + 1);
        slotOf_[static_cast<std::size_t>(s.value)] = slot;
        Column& out = columns_[slot];
        switch (s.kind) {
            case Step::Kind::Sum:
                out.fill(s.constant);
                for (const Term& t : s.terms) {
                    const Column& in = of(t.operand, root, scratch_[0]);
                    const std::uint8_t factor = t.factor;  // a local, so that the loop need not reload it
                    for (unsigned x = 0; x < 256; ++x) out[x] = static_cast<std::uint8_t>(out[x] + factor * in[x]);
                }
                break;
            case Step::Kind::ShiftRight: {
                const Column& in = of(s.terms[0].operand, root, scratch_[0]);
                const unsigned bits = s.constant;
                for (unsigned x = 0; x < 256; ++x) out[x] = static_cast<std::uint8_t>(in[x] >> bits);
                break;
            }
            case Step::Kind::And:
            case Step::Kind::Or:
            case Step::Kind::Xor: {
                const Column& a = of(s.terms[0].operand, root, scratch_[0]);
                const Column& b = of(s.terms[1].operand, root, scratch_[1]);
                if (s.kind == Step::Kind::And) {
                    for (unsigned x = 0; x < 256; ++x) out[x] = a[x] & b[x];
                } else if (s.kind == Step::Kind::Or) {
                    for (unsigned x = 0; x < 256; ++x) out[x] = a[x] | b[x];
                } else {
                    for (unsigned x = 0; x < 256; ++x) out[x] = a[x] ^ b[x];
                }
                break;
            }
            case Step::Kind::Select: {
                const Column& otherwise = of(s.terms[0].operand, root, scratch_[0]);
                const Column& then = of(s.terms[1].operand, root, scratch_[1]);
                const Column& test = of(s.terms[2].operand, root, scratch_[2]);
                for (unsigned x = 0; x < 256; ++x) out[x] = test[x] != 0 ? then[x] : otherwise[x];
                break;
            }
            case Step::Kind::Lookup: {
                const Column& in = of(s.terms[0].operand, root, scratch_[0]);
                const Table& table = tables[s.table];
                for (unsigned x = 0; x < 256; ++x) out[x] = table[in[x]];
                break;
            }
            case Step::Kind::Guard:
            case Step::Kind::Ends:
            case Step::Kind::Store:
            case Step::Kind::Test: out.fill(0); break;
        }
        return out;
    }

private:
    // Every operand of a step between is the root, a constant or the value
    // of a step between before it.
    const Column& of(const Operand& o, const Operand& root, Column& scratch) const {
        if (o == root) return root_;
        if (o.kind == Operand::Kind::Constant) {
            scratch.fill(o.constant);
            return scratch;
        }
        return columns_[slotOf_[static_cast<std::size_t>(o.value)]];
    }

    std::vector<Column> columns_;
    std::vector<std::size_t> slotOf_;
    Column root_;
    Column scratch_[3];
};

}  // namespace

void tabulate(std::vector<Step>& steps, int values, std::vector<Table>& tables) {
    const auto n = static_cast<std::size_t>(values);
    std::vector<Operand> usedBuffer;  // operandsOf's, reused
    std::vector<std::size_t> definedBy(n, 0);
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i].value >= 0) definedBy[static_cast<std::size_t>(steps[i].value)] = i;
    // Of each value, the operands it is a function of alone, nearest
    // first: those that each of its own operands is, or depends on alone.
    // A cell's start and a value are such an operand of themselves.
    std::vector<std::vector<Operand>> alone(n);
    auto line = [&](const Operand& o) {
        std::vector<Operand> l{o};
        if (o.kind == Operand::Kind::Value) {
            const std::vector<Operand>& more = alone[static_cast<std::size_t>(o.value)];
            l.insert(l.end(), more.begin(), more.end());
        }
        return l;
    };
    for (const Step& s : steps) {
        if (s.value < 0) continue;
        const std::vector<Operand>& used = operandsOf(s, usedBuffer);
        if (used.empty()) continue;
        std::vector<Operand> common = line(used[0]);
        for (std::size_t j = 1; j < used.size(); ++j) {
            const std::vector<Operand> other = line(used[j]);
            std::erase_if(common, [&](const Operand& o) { return std::find(other.begin(), other.end(), o) == other.end(); });
        }
        if (common.size() > kLongestLine) common.resize(kLongestLine);
        alone[static_cast<std::size_t>(s.value)] = std::move(common);
    }
    // From the last step back: a value something still needs, made from
    // its furthest single operand by enough steps, becomes a lookup, and
    // then needs only that operand.
    // A lookup reads its operand where the value was made: a cell's start
    // only before the cell's store, which overwrites it.
    std::map<int, std::size_t> storedAt;
    for (std::size_t i = steps.size(); i-- > 0;)
        if (steps[i].kind == Step::Kind::Store) storedAt[steps[i].cell] = i;
    auto readable = [&](const Operand& o, std::size_t i) {
        if (o.kind != Operand::Kind::Cell) return true;
        const auto at = storedAt.find(o.cell);
        return at == storedAt.end() || at->second > i;
    };
    // Of each value, the steps that read it, in their order.
    std::vector<std::vector<std::size_t>> readers(n);
    for (std::size_t i = 0; i < steps.size(); ++i)
        for (const Operand& o : operandsOf(steps[i], usedBuffer))
            if (o.kind == Operand::Kind::Value) readers[static_cast<std::size_t>(o.value)].push_back(i);
    std::vector<bool> needed(n, false);
    Columns columns(n);
    std::vector<std::size_t> seenFor(steps.size(), steps.size());  // the step whose steps between were last gathered
    for (std::size_t i = steps.size(); i-- > 0;) {
        Step& s = steps[i];
        if (s.value >= 0 && !needed[static_cast<std::size_t>(s.value)]) continue;
        if (s.value >= 0 && s.kind != Step::Kind::Lookup && tables.size() < kMostTables) {
            const std::vector<Operand>& line = alone[static_cast<std::size_t>(s.value)];
            const auto furthest = std::find_if(line.rbegin(), line.rend(), [&](const Operand& o) { return readable(o, i); });
            if (furthest != line.rend()) {
                const Operand root = *furthest;
                // The steps between the root and the value, in their order.
                std::vector<std::size_t> between;
                std::vector<std::size_t> open{i};
                while (!open.empty() && between.size() <= kMostBetween) {
                    const std::size_t k = open.back();
                    open.pop_back();
                    if (seenFor[k] == i) continue;
                    seenFor[k] = i;
                    between.push_back(k);
                    for (const Operand& o : operandsOf(steps[k], usedBuffer))
                        if (o != root && o.kind == Operand::Kind::Value) open.push_back(definedBy[static_cast<std::size_t>(o.value)]);
                }
                // Only the steps between that nothing else reads go: one
                // that a later value or an earlier step apart from these
                // still needs is made anyway, and the lookup saves nothing
                // of it.
                auto onlyBetween = [&](std::size_t k) {
                    if (k == i) return true;
                    const auto v = static_cast<std::size_t>(steps[k].value);
                    if (needed[v]) return false;
                    for (std::size_t r : readers[v])
                        if (r < i && seenFor[r] != i) return false;
                    return true;
                };
                const auto saved = static_cast<std::size_t>(std::count_if(between.begin(), between.end(), onlyBetween));
                if (saved >= kFewestSteps && between.size() <= kMostBetween) {
                    std::sort(between.begin(), between.end());
                    Table t{};
                    for (std::size_t j = 0; j < between.size(); ++j) {
                        const Column& c = columns.evaluate(steps[between[j]], j, tables, root);
                        if (between[j] == i) t = c;
                    }
                    tables.push_back(t);
                    s.kind = Step::Kind::Lookup;
                    s.constant = 0;
                    s.terms = {{1, root}};
                    s.table = static_cast<unsigned>(tables.size() - 1);
                }
            }
        }
        for (const Operand& o : operandsOf(s, usedBuffer))
            if (o.kind == Operand::Kind::Value) needed[static_cast<std::size_t>(o.value)] = true;
    }
}

}  // namespace xbf::native
