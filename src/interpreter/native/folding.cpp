// Folding a pass of a loop into values, and placing the values.
#include "interpreter/native/folding.h"

#include <algorithm>
#include <deque>
#include <tuple>

namespace xbf::native {

namespace {

using threaded::Op;

// Loops longer than this are not folded: the search for sums already made
// is linear, and a body this long is rare in a hot loop.
constexpr std::uint32_t kLongestLoop = 4096;
// A sum of more terms is made a value of its own, so that sums stay short.
constexpr std::size_t kMostTerms = 6;
// How many of the latest sums made, and of the forms guards found 0, are
// looked through for one that is the same.
constexpr std::size_t kSearched = 32;

// A cell's value: constant + the terms, mod 256, with no zero factors and
// the terms in the order of their operands, so that equal sums look equal.
struct Form {
    std::uint8_t constant = 0;
    std::vector<Term> terms;

    bool operator==(const Form&) const = default;
};

bool precedes(const Operand& a, const Operand& b) {
    return std::tie(a.kind, a.cell, a.value) < std::tie(b.kind, b.cell, b.value);
}

Form constantForm(std::uint8_t c) { return {c, {}}; }

Operand valueOperand(int value) { return {Operand::Kind::Value, 0, 0, value}; }

Form formOf(const Operand& o) {
    if (o.kind == Operand::Kind::Constant) return constantForm(o.constant);
    return {0, {{1, o}}};
}

// f + k * g.
Form added(const Form& f, const Form& g, std::uint8_t k) {
    Form r;
    r.constant = static_cast<std::uint8_t>(f.constant + k * g.constant);
    std::size_t i = 0;
    std::size_t j = 0;
    auto put = [&](std::uint8_t factor, const Operand& o) {
        if (factor != 0) r.terms.push_back({factor, o});
    };
    while (i < f.terms.size() || j < g.terms.size()) {
        if (j == g.terms.size() || (i < f.terms.size() && precedes(f.terms[i].operand, g.terms[j].operand))) {
            put(f.terms[i].factor, f.terms[i].operand);
            ++i;
        } else if (i == f.terms.size() || precedes(g.terms[j].operand, f.terms[i].operand)) {
            put(static_cast<std::uint8_t>(k * g.terms[j].factor), g.terms[j].operand);
            ++j;
        } else {
            put(static_cast<std::uint8_t>(f.terms[i].factor + k * g.terms[j].factor), f.terms[i].operand);
            ++i;
            ++j;
        }
    }
    return r;
}

class Folder {
public:
    // starts: cells known to hold these values when a pass begins.
    // ifs: whether ifs fold on both ways, or are taken to be skipped as
    // other inner loops are.
    Folder(const threaded::Program& program, const Loop& loop, const std::vector<std::pair<int, std::uint8_t>>& starts,
           bool ifs)
        : program_(program), loop_(loop), starts_(starts), ifs_(ifs) {
        cellAt_.fill(-1);
        startAt_.fill(-1);
        for (const auto& [at, c] : starts_)
            if (startAt_[cellSlot(at)] < 0) startAt_[cellSlot(at)] = c;
    }

    std::optional<FoldedPass> fold(unsigned registers, StepOrder order, bool tables) {
        const std::vector<threaded::Instr>& code = program_.code;
        if (!loop_.stays || loop_.last - loop_.first > kLongestLoop) return std::nullopt;
        for (std::uint32_t i = loop_.first; i < loop_.last; ++i) {
            if (!foldOp(code[i], i)) return std::nullopt;
        }
        const threaded::Instr& back = code[loop_.last];
        if (!closesLoop(back.op) || back.a != 0) return std::nullopt;
        const int counter = offset(back.b);
        if (back.op == Op::AddJumpIfNonZero) {
            Form& f = cell(counter);
            f.constant = static_cast<std::uint8_t>(f.constant + back.c);
        }
        storeAll(counter);
        removeUnused();
        if (tables) {
            tabulate(steps_, values_, tables_);
            removeUnused();
        }
        storeEarly();
        return placeWithHomes(registers, order);
    }

private:
    int offset(std::uint8_t k) const { return loop_.offset(k); }

    // A deque, so that a reference to one cell stays good while others
    // are added.
    Form& cell(int offset) {
        std::int16_t& at = cellAt_[cellSlot(offset)];
        if (at < 0) {
            at = static_cast<std::int16_t>(cells_.size());
            cells_.emplace_back(offset, startOf(offset));
        }
        return cells_[static_cast<std::size_t>(at)].second;
    }

    // The cell's form, if the pass has touched it.
    const Form* touched(int offset) const {
        const std::int16_t at = cellAt_[cellSlot(offset)];
        return at < 0 ? nullptr : &cells_[static_cast<std::size_t>(at)].second;
    }

    // Whether f is what the cell holds when the pass begins, without
    // making that form.
    bool isStart(int offset, const Form& f) const {
        const std::int16_t c = startAt_[cellSlot(offset)];
        if (c >= 0) return f.terms.empty() && f.constant == c;
        return f.constant == 0 && f.terms.size() == 1 && f.terms[0] == Term{1, cellOperand(offset)};
    }

    Form startOf(int offset) const {
        const std::int16_t c = startAt_[cellSlot(offset)];
        if (c >= 0) return constantForm(static_cast<std::uint8_t>(c));
        return formOf(cellOperand(offset));
    }

    int define(Step step) {
        const int v = values_++;
        step.value = v;
        definedBy_.push_back(steps_.size());
        steps_.push_back(std::move(step));
        return v;
    }

    // The value of a form as an operand: a step only where it is a sum of
    // more than one term or of a constant and a term, and a sum made before
    // is that sum again.
    Operand operandOf(const Form& f) {
        if (f.terms.empty()) return {Operand::Kind::Constant, f.constant, 0, -1};
        if (f.constant == 0 && f.terms.size() == 1 && f.terms[0].factor == 1) return f.terms[0].operand;
        // Only the latest sums are searched, so that folding stays linear in
        // the loop's length; a sum is mostly needed again soon after.
        const std::size_t from = sums_.size() > kSearched ? sums_.size() - kSearched : 0;
        for (std::size_t j = from; j < sums_.size(); ++j)
            if (sums_[j].first == f) return valueOperand(sums_[j].second);
        Step s;
        s.kind = Step::Kind::Sum;
        s.constant = f.constant;
        s.terms = f.terms;
        const int v = define(std::move(s));
        sums_.emplace_back(f, v);
        return valueOperand(v);
    }

    void settle(Form& f) {
        if (f.terms.size() > kMostTerms) f = formOf(operandOf(f));
    }

    // The byte a form is known to hold: a constant, or 0 where a guard
    // passed on it.
    std::optional<std::uint8_t> known(const Form& f) const {
        if (f.terms.empty()) return f.constant;
        const auto from = zero_.size() > kSearched ? zero_.end() - static_cast<std::ptrdiff_t>(kSearched) : zero_.begin();
        if (std::find(from, zero_.end(), f) != zero_.end()) return std::uint8_t{0};
        return std::nullopt;
    }

    void shiftRight(int at, unsigned bits) {
        Form& f = cell(at);
        if (auto k = known(f)) {
            f = constantForm(static_cast<std::uint8_t>(*k >> bits));
            return;
        }
        Operand o = operandOf(f);
        // A run of halvings is one shift.
        if (o.kind == Operand::Kind::Value && steps_[definedBy_[o.value]].kind == Step::Kind::ShiftRight) {
            const Step& s = steps_[definedBy_[o.value]];
            bits += s.constant;
            o = s.terms[0].operand;
        }
        if (bits >= 8) {
            cell(at) = constantForm(0);
            return;
        }
        Step s;
        s.kind = Step::Kind::ShiftRight;
        s.constant = static_cast<std::uint8_t>(bits);
        s.terms = {{1, o}};
        const int v = define(std::move(s));
        cell(at) = formOf(valueOperand(v));
    }

    // The following cell becomes its value combined with this one's.
    void combine(Op op, std::uint8_t k) {
        // References: the deque keeps them good, and nothing below changes
        // a cell before the result is made.
        const Form& x = cell(offset(k));
        const int target = offset(static_cast<std::uint8_t>(k + 1));
        const Form& y = cell(target);
        const auto kx = known(x);
        const auto ky = known(y);
        Form result;
        bool folded = true;
        if (kx && ky) {
            const std::uint8_t r = op == Op::AndNext ? (*ky & *kx) : op == Op::OrNext ? (*ky | *kx) : (*ky ^ *kx);
            result = constantForm(r);
        } else if (op == Op::AndNext) {
            if (kx == 0 || ky == 0) result = constantForm(0);
            else if (kx == 255 || x == y) result = y;
            else if (ky == 255) result = x;
            else folded = false;
        } else if (op == Op::OrNext) {
            if (kx == 255 || ky == 255) result = constantForm(255);
            else if (kx == 0 || x == y) result = y;
            else if (ky == 0) result = x;
            else folded = false;
        } else {
            // x ^ 255 is the complement, 255 - x, a sum like any other.
            if (x == y) result = constantForm(0);
            else if (kx == 0) result = y;
            else if (ky == 0) result = x;
            else if (kx == 255) result = added(constantForm(255), y, 255);
            else if (ky == 255) result = added(constantForm(255), x, 255);
            else folded = false;
        }
        if (!folded) {
            Step s;
            s.kind = op == Op::AndNext ? Step::Kind::And : op == Op::OrNext ? Step::Kind::Or : Step::Kind::Xor;
            s.terms = {{1, operandOf(y)}, {1, operandOf(x)}};
            result = formOf(valueOperand(define(std::move(s))));
        }
        cell(target) = std::move(result);
    }

    // An inner loop, taken to be skipped; false when it would always run.
    bool guard(std::uint8_t k) {
        const Form f = cell(offset(k));
        if (auto v = known(f)) return *v == 0;
        Step s;
        s.kind = Step::Kind::Guard;
        s.terms = {{1, operandOf(f)}};
        steps_.push_back(std::move(s));
        zero_.push_back(f);
        // What reads the cell from here on reads a 0; a cell whose start was
        // tested is then unchanged when it ends at 0.
        const int at = offset(k);
        if (isStart(at, f)) zeroAtStart_.push_back(at);
        cell(at) = constantForm(0);
        return true;
    }

    // Whether a form holds 0 or 1 alone: a halving by seven bits or more,
    // or an and with 0 or 1.
    bool atMostOne(const Form& f) const {
        if (f.terms.empty()) return f.constant <= 1;
        if (f.constant != 0 || f.terms.size() != 1 || f.terms[0].factor != 1) return false;
        const Operand& o = f.terms[0].operand;
        if (o.kind != Operand::Kind::Value) return false;
        const Step& s = steps_[definedBy_[static_cast<std::size_t>(o.value)]];
        if (s.kind == Step::Kind::ShiftRight) return s.constant >= 7;
        return s.kind == Step::Kind::And && std::any_of(s.terms.begin(), s.terms.end(), [](const Term& t) {
                   return t.operand.kind == Operand::Kind::Constant && t.operand.constant <= 1;
               });
    }

    static bool straight(Op op) {
        switch (op) {
            case Op::AddAt:
            case Op::SetAt:
            case Op::SetBytes:
            case Op::AddMul:
            case Op::LoadFirst:
            case Op::StoreFirst:
            case Op::ShiftLeft:
            case Op::Complement:
            case Op::ShiftRight:
            case Op::OrNext:
            case Op::AndNext:
            case Op::XorNext: return true;
            default: return false;
        }
    }

    // What a cell the if at test changes holds after it: then where test
    // was not 0, else otherwise. Where test holds 0 or 1 and the two differ
    // by a constant, that is a sum.
    Form chosen(const Operand& test, bool zeroOrOne, const Form& then, const Form& otherwise) {
        if (zeroOrOne) {
            const Form difference = added(then, otherwise, 255);
            if (difference.terms.empty()) {
                Form f = added(otherwise, formOf(test), difference.constant);
                settle(f);
                return f;
            }
            // A complement where test is 1: an xor with 0 or 255.
            if (then == added(constantForm(255), otherwise, 255)) {
                Step s;
                s.kind = Step::Kind::Xor;
                s.terms = {{1, operandOf(otherwise)}, {1, operandOf(added(constantForm(0), formOf(test), 255))}};
                return formOf(valueOperand(define(std::move(s))));
            }
        }
        Step s;
        s.kind = Step::Kind::Select;
        s.terms = {{1, operandOf(otherwise)}, {1, operandOf(then)}, {1, test}};
        return formOf(valueOperand(define(std::move(s))));
    }

    // An inner loop at i that holds straight-line code alone and runs at
    // most once, an if: the translator's, a loop whose last change of its
    // cell sets what the jump back makes 0, or one whose jump back takes 1
    // from a cell that holds 0 or 1 (where it may hold more, a guard gives
    // the pass to the fast copy). Its body folds as if it ran, and each cell
    // it changes takes that value or the one before by the loop's test, so
    // that the pass goes on in registers either way. False, with nothing
    // folded, where the loop is not such.
    bool foldIf(const threaded::Instr& in, std::uint32_t i) {
        if (!ifs_) return false;
        const std::vector<threaded::Instr>& code = program_.code;
        const int at = offset(in.op == Op::SkipIfZero ? in.a : in.b);
        std::uint32_t end = in.x;  // the body is i + 1 to end - 1
        std::uint8_t back = 0;     // what the jump back adds to the cell
        if (in.op == Op::JumpIfZero) {
            const threaded::Instr& close = code[in.x - 1];
            if (!closesLoop(close.op) || close.a != 0 || close.b != in.b || close.x != i + 1) return false;
            end = in.x - 1;
            if (close.op == Op::AddJumpIfNonZero) back = close.c;
        }
        std::optional<std::uint32_t> lastSet;  // the body's last op that changes the loop's cell
        for (std::uint32_t j = i + 1; j < end; ++j) {
            if (!straight(code[j].op)) return false;
            forEachCell(code[j], [&](std::uint8_t k, bool written) {
                if (written && offset(k) == at) lastSet = j;
            });
        }
        const bool stepsDown = in.op == Op::JumpIfZero && !lastSet;
        if (in.op == Op::JumpIfZero) {
            if (lastSet) {
                const threaded::Instr& set = code[*lastSet];
                if (set.op != Op::SetAt || offset(set.a) != at || static_cast<std::uint8_t>(set.b + back) != 0) return false;
            } else if (back != 255) {
                return false;
            }
        }
        const Form test = cell(at);
        if (known(test)) return false;
        const Operand condition = operandOf(test);
        if (stepsDown && !atMostOne(test)) {
            // From 2 up the loop runs more than once.
            Step half;
            half.kind = Step::Kind::ShiftRight;
            half.constant = 1;
            half.terms = {{1, condition}};
            Step g;
            g.kind = Step::Kind::Guard;
            g.terms = {{1, valueOperand(define(std::move(half)))}};
            steps_.push_back(std::move(g));
        }
        const bool zeroOrOne = stepsDown || atMostOne(test);
        const std::size_t had = cells_.size();
        std::vector<Form> before;
        before.reserve(had);
        for (const auto& c : cells_) before.push_back(c.second);
        if (stepsDown) cell(at) = constantForm(1);
        for (std::uint32_t j = i + 1; j < end; ++j) {
            std::uint32_t next = j;
            foldOp(code[j], next);
            conditional_.push_back(j);
        }
        if (in.op == Op::JumpIfZero) {
            Form& f = cell(at);
            f.constant = static_cast<std::uint8_t>(f.constant + back);
        }
        for (std::size_t c = 0; c < cells_.size(); ++c) {
            auto& [where, now] = cells_[c];
            const Form was = c < had ? before[c] : startOf(where);
            if (now == was) continue;
            // Where the loop is skipped, its cell is 0.
            const Form otherwise = where == at ? constantForm(0) : was;
            if (now != otherwise) now = chosen(condition, zeroOrOne, now, otherwise);
        }
        return true;
    }

    bool foldOp(const threaded::Instr& in, std::uint32_t& i) {
        switch (in.op) {
            case Op::AddAt: {
                Form& f = cell(offset(in.a));
                f.constant = static_cast<std::uint8_t>(f.constant + in.b);
                return true;
            }
            case Op::SetAt: cell(offset(in.a)) = constantForm(in.b); return true;
            case Op::SetBytes:
                for (unsigned j = 0; j <= in.b; ++j)
                    cell(offset(static_cast<std::uint8_t>(in.a + j))) =
                        constantForm(static_cast<std::uint8_t>(program_.pool[in.x + j]));
                return true;
            case Op::AddMul: {
                const Form& source = cell(offset(in.a));  // the sum reads it before target changes
                Form& target = cell(offset(in.b));
                target = added(target, source, in.c);
                settle(target);
                return true;
            }
            case Op::LoadFirst: {
                const Form& first = cell(Loop::kFirstCell);
                cell(offset(in.a)) = first;
                return true;
            }
            case Op::StoreFirst: {
                const Form& f = cell(offset(in.a));
                cell(Loop::kFirstCell) = f;
                return true;
            }
            case Op::ShiftLeft: {
                Form& f = cell(offset(in.a));
                f = added(constantForm(0), f, 2);
                return true;
            }
            case Op::Complement: {
                Form& f = cell(offset(in.a));
                f = added(constantForm(255), f, 255);
                return true;
            }
            case Op::ShiftRight: shiftRight(offset(in.a), 1); return true;
            case Op::OrNext:
            case Op::AndNext:
            case Op::XorNext: combine(in.op, in.a); return true;
            // Both jump forward over code when the cell is 0.
            case Op::SkipIfZero:
            case Op::JumpIfZero: {
                if ((in.op == Op::JumpIfZero && in.a != 0) || in.x <= i || in.x > loop_.last) return false;
                if (foldIf(in, i)) {
                    i = in.x - 1;
                    return true;
                }
                if (!guard(in.op == Op::SkipIfZero ? in.a : in.b)) return false;
                for (std::uint32_t j = i + 1; j < in.x; ++j) skipped_.push_back(j);
                i = in.x - 1;
                return true;
            }
            // Calls, pointer and page changes, jumps out and closed forms
            // with a division: none folds.
            case Op::Move:
            case Op::Output:
            case Op::Input:
            case Op::SetPointer:
            case Op::SetPage:
            case Op::Warn:
            case Op::Fail:
            case Op::End:
            case Op::Jump:
            case Op::JumpIfNonZero:
            case Op::AddJumpIfNonZero:
            case Op::Scan:
            case Op::CycleDown: return false;
        }
        return false;
    }

    void store(int at, const Operand& o) {
        Step s;
        s.kind = Step::Kind::Store;
        s.cell = at;
        s.terms = {{1, o}};
        steps_.push_back(std::move(s));
    }

    // The final value of every cell the pass changed, each stored only when
    // no other final value still reads the cell's start from memory; where
    // each waits for another, one start value is read into a register first.
    void storeAll(int counter) {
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
        const bool handsOver = std::any_of(steps_.begin(), steps_.end(), [](const Step& s) { return s.kind == Step::Kind::Guard; });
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
    void removeUnused() {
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
    void storeEarly() {
        std::ptrdiff_t lastGuard = -1;
        std::vector<std::size_t> definedAt(static_cast<std::size_t>(values_), 0);
        for (std::size_t i = 0; i < steps_.size(); ++i) {
            if (steps_[i].kind == Step::Kind::Guard) lastGuard = static_cast<std::ptrdiff_t>(i);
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
            read.fill(-1);
            for (std::size_t i = 0; i < steps_.size(); ++i) {
                const Step& s = steps_[i];
                if (s.kind == Step::Kind::Store) {
                    storeFrom[i] = static_cast<std::size_t>(lastGuard + 1);
                    if (const std::ptrdiff_t r = read[cellSlot(s.cell)]; r >= 0) storeFrom[i] = std::max(storeFrom[i], static_cast<std::size_t>(r) + 1);
                    if (s.terms[0].operand.kind == Operand::Kind::Value)
                        storedFrom[static_cast<std::size_t>(s.terms[0].operand.value)] = storeFrom[i];
                }
                for (const Term& t : s.terms)
                    if (t.operand.kind == Operand::Kind::Cell) read[cellSlot(t.operand.cell)] = static_cast<std::ptrdiff_t>(i);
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

public:
    bool foldedIfs() const { return !conditional_.empty(); }

private:
    std::optional<FoldedPass> placeWithHomes(unsigned registers, StepOrder order) {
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

}  // namespace

int FoldedPass::homeOf(int cell) const {
    for (std::size_t j = 0; j < homes.size(); ++j)
        if (homes[j] == cell) return static_cast<int>(j);
    return -1;
}

std::size_t FoldedLoop::maxBytes() const {
    // The passes that settle cells after the closed form run the later pass,
    // or the first where there is none.
    const bool settles = closed && closed->settle > 0 && !later;
    return first.maxBytes() * (settles ? 2 : 1) + (later ? later->maxBytes() : 0) + (closed ? closed->maxBytes() : 0);
}

std::size_t FoldedPass::maxBytes() const {
    std::size_t bytes = 96 + 16 * before.size() + 48 * homes.size() + 320 * tables.size();
    for (const Step& s : steps) bytes += 40 + 24 * s.terms.size();
    return bytes;
}

std::optional<FoldedLoop> foldLoop(const threaded::Program& program, const Loop& loop, unsigned registers, StepOrder order,
                                   bool tables, bool closed) {
    const std::vector<std::pair<int, std::uint8_t>> none;
    // Ifs on both ways make more values. Where those no longer fit the
    // registers, the pass goes through memory, and skipping the ifs until
    // one runs is the quicker of the two, as it is where no if runs.
    bool ifs = true;
    Folder both(program, loop, none, true);
    std::optional<FoldedPass> first = both.fold(registers, order, tables);
    if (first && first->slots > 0 && both.foldedIfs()) {
        std::optional<FoldedPass> skipping = Folder(program, loop, none, false).fold(registers, order, tables);
        if (skipping && skipping->slots < first->slots) {
            first = std::move(skipping);
            ifs = false;
        }
    }
    if (!first) return std::nullopt;
    FoldedLoop folded{std::move(*first), std::nullopt, std::nullopt};
    std::optional<FoldedPass> later;
    if (!folded.first.constants.empty()) later = Folder(program, loop, folded.first.constants, ifs).fold(registers, order, tables);
    // The later passes at once, from their own fold or, where that fails
    // or the first pass leaves no constants, from the first's.
    if (closed) folded.closed = closePasses(later ? *later : folded.first);
    if (later && later->steps.size() < folded.first.steps.size()) folded.later = std::move(later);
    return folded;
}

}  // namespace xbf::native
