// Ordering a folded pass's steps chain by chain. The steps come in the
// order of the loop's ops, which interleaves the work on many cells: each
// cell's value is then live across the work on the others, and with a
// dozen registers for twenty cells most of them spill. Made one chain at a
// time, depth first from each store, a value lives only while its own
// chain is made, and the out-of-order core finds the overlap between the
// chains by itself.
#include "interpreter/native/folding.h"

#include <array>

namespace xbf::native {

namespace {

class ChainOrder {
public:
    ChainOrder(const std::vector<Step>& steps, int values) : steps_(steps), afterFrom_(steps.size() + 1, 0), done_(steps.size(), false) {
        std::vector<std::size_t> definedBy(static_cast<std::size_t>(values), 0);
        // The steps that read each cell's start, in their order: those of
        // slot s are readers[from[s]] to readers[from[s + 1]].
        std::array<std::size_t, kCellSlots + 1> from{};
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].value >= 0) definedBy[static_cast<std::size_t>(steps[i].value)] = i;
            for (const Term& t : steps[i].terms)
                if (t.operand.kind == Operand::Kind::Cell) ++from[cellSlot(t.operand.cell) + 1];
        }
        for (std::size_t s = 0; s < kCellSlots; ++s) from[s + 1] += from[s];
        std::vector<std::size_t> readers(from[kCellSlots]);
        std::array<std::size_t, kCellSlots> filled = {};
        for (std::size_t i = 0; i < steps.size(); ++i)
            for (const Term& t : steps[i].terms)
                if (t.operand.kind == Operand::Kind::Cell) {
                    const std::size_t s = cellSlot(t.operand.cell);
                    readers[from[s] + filled[s]++] = i;
                }
        // A step after the values it reads; a store also after every step
        // that reads its cell's start, which the store overwrites. Values
        // come only from steps that are no stores, so this never loops.
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            std::size_t count = 0;
            if (s.kind == Step::Kind::Store) count = from[cellSlot(s.cell) + 1] - from[cellSlot(s.cell)];
            for (const Term& t : s.terms)
                if (t.operand.kind == Operand::Kind::Value) ++count;
            afterFrom_[i + 1] = afterFrom_[i] + count;
        }
        after_.reserve(afterFrom_.back());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            if (s.kind == Step::Kind::Store) {
                const std::size_t c = cellSlot(s.cell);
                after_.insert(after_.end(), readers.begin() + static_cast<std::ptrdiff_t>(from[c]),
                              readers.begin() + static_cast<std::ptrdiff_t>(from[c + 1]));
            }
            for (const Term& t : s.terms)
                if (t.operand.kind == Operand::Kind::Value) after_.push_back(definedBy[static_cast<std::size_t>(t.operand.value)]);
        }
    }

    std::vector<std::size_t> order() {
        // Guards and ends first, so that no store comes before any of them and
        // every value after them may go straight into its cell's home;
        // then each store with its chain; the test, which reads the
        // count's final value, last, with what only it reads.
        for (std::size_t i = 0; i < steps_.size(); ++i)
            if (steps_[i].bars()) emit(i);
        for (std::size_t i = 0; i < steps_.size(); ++i)
            if (steps_[i].kind == Step::Kind::Store) emit(i);
        for (std::size_t i = 0; i < steps_.size(); ++i) emit(i);
        return std::move(order_);
    }

private:
    // Depth first, with a stack of its own: a chain may be thousands of
    // steps long.
    void emit(std::size_t root) {
        if (done_[root]) return;
        done_[root] = true;
        std::vector<std::pair<std::size_t, std::size_t>>& stack = stack_;
        stack.assign(1, {root, 0});
        while (!stack.empty()) {
            auto& [i, k] = stack.back();
            if (k == afterFrom_[i + 1] - afterFrom_[i]) {
                order_.push_back(i);
                stack.pop_back();
                continue;
            }
            const std::size_t j = after_[afterFrom_[i] + k++];
            if (done_[j]) continue;
            done_[j] = true;
            stack.emplace_back(j, 0);
        }
    }

    const std::vector<Step>& steps_;
    // Of each step i, those that go before it: after_[afterFrom_[i]] to
    // after_[afterFrom_[i + 1]].
    std::vector<std::size_t> after_;
    std::vector<std::size_t> afterFrom_;
    std::vector<std::pair<std::size_t, std::size_t>> stack_;  // a step and how many of its own it has seen
    std::vector<bool> done_;
    std::vector<std::size_t> order_;
};

}  // namespace

std::vector<std::size_t> orderByChains(const std::vector<Step>& steps, int values) { return ChainOrder(steps, values).order(); }

}  // namespace xbf::native
