// The code of a folded pass (folding.h): its steps in order, each value in
// the register or stack byte its place says. rax is scratch; the lent
// registers are those the fast copy would use for its cells, rcx, r15
// (there is no budget to count), then r12 and r14, pushed while the folded
// pass runs. No step calls out.
#include "interpreter/native/generator.h"

#include <algorithm>
#include <cstring>

namespace xbf::native {

namespace {

const Xbyak::Reg64 kLent[] = {Xbyak::util::rdx, Xbyak::util::rsi, Xbyak::util::rdi, Xbyak::util::rbp,
                              Xbyak::util::r8,  Xbyak::util::r9,  Xbyak::util::r10, Xbyak::util::r11,
                              Xbyak::util::rcx, Xbyak::util::r15, Xbyak::util::r12, Xbyak::util::r14};
constexpr unsigned kFreeToUse = 10;  // the rest are pushed first

bool isPowerOfTwo(unsigned f) { return f != 0 && (f & (f - 1)) == 0; }

// The byte as a signed number: the same value mod 256, and one that the
// short forms of add, imul, and, or, xor and lea hold in a single byte,
// where 128 to 255 as they stand take four.
int narrow(unsigned byte) { return static_cast<std::int8_t>(static_cast<std::uint8_t>(byte)); }

unsigned log2Of(unsigned f) {
    unsigned n = 0;
    while (f > 1) f >>= 1, ++n;
    return n;
}

// Which values in registers hold zeros above their byte, and which homes
// start every pass so (cleanHomes). A load from memory and a lookup clear
// the rest of the register, a move keeps it, a bitwise op of two clean
// registers keeps it clear, and sums are taken to fill it. A home starts
// the first pass clean and stays so where the pass stores a clean value
// into it; the homes that do not are found one round at a time.
std::vector<bool> cleanValues(const FoldedPass& f, std::vector<bool>& cleanHomes) {
    std::vector<bool> clean(f.places.size(), false);
    cleanHomes.assign(f.homes.size(), true);
    auto loadsClean = [&](const Operand& o) {
        if (o.kind == Operand::Kind::Constant) return true;
        if (o.kind == Operand::Kind::Cell) {
            const int h = f.homeOf(o.cell);
            return h < 0 || cleanHomes[static_cast<std::size_t>(h)];
        }
        const auto v = static_cast<std::size_t>(o.value);
        return !f.places[v].inRegister || clean[v];
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (const Step& s : f.steps) {
            if (s.kind == Step::Kind::Store) {
                const int h = f.homeOf(s.cell);
                if (h >= 0 && cleanHomes[static_cast<std::size_t>(h)] && !loadsClean(s.terms[0].operand)) {
                    cleanHomes[static_cast<std::size_t>(h)] = false;
                    changed = true;
                }
            }
            if (s.value < 0) continue;
            bool c = false;
            switch (s.kind) {
                case Step::Kind::Lookup: c = true; break;
                case Step::Kind::ShiftRight: c = loadsClean(s.terms[0].operand); break;
                case Step::Kind::And:
                case Step::Kind::Or:
                case Step::Kind::Xor: {
                    const Operand& other = s.terms[1].operand;
                    // A constant goes as a signed byte: from 128 up its
                    // sign fills the rest, which only an and keeps clear.
                    const bool otherClean = other.kind == Operand::Kind::Constant ? other.constant < 128 || s.kind == Step::Kind::And
                                                                                  : loadsClean(other);
                    c = loadsClean(s.terms[0].operand) && otherClean;
                    break;
                }
                default: break;
            }
            clean[static_cast<std::size_t>(s.value)] = c;
        }
    }
    return clean;
}

}  // namespace

unsigned foldingRegisters() { return static_cast<unsigned>(std::size(kLent)); }

Xbyak::Address Generator::foldedCell(int at) const {
    if (at == Loop::kFirstCell) return byte[rbx];
    return byte[rbx + r13 + at];
}

const Xbyak::Reg64* Generator::foldedRegister(const FoldedPass& f, const Operand& o) const {
    if (o.kind == Operand::Kind::Cell) {
        const int h = f.homeOf(o.cell);
        return h < 0 ? nullptr : &kLent[f.registers - 1 - static_cast<std::size_t>(h)];
    }
    if (o.kind != Operand::Kind::Value) return nullptr;
    const Place& p = f.places[static_cast<std::size_t>(o.value)];
    return p.inRegister ? &kLent[p.index] : nullptr;
}

Xbyak::Address Generator::foldedMemory(const FoldedPass& f, const Operand& o) const {
    if (o.kind == Operand::Kind::Cell) return foldedCell(o.cell);
    return byte[rsp + foldedBias_ + static_cast<int>(f.places[static_cast<std::size_t>(o.value)].index)];
}

bool Generator::foldedClean(const FoldedPass& f, const Operand& o) const {
    if (o.kind == Operand::Kind::Cell) {
        const int h = f.homeOf(o.cell);
        return h >= 0 && foldedCleanHomes_[static_cast<std::size_t>(h)];
    }
    return o.kind == Operand::Kind::Value && foldedCleanValues_[static_cast<std::size_t>(o.value)];
}

// w = the step's table at the operand. The table's address comes into
// rax, which no operand uses, off the chain of values; the index must be
// the byte alone.
void Generator::foldedLookup(const FoldedPass& f, const Xbyak::Reg32& w, const Step& s) {
    const Operand& o = s.terms[0].operand;
    Xbyak::Label& table = (*foldedTables_)[s.table];
    const Xbyak::Reg64* r = foldedRegister(f, o);
    if (r != nullptr && foldedClean(f, o)) {
        lea(rax, ptr[rip + table]);
        movzx(w, byte[rax + *r]);
        return;
    }
    if (r != nullptr) {
        movzx(w, r->cvt8());
    } else {
        movzx(w, foldedMemory(f, o));
    }
    if (w.getIdx() != eax.getIdx()) {
        lea(rax, ptr[rip + table]);
        movzx(w, byte[rax + Xbyak::Reg64(w.getIdx())]);
        return;
    }
    // The value goes to the stack by way of eax, which holds the index.
    push(rcx);
    lea(rcx, ptr[rip + table]);
    movzx(eax, byte[rcx + rax]);
    pop(rcx);
}

// w = the operand; above its low byte w may hold anything, except where it
// comes from memory.
void Generator::foldedLoad(const FoldedPass& f, const Xbyak::Reg32& w, const Operand& o) {
    if (o.kind == Operand::Kind::Constant) {
        mov(w, o.constant);
    } else if (const Xbyak::Reg64* r = foldedRegister(f, o)) {
        if (r->getIdx() != w.getIdx()) mov(w, r->cvt32());
    } else {
        movzx(w, foldedMemory(f, o));
    }
}

// w = factor * the operand, mod 256.
void Generator::foldedScaled(const FoldedPass& f, const Xbyak::Reg32& w, const Term& t) {
    const unsigned factor = t.factor;
    const Xbyak::Reg64* r = foldedRegister(f, t.operand);
    if (r != nullptr && factor != 1) {
        const Xbyak::Reg64& s = *r;
        switch (factor) {
            case 2: lea(w, ptr[s + s]); return;
            case 3: lea(w, ptr[s + s * 2]); return;
            case 4: lea(w, ptr[s * 4]); return;
            case 5: lea(w, ptr[s + s * 4]); return;
            case 8: lea(w, ptr[s * 8]); return;
            case 9: lea(w, ptr[s + s * 8]); return;
            default: break;
        }
        if (!isPowerOfTwo(factor) && factor != 255) {
            imul(w, s.cvt32(), narrow(factor));
            return;
        }
    }
    foldedLoad(f, w, t.operand);
    const Xbyak::Reg64 w64(w.getIdx());
    switch (factor) {
        case 1: return;
        case 255: neg(w); return;
        case 3: lea(w, ptr[w64 + w64 * 2]); return;
        case 5: lea(w, ptr[w64 + w64 * 4]); return;
        case 9: lea(w, ptr[w64 + w64 * 8]); return;
        default: break;
    }
    if (isPowerOfTwo(factor)) {
        shl(w, static_cast<int>(log2Of(factor)));
    } else {
        imul(w, w, narrow(factor));
    }
}

// w = c + factor * the operand in one or two instructions, where the
// factor is one that lea makes or its negative: -y + 255 is ~y.
bool Generator::foldedSingle(const FoldedPass& f, const Xbyak::Reg32& w, const Term& t, std::uint8_t c) {
    const Xbyak::Reg64* r = foldedRegister(f, t.operand);
    if (t.factor == 1 && r != nullptr && c != 0) {
        lea(w, ptr[*r + narrow(c)]);
        return true;
    }
    // Factors that an address makes, with the constant as its displacement.
    const unsigned factor = t.factor;
    if (factor == 2 || factor == 3 || factor == 4 || factor == 5 || factor == 8 || factor == 9) {
        const Xbyak::Reg64 w64(w.getIdx());
        if (r == nullptr) foldedLoad(f, w, t.operand);
        const Xbyak::Reg64& s = r != nullptr ? *r : w64;
        switch (factor) {
            case 2: lea(w, ptr[s + s + narrow(c)]); break;
            case 3: lea(w, ptr[s + s * 2 + narrow(c)]); break;
            case 4: lea(w, ptr[s * 4 + narrow(c)]); break;
            case 5: lea(w, ptr[s + s * 4 + narrow(c)]); break;
            case 8: lea(w, ptr[s * 8 + narrow(c)]); break;
            default: lea(w, ptr[s + s * 8 + narrow(c)]); break;
        }
        return true;
    }
    // c - y: the constant, then the subtraction, one step on y's chain
    // where a negation and an addition would be two.
    if (t.factor == 255 && r != nullptr && r->getIdx() != w.getIdx() && c != 0 && c != 255) {
        mov(w, narrow(c));
        sub(w, r->cvt32());
        return true;
    }
    const unsigned negated = 256u - t.factor;
    const bool leaMakes = negated == 1 || negated == 2 || negated == 3 || negated == 5 || negated == 9 || negated == 4 || negated == 8;
    if (t.factor < 128 || !leaMakes || (c != 255 && c != 0)) return false;
    foldedScaled(f, w, {static_cast<std::uint8_t>(negated), t.operand});
    if (c == 255) {
        not_(w);
    } else {
        neg(w);
    }
    return true;
}

void Generator::foldedStep(const FoldedPass& f, const Step& s, Xbyak::Label& pass, Xbyak::Label& bail, Xbyak::Label& ends) {
    using Kind = Step::Kind;
    const Operand& first = s.terms[0].operand;
    // Where the step's value is made: its register, or eax on the way to
    // its stack byte.
    Xbyak::Reg32 w = eax;
    if (s.value >= 0) {
        const Place& p = f.places[static_cast<std::size_t>(s.value)];
        if (p.inRegister) w = kLent[p.index].cvt32();
    }
    auto testOperand = [&](const Operand& o) {
        if (const Xbyak::Reg64* r = foldedRegister(f, o)) {
            test(r->cvt8(), r->cvt8());
        } else {
            cmp(foldedMemory(f, o), 0);
        }
    };
    switch (s.kind) {
        case Kind::Sum: {
            if (s.terms.size() == 1 && foldedSingle(f, w, s.terms[0], s.constant)) break;
            // A term taken once goes first rather than one taken negated,
            // which is then subtracted instead of negated and added; only
            // where no other term is in the value's own register, which
            // the first term alone may share.
            std::size_t lead = 0;
            if (s.terms[0].factor == 255) {
                bool shares = false;
                for (const Term& t : s.terms) {
                    const Xbyak::Reg64* r = foldedRegister(f, t.operand);
                    shares = shares || (r != nullptr && r->getIdx() == w.getIdx());
                }
                for (std::size_t j = 1; j < s.terms.size() && lead == 0 && !shares; ++j)
                    if (s.terms[j].factor == 1) lead = j;
            }
            foldedScaled(f, w, s.terms[lead]);
            for (std::size_t k = 0; k < s.terms.size(); ++k) {
                if (k == lead) continue;
                const Term& t = s.terms[k];
                const Xbyak::Reg64* r = foldedRegister(f, t.operand);
                if (t.factor == 1 || t.factor == 255) {
                    const bool subtract = t.factor == 255;
                    if (r != nullptr) {
                        if (subtract) sub(w, r->cvt32()); else add(w, r->cvt32());
                    } else {
                        if (subtract) sub(w.cvt8(), foldedMemory(f, t.operand)); else add(w.cvt8(), foldedMemory(f, t.operand));
                    }
                } else if (r != nullptr && (t.factor == 2 || t.factor == 4 || t.factor == 8)) {
                    lea(w, ptr[Xbyak::Reg64(w.getIdx()) + *r * t.factor]);
                } else if (r != nullptr && (t.factor == 3 || t.factor == 5 || t.factor == 9)) {
                    lea(w, ptr[Xbyak::Reg64(w.getIdx()) + *r * (t.factor - 1)]);
                    add(w, r->cvt32());
                } else if (w.getIdx() != eax.getIdx()) {
                    foldedScaled(f, eax, t);
                    add(w, eax);
                } else {
                    // The sum goes to the stack and rax holds it: rcx,
                    // saved around, takes the term.
                    push(rcx);
                    foldedBias_ = 8;
                    foldedScaled(f, ecx, t);
                    foldedBias_ = 0;
                    add(w, ecx);
                    pop(rcx);
                }
            }
            if (s.constant != 0) add(w, narrow(s.constant));
            break;
        }
        case Kind::ShiftRight: {
            // The shift is of the byte: what lies above it matters to no step.
            // From a register a move that the core makes in renaming and a
            // shift of the byte, rather than a zero extension, which takes
            // a cycle of its own; from memory the byte comes in alone.
            foldedLoad(f, w, first);
            if (foldedRegister(f, first) != nullptr) {
                shr(w.cvt8(), s.constant);
            } else {
                shr(w, s.constant);
            }
            break;
        }
        case Kind::And:
        case Kind::Or:
        case Kind::Xor: {
            foldedLoad(f, w, first);
            const Operand& other = s.terms[1].operand;
            auto combine = [&](const Xbyak::Operand& target, const Xbyak::Operand& value) {
                if (s.kind == Kind::And) and_(target, value);
                if (s.kind == Kind::Or) or_(target, value);
                if (s.kind == Kind::Xor) xor_(target, value);
            };
            if (other.kind == Operand::Kind::Constant) {
                if (s.kind == Kind::And) and_(w, narrow(other.constant));
                if (s.kind == Kind::Or) or_(w, narrow(other.constant));
                if (s.kind == Kind::Xor) xor_(w, narrow(other.constant));
            } else if (const Xbyak::Reg64* r = foldedRegister(f, other)) {
                combine(w, r->cvt32());
            } else {
                combine(w.cvt8(), foldedMemory(f, other));
            }
            break;
        }
        case Kind::Lookup: foldedLookup(f, w, s); break;
        case Kind::Select: {
            // Only the first operand may share the value's register.
            foldedLoad(f, w, first);
            if (const Xbyak::Reg64* then = foldedRegister(f, s.terms[1].operand)) {
                testOperand(s.terms[2].operand);
                cmovnz(w, then->cvt32());
            } else if (w.getIdx() != eax.getIdx()) {
                foldedLoad(f, eax, s.terms[1].operand);
                testOperand(s.terms[2].operand);
                cmovnz(w, eax);
            } else {
                Xbyak::Label kept;
                testOperand(s.terms[2].operand);
                jz(kept);
                foldedLoad(f, w, s.terms[1].operand);
                L(kept);
            }
            break;
        }
        case Kind::Guard:
            testOperand(first);
            jnz(bail, T_NEAR);
            return;
        case Kind::Ends:
            testOperand(first);
            jz(ends, T_NEAR);
            return;
        case Kind::Store:
            if (const int h = f.homeOf(s.cell); h >= 0) {
                const Xbyak::Reg32 home = kLent[f.registers - 1 - static_cast<std::size_t>(h)].cvt32();
                foldedLoad(f, home, first);
                return;
            }
            if (first.kind == Operand::Kind::Constant) {
                mov(foldedCell(s.cell), first.constant);
            } else if (const Xbyak::Reg64* r = foldedRegister(f, first)) {
                mov(foldedCell(s.cell), r->cvt8());
            } else {
                movzx(eax, foldedMemory(f, first));
                mov(foldedCell(s.cell), al);
            }
            return;
        case Kind::Test:
            if (first.kind == Operand::Kind::Constant) {
                if (first.constant != 0) jmp(pass, T_NEAR);
                return;
            }
            testOperand(first);
            jnz(pass, T_NEAR);
            return;
    }
    if (s.value >= 0 && !f.places[static_cast<std::size_t>(s.value)].inRegister) {
        mov(byte[rsp + static_cast<int>(f.places[static_cast<std::size_t>(s.value)].index)], w.cvt8());
    }
}

// Stores of constants, in order of their cells: neighbours go together, up
// to eight bytes in one store.
void Generator::foldedConstants(const std::vector<Step>& stores) {
    std::size_t i = 0;
    while (i < stores.size()) {
        std::size_t n = 1;
        const int at = stores[i].cell;
        while (at != Loop::kFirstCell && i + n < stores.size() && n < 8 && stores[i + n].cell == at + static_cast<int>(n)) ++n;
        // The widest store that the run fills.
        const std::size_t width = n >= 8 ? 8 : n >= 4 ? 4 : n >= 2 ? 2 : 1;
        std::uint64_t bytes = 0;
        for (std::size_t j = 0; j < width; ++j) bytes |= std::uint64_t{stores[i + j].terms[0].operand.constant} << (8 * j);
        const Xbyak::RegExp where = at == Loop::kFirstCell ? Xbyak::RegExp(rbx) : rbx + r13 + at;
        switch (width) {
            case 8:
                mov(rax, bytes);
                mov(qword[where], rax);
                break;
            case 4: mov(dword[where], static_cast<std::uint32_t>(bytes)); break;
            case 2: mov(word[where], static_cast<std::uint16_t>(bytes)); break;
            default: mov(byte[where], static_cast<std::uint8_t>(bytes)); break;
        }
        i += width;
    }
}

void Generator::emitTable(const Table& table) {
    // Byte by byte, the tables of a loop's closed passes took a tenth of
    // its code's making; where they do not fit, db reports it as ever.
    if (size_ + table.size() > maxSize_) {
        for (const std::uint8_t b : table) db(b);
        return;
    }
    std::memcpy(top_ + size_, table.data(), table.size());
    size_ += table.size();
}

bool FoldedLoop::handsOver() const { return guarded(first.steps) || (!closed && later && guarded(later->steps)); }

// The folded passes of a loop, entered after the test that chose the fast
// copy: the first pass, then the later ones at once or where they fold further. When
// the loop ends, on to done; when an inner loop would run, on to the code
// that follows, the fast copy, with memory as the pass found it.
void Generator::emitFolded(const FoldedLoop& folded, Xbyak::Label& done) {
    Xbyak::Label fast;
    if (folded.lively) {
        // The first pass; the lively ones, until one finds the loop done;
        // then that one again, in full.
        Xbyak::Label lively, last;
        emitFoldedPass(folded.first, &lively, done, fast);
        L(lively);
        emitFoldedPass(*folded.lively, nullptr, done, fast, &last);
        L(last);
        emitFoldedPass(folded.later ? *folded.later : folded.first, &lively, done, fast);
    } else if (!folded.later && !folded.closed) {
        emitFoldedPass(folded.first, nullptr, done, fast);
    } else {
        Xbyak::Label later;
        emitFoldedPass(folded.first, &later, done, fast);
        L(later);
        if (folded.closed) {
            Xbyak::Label settling;
            emitClosedPasses(*folded.closed, done, settling);
            if (folded.closed->settle > 0) {
                L(settling);
                emitFoldedPass(folded.later ? *folded.later : folded.first, nullptr, done, fast);
            }
        } else {
            emitFoldedPass(*folded.later, nullptr, done, fast);
        }
    }
    L(fast);
}

// A pass whose test passes goes on to next, or to its own start where next
// is null; one whose end finds the loop done goes to last, before any
// store; the homes go back to memory on every way out.
void Generator::emitFoldedPass(const FoldedPass& f, Xbyak::Label* next, Xbyak::Label& done, Xbyak::Label& fast,
                               Xbyak::Label* last) {
    const bool keeps12 = f.registers > kFreeToUse;
    const bool keeps14 = f.registers > kFreeToUse + 1;
    const int frame = static_cast<int>((f.slots + 15) & ~15u);
    auto home = [&](std::size_t j) { return kLent[f.registers - 1 - j]; };
    auto leave = [&] {
        for (std::size_t j = 0; j < f.homes.size(); ++j) mov(foldedCell(f.homes[j]), home(j).cvt8());
        if (frame != 0) add(rsp, frame);
        if (keeps14) pop(r14);
        if (keeps12) pop(r12);
    };
    std::vector<Xbyak::Label> tables(f.tables.size());
    foldedTables_ = &tables;
    foldedCleanValues_ = cleanValues(f, foldedCleanHomes_);
    if (keeps12) push(r12);
    if (keeps14) push(r14);
    if (frame != 0) sub(rsp, frame);
    for (std::size_t j = 0; j < f.homes.size(); ++j) movzx(home(j).cvt32(), foldedCell(f.homes[j]));
    foldedConstants(f.before);
    Xbyak::Label top, bail, onward, ends;
    const bool loops = next == nullptr;
    L(top);
    for (std::size_t k = 0; k < f.steps.size(); ++k) {
        const Step& s = f.steps[k];
        // The count stepped in its register, then only stores, which are
        // moves, then the test: a byte add, whose flags are the test.
        std::size_t test = k + 1;
        while (test < f.steps.size() && f.steps[test].kind == Step::Kind::Store) ++test;
        if (test < f.steps.size() && f.steps[test].kind == Step::Kind::Test && s.kind == Step::Kind::Sum &&
            s.value >= 0 && s.terms.size() == 1 && s.terms[0].factor == 1 && s.constant != 0 &&
            f.steps[test].terms[0].operand == valueOperand(s.value)) {
            const Xbyak::Reg64* from = foldedRegister(f, s.terms[0].operand);
            const Place& p = f.places[static_cast<std::size_t>(s.value)];
            if (from != nullptr && p.inRegister && kLent[p.index].getIdx() == from->getIdx()) {
                add(from->cvt8(), narrow(s.constant));
                for (std::size_t j = k + 1; j < test; ++j) foldedStep(f, f.steps[j], loops ? top : onward, bail, ends);
                jnz(loops ? top : onward, T_NEAR);
                k = test;
                continue;
            }
        }
        foldedStep(f, s, loops ? top : onward, bail, ends);
    }
    leave();
    jmp(done, T_NEAR);
    L(bail);
    leave();
    jmp(fast, T_NEAR);
    if (last != nullptr) {
        L(ends);
        leave();
        jmp(*last, T_NEAR);
    }
    if (!loops) {
        L(onward);
        leave();
        jmp(*next, T_NEAR);
    }
    if (!tables.empty()) align(64);
    for (std::size_t t = 0; t < tables.size(); ++t) {
        L(tables[t]);
        emitTable(f.tables[t]);
    }
    foldedTables_ = nullptr;
}

}  // namespace xbf::native
