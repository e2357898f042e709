// The folder of a loop's pass (folding.h): the cells' values as forms,
// sums of earlier values, made op by op; then the stores that end the pass.
// Only the folding's own files include it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "interpreter/native/folding.h"

namespace xbf::native::folding {

// A cell's value: constant + the terms, mod 256, with no zero factors and
// the terms in the order of their operands, so that equal sums look equal.
struct Form {
    std::uint8_t constant = 0;
    std::vector<Term> terms;

    bool operator==(const Form&) const = default;
};

Form constantForm(std::uint8_t c);
Form formOf(const Operand& o);
// f + k * g.
Form added(const Form& f, const Form& g, std::uint8_t k);

class Folder {
public:
    // starts: cells known to hold these values when a pass begins.
    // ifs: whether ifs fold on both ways, or are taken to be skipped as
    // other inner loops are.
    Folder(const threaded::Program& program, const Loop& loop, const std::vector<std::pair<int, std::uint8_t>>& starts,
           bool ifs);

    // lively: where not null, the pass without what only the last pass
    // needs, where that leaves out enough to pay (FoldedLoop::lively).
    std::optional<FoldedPass> fold(unsigned registers, StepOrder order, bool tables,
                                   std::optional<FoldedPass>* lively = nullptr);
    bool foldedIfs() const { return !conditional_.empty(); }

private:
    int offset(std::uint8_t k) const { return loop_.offset(k); }

    // The cells' forms and the values they are made of (folding.cpp).
    Form& cell(int offset);
    const Form* touched(int offset) const;
    bool isStart(int offset, const Form& f) const;
    Form startOf(int offset) const;
    int define(Step step);
    Operand operandOf(const Form& f);
    void settle(Form& f);
    std::optional<std::uint8_t> known(const Form& f) const;

    // The ops, one by one (folding.cpp).
    void shiftRight(int at, unsigned bits);
    void combine(threaded::Op op, std::uint8_t k);
    bool guard(std::uint8_t k);
    bool atMostOne(const Form& f) const;
    static bool straight(threaded::Op op);
    Form chosen(const Operand& test, bool zeroOrOne, const Form& then, const Form& otherwise);
    bool foldIf(const threaded::Instr& in, std::uint32_t i);
    bool foldOp(const threaded::Instr& in, std::uint32_t& i);

    // The end of the pass (stores.cpp).
    void store(int at, const Operand& o);
    void storeAll(int counter);
    void removeUnused();
    void storeEarly();
    std::vector<Step> livelySteps() const;
    std::optional<FoldedPass> placeWithHomes(unsigned registers, StepOrder order);

    const threaded::Program& program_;
    const Loop& loop_;
    const std::vector<std::pair<int, std::uint8_t>>& starts_;
    const bool ifs_;
    std::vector<std::pair<int, std::uint8_t>> constants_;  // cells the pass leaves constant
    std::deque<std::pair<int, Form>> cells_;  // in the order the pass first touches them
    std::array<std::int16_t, kCellSlots> cellAt_;  // of each slot, its cell's index in cells_, or -1
    std::array<std::int16_t, kCellSlots> startAt_;  // of each slot, the constant the cell starts as, or -1
    std::vector<std::pair<Form, int>> sums_;
    std::vector<Form> zero_;  // forms a guard has shown to be 0
    std::vector<int> zeroAtStart_;  // cells a guard has shown to start the pass at 0
    std::vector<Step> steps_;
    std::vector<Step> before_;
    std::vector<Table> tables_;
    std::vector<std::size_t> definedBy_;  // of each value, its step
    std::vector<std::uint32_t> skipped_;  // the ops of the inner loops
    std::vector<std::uint32_t> conditional_;  // the ops of the ifs, in order
    int values_ = 0;
};

}  // namespace xbf::native::folding
