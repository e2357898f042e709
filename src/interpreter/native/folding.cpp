// Folding a pass of a loop into values, op by op, and the folded loop.
#include "interpreter/native/folding.h"

#include <algorithm>
#include <tuple>

#include "interpreter/native/folder.h"

namespace xbf::native {

namespace folding {

using threaded::Op;

// Loops longer than this are not folded: the search for sums already made
// is linear, and a body this long is rare in a hot loop.
constexpr std::uint32_t kLongestLoop = 4096;
// A sum of more terms is made a value of its own, so that sums stay short.
constexpr std::size_t kMostTerms = 6;
// How many of the latest sums made, and of the forms guards found 0, are
// looked through for one that is the same.
constexpr std::size_t kSearched = 32;

namespace {

bool precedes(const Operand& a, const Operand& b) {
    return std::tie(a.kind, a.cell, a.value) < std::tie(b.kind, b.cell, b.value);
}

}  // namespace

Form constantForm(std::uint8_t c) { return {c, {}}; }

Form formOf(const Operand& o) {
    if (o.kind == Operand::Kind::Constant) return constantForm(o.constant);
    return {0, {{1, o}}};
}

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

// starts: cells known to hold these values when a pass begins.
// ifs: whether ifs fold on both ways, or are taken to be skipped as
// other inner loops are.
Folder::Folder(const threaded::Program& program, const Loop& loop, const std::vector<std::pair<int, std::uint8_t>>& starts,
       bool ifs)
    : program_(program), loop_(loop), starts_(starts), ifs_(ifs) {
    cellAt_.fill(-1);
    startAt_.fill(-1);
    for (const auto& [at, c] : starts_)
        if (startAt_[cellSlot(at)] < 0) startAt_[cellSlot(at)] = c;
}

std::optional<FoldedPass> Folder::fold(unsigned registers, StepOrder order, bool tables, std::optional<FoldedPass>* lively) {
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
    std::vector<Step> live;
    if (lively != nullptr) live = livelySteps();
    storeEarly();
    std::optional<FoldedPass> full = placeWithHomes(registers, order);
    if (full && !live.empty()) {
        steps_ = std::move(live);
        storeEarly();
        *lively = placeInOrder(std::move(steps_), values_, registers, order);
        if (*lively) {
            (*lively)->before = full->before;
            (*lively)->tables = full->tables;
        }
    }
    return full;
}

// A deque, so that a reference to one cell stays good while others
// are added.
Form& Folder::cell(int offset) {
    std::int16_t& at = cellAt_[cellSlot(offset)];
    if (at < 0) {
        at = static_cast<std::int16_t>(cells_.size());
        cells_.emplace_back(offset, startOf(offset));
    }
    return cells_[static_cast<std::size_t>(at)].second;
}

// The cell's form, if the pass has touched it.
const Form* Folder::touched(int offset) const {
    const std::int16_t at = cellAt_[cellSlot(offset)];
    return at < 0 ? nullptr : &cells_[static_cast<std::size_t>(at)].second;
}

// Whether f is what the cell holds when the pass begins, without
// making that form.
bool Folder::isStart(int offset, const Form& f) const {
    const std::int16_t c = startAt_[cellSlot(offset)];
    if (c >= 0) return f.terms.empty() && f.constant == c;
    return f.constant == 0 && f.terms.size() == 1 && f.terms[0] == Term{1, cellOperand(offset)};
}

Form Folder::startOf(int offset) const {
    const std::int16_t c = startAt_[cellSlot(offset)];
    if (c >= 0) return constantForm(static_cast<std::uint8_t>(c));
    return formOf(cellOperand(offset));
}

int Folder::define(Step step) {
    const int v = values_++;
    step.value = v;
    definedBy_.push_back(steps_.size());
    steps_.push_back(std::move(step));
    return v;
}

// The value of a form as an operand: a step only where it is a sum of
// more than one term or of a constant and a term, and a sum made before
// is that sum again.
Operand Folder::operandOf(const Form& f) {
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

void Folder::settle(Form& f) {
    if (f.terms.size() > kMostTerms) f = formOf(operandOf(f));
}

// The byte a form is known to hold: a constant, or 0 where a guard
// passed on it.
std::optional<std::uint8_t> Folder::known(const Form& f) const {
    if (f.terms.empty()) return f.constant;
    const auto from = zero_.size() > kSearched ? zero_.end() - static_cast<std::ptrdiff_t>(kSearched) : zero_.begin();
    if (std::find(from, zero_.end(), f) != zero_.end()) return std::uint8_t{0};
    return std::nullopt;
}

void Folder::shiftRight(int at, unsigned bits) {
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
void Folder::combine(Op op, std::uint8_t k) {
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
bool Folder::guard(std::uint8_t k) {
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
bool Folder::atMostOne(const Form& f) const {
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

bool Folder::straight(Op op) {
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
Form Folder::chosen(const Operand& test, bool zeroOrOne, const Form& then, const Form& otherwise) {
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
bool Folder::foldIf(const threaded::Instr& in, std::uint32_t i) {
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

bool Folder::foldOp(const threaded::Instr& in, std::uint32_t& i) {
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

}  // namespace folding

int FoldedPass::homeOf(int cell) const {
    for (std::size_t j = 0; j < homes.size(); ++j)
        if (homes[j] == cell) return static_cast<int>(j);
    return -1;
}

std::size_t FoldedLoop::maxBytes() const {
    // The passes that settle cells after the closed form run the later pass,
    // or the first where there is none; so does the last pass after the
    // lively ones.
    const bool settles = closed && closed->settle > 0 && !later;
    const std::size_t again = settles || lively ? (later ? later->maxBytes() : first.maxBytes()) : 0;
    return first.maxBytes() + (later ? later->maxBytes() : 0) + again + (closed ? closed->maxBytes() : 0) +
           (lively ? lively->maxBytes() : 0);
}

std::size_t FoldedLoop::tableBytes() const {
    std::size_t tables = first.tables.size() + (later ? later->tables.size() : 0) + (lively ? lively->tables.size() : 0);
    if (closed) {
        for (const ClosedCell& c : closed->cells) tables += c.powers.size();
    }
    return tables * sizeof(Table);
}

std::size_t FoldedPass::maxBytes() const {
    std::size_t bytes = 96 + 16 * before.size() + 48 * homes.size() + 320 * tables.size();
    for (const Step& s : steps) bytes += 40 + 24 * s.terms.size();
    return bytes;
}

std::optional<FoldedLoop> foldLoop(const threaded::Program& program, const Loop& loop, unsigned registers, StepOrder order,
                                   bool tables, bool closed) {
    using folding::Folder;
    const std::vector<std::pair<int, std::uint8_t>> none;
    // The later passes after a first: from their own fold, where the first
    // leaves constants, and at once where they allow it.
    auto finish = [&](FoldedPass first, std::optional<FoldedPass> firstLively, bool ifs) {
        FoldedLoop folded{std::move(first), std::nullopt, std::nullopt, std::nullopt};
        std::optional<FoldedPass> later;
        std::optional<FoldedPass> laterLively;
        if (!folded.first.constants.empty())
            later = Folder(program, loop, folded.first.constants, ifs).fold(registers, order, tables, &laterLively);
        // The later passes at once, from their own fold or, where that fails
        // or the first pass leaves no constants, from the first's.
        if (closed) folded.closed = closePasses(later ? *later : folded.first);
        const bool keepsLater = later && later->steps.size() < folded.first.steps.size();
        if (keepsLater) folded.later = std::move(later);
        if (!folded.closed) folded.lively = keepsLater ? std::move(laterLively) : std::move(firstLively);
        return folded;
    };
    std::optional<FoldedPass> firstLively;
    Folder both(program, loop, none, true);
    std::optional<FoldedPass> first = both.fold(registers, order, tables, &firstLively);
    if (!both.foldedIfs()) {
        if (!first) return std::nullopt;
        return finish(std::move(*first), std::move(firstLively), true);
    }
    // Ifs on both ways make more values. Where those leave cells in memory
    // or values on the stack that skipping the ifs would not, the pass goes
    // through memory, and skipping them until one runs is the quicker of
    // the two, as the fast copy, with its branches, takes the pass then;
    // unless the later passes run at once.
    std::optional<FoldedLoop> withIfs;
    if (first) {
        withIfs = finish(std::move(*first), std::move(firstLively), true);
        if (withIfs->closed) return withIfs;
    }
    std::optional<FoldedPass> lively;
    std::optional<FoldedPass> skipping = Folder(program, loop, none, false).fold(registers, order, tables, &lively);
    if (skipping && (!withIfs || skipping->cost < withIfs->first.cost)) return finish(std::move(*skipping), std::move(lively), false);
    return withIfs;
}

}  // namespace xbf::native
