// The straight-line ops: pointer moves, cell changes, multiplications,
// walks, input and output, and the cache of indexes and of one cell value
// that they share; the stores of literals are in literal_stores.cpp, the
// scans in scan_code.cpp.
#include "interpreter/native/generator.h"

namespace xbf::native {

namespace {

bool changesCell(threaded::Op op) {
    using threaded::Op;
    return op == Op::AddAt || op == Op::ShiftLeft || op == Op::ShiftRight || op == Op::Complement;
}

}  // namespace

// How many changes of op i's cell (additions, shifts, complements) follow
// it straight on, none a place a jump lands on: the run changes the cell
// in one register, loaded once and stored once.
std::uint32_t Generator::changesAfter(std::uint32_t i) const {
    const std::vector<threaded::Instr>& code = program_.code;
    std::uint32_t n = 0;
    while (n < kLongestChange && i + n + 1 < code.size() && !landing_[i + n + 1] && changesCell(code[i + n + 1].op) &&
           code[i + n + 1].a == code[i].a) {
        ++n;
    }
    return n;
}

void Generator::forgetIndexes() {
    for (Slot& s : slots_) s.offset = -1;
}

void Generator::forgetAll() {
    forgetIndexes();
    valueOf_ = -1;
    stash_ = -1;
}

// After a call: what lives in caller-saved registers is gone.
void Generator::forgetCall() {
    for (Slot& s : slots_)
        if (!s.keptByCalls) s.offset = -1;
    valueOf_ = -1;
    stash_ = -1;
}

// A cell written: eax no longer holds its value.
void Generator::wrote(std::uint8_t k) {
    if (valueOf_ == k) valueOf_ = -1;
}

// The address of the cell at offset k.
Xbyak::RegExp Generator::cell(std::uint8_t k) {
    if (fast_ && k != 0) return rbx + r13 + offsetOf(k);
    return rbx + indexOf(k);
}

// Outside fast copies: a register holding (p + k) & 255.
Xbyak::Reg64 Generator::indexOf(std::uint8_t k) {
    if (k == 0) return r13;
    // An empty register if there is one, else the one unused longest.
    auto rank = [](const Slot& s) { return s.offset == -1 ? 0u : s.used; };
    Slot* victim = nullptr;
    for (Slot& s : slots_) {
        if (s.offset == k) {
            s.used = ++clock_;
            return s.reg;
        }
        if (victim == nullptr || rank(s) < rank(*victim)) victim = &s;
    }
    const Xbyak::Reg32 r = victim->reg.cvt32();
    lea(r, ptr[r13 + threaded::signedOffset(k)]);
    movzx(r, victim->reg.cvt8());
    victim->offset = k;
    victim->used = ++clock_;
    return victim->reg;
}

// The address of the cell at offset k without taking an index register:
// through a cached one, or through rax.
Xbyak::RegExp Generator::cellThroughRax(std::uint8_t k) {
    if (k == 0) return rbx + r13;
    if (fast_) return rbx + r13 + offsetOf(k);
    for (Slot& s : slots_)
        if (s.offset == k) return rbx + s.reg;
    lea(eax, ptr[r13 + threaded::signedOffset(k)]);
    movzx(eax, al);
    return rbx + rax;
}

void Generator::loadValue(std::uint8_t k) {
    if (valueOf_ == k) return;
    movzx(eax, byte[cell(k)]);
    valueOf_ = k;
}

// The change of a loop's count before its test, whose flags are the
// test. A count in memory is changed there: it goes from pass to pass,
// and a core that forwards a store to the next load of the same address
// in place runs that in a cycle, where load, add and store wait on the
// store each pass.
void Generator::countDown(std::uint8_t k, std::uint8_t by) {
    const Ref r = ref(k);
    if (r.inRegister) {
        add(r.byteReg, by);
    } else if (valueOf_ == k) {
        add(al, by);
        mov(r.mem, al);
    } else {
        add(r.mem, by);
    }
}

void Generator::testValue(std::uint8_t k) {
    const Ref r = ref(k);
    if (!r.inRegister && valueOf_ == k) {
        test(al, al);
    } else {
        testCell(r);
    }
}

void Generator::movePointer(std::uint8_t n) {
    if (n == 0) return;
    add(r13b, n);
    forgetIndexes();
    valueOf_ = -1;
}

// A walking loop, entered, first runs as one call; where that cannot make
// it without wrapping around the page, the loop runs as written.
void Generator::emitWalk(std::uint32_t open) {
    if (!ideas_.walks || countSteps_ || loop_ != nullptr || general_ != nullptr) return;
    const std::optional<WalkPlan> plan = walkPlan(program_.code, open);
    if (!plan) return;
    Xbyak::Label data, asWritten;
    mov(argument(0), rbx);
    mov(argument(1).cvt32(), r13d);
    lea(argument(2), ptr[rip + data]);
    Xbyak::CodeGenerator::call(qword[r14 + offsetof(Context, walk)]);
    forgetAll();
    cmp(eax, static_cast<int>(kPageSize));
    je(asWritten, T_NEAR);
    mov(r13d, eax);
    jumpTo(Cond::Always, program_.code[open].x, open, false);
    // The plan sits in the code, which is readable.
    align(alignof(WalkPlan));
    L(data);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&*plan);
    for (std::size_t b = 0; b < sizeof(WalkPlan); ++b) db(bytes[b]);
    L(asWritten);
}

void Generator::emitAddMul(const threaded::Instr& in) {
    if (in.c == 0) return;
    Xbyak::Reg8 value = al;
    Xbyak::Reg32 wide = eax;
    const int h = homeOf(offsetOf(in.a));
    if (h >= 0) {
        value = homeRegister(static_cast<std::size_t>(h)).cvt8();
        wide = homeRegister(static_cast<std::size_t>(h)).cvt32();
    } else {
        loadValue(in.a);
    }
    const Ref target = ref(in.b);
    // Only the low byte of a product counts, so garbage above a
    // register's low byte does no harm.
    if (target.inRegister) {
        if (in.c == 1) {
            add(target.byteReg, value);
        } else if (in.c == 255) {
            sub(target.byteReg, value);
        } else {
            imul(ecx, wide, in.c);
            add(target.byteReg, cl);
        }
        return;
    }
    // In memory: loaded, changed and stored, as a change in place is.
    if (in.c == 1 || in.c == 255) {
        movzx(ecx, target.mem);
        if (in.c == 1) {
            add(ecx, wide);
        } else {
            sub(ecx, wide);
        }
        mov(target.mem, cl);
        wrote(in.b);
        return;
    }
    imul(ecx, wide, in.c);
    movzx(eax, target.mem);
    add(eax, ecx);
    mov(target.mem, al);
    valueOf_ = in.b;
}

void Generator::emitCycleDown(const threaded::Instr& in) {
    // Every operand is read before rdx, which may hold one of them or an
    // index, is borrowed for the division, and the result is stored after
    // it is back.
    const Ref counter = ref(in.a);
    const Ref target = ref(in.b);
    const Ref source = ref(in.c);
    Xbyak::Label stored;
    movzx(eax, counter.op());
    if (in.x != 1) {
        imul(eax, eax, static_cast<int>(in.x));
        movzx(eax, al);
    }
    movzx(ecx, target.op());
    // r - n: when not negative, that is the result.
    sub(ecx, eax);
    jns(stored, T_NEAR);
    // Past 0 the cell runs through the cycle of d = source (256 for 0):
    // d - 1 - (n - r - 1) mod d.
    not_(ecx);
    movzx(eax, source.op());
    sub(eax, 1);
    movzx(eax, al);
    add(eax, 1);
    xchg(eax, ecx);
    push(rdx);
    xor_(edx, edx);
    div(ecx);
    not_(edx);
    add(ecx, edx);
    pop(rdx);
    L(stored);
    if (target.inRegister) {
        movzx(target.reg.cvt32(), cl);
    } else {
        mov(target.mem, cl);
    }
    valueOf_ = -1;
}

// The byte goes straight into the output buffer while it has room; only a
// full buffer (or an unbuffered stream, whose room is 0) calls the stream.
// The byte is stored before it is counted: a signal between the two writes
// out what was counted, which the byte is not yet part of.
void Generator::emitOutput(std::uint8_t k) {
    const Ref r = ref(k);
    Xbyak::Reg8 value = al;
    if (r.inRegister) {
        value = r.byteReg;
    } else if (valueOf_ != k) {
        movzx(eax, r.mem);
    }
    mov(rcx, qword[r14 + offsetof(Context, outputUsed)]);
    mov(rcx, qword[rcx]);
    cmp(rcx, qword[r14 + offsetof(Context, outputRoom)]);
    jae(static_cast<const void*>(getCurr()));
    const std::size_t jump = getSize() - 4;
    add(rcx, qword[r14 + offsetof(Context, outputData)]);
    mov(byte[rcx], value);
    mov(rcx, qword[r14 + offsetof(Context, outputUsed)]);
    add(qword[rcx], 1);
    coldCalls_.push_back({jump, getSize(), put_, r.inRegister ? value.getIdx() : -1, false});
    valueOf_ = -1;
}

// The next byte straight from the input buffer while it has one; at its
// end the stream refills it or finds the end of the input (-1, stored as
// 255).
void Generator::emitInput(std::uint8_t k) {
    mov(rcx, qword[r14 + offsetof(Context, inputWindow)]);
    mov(rax, qword[rcx + offsetof(Input::Window, next)]);
    cmp(rax, qword[rcx + offsetof(Input::Window, filled)]);
    jae(static_cast<const void*>(getCurr()));
    const std::size_t jump = getSize() - 4;
    add(qword[rcx + offsetof(Input::Window, next)], 1);
    add(rax, qword[rcx + offsetof(Input::Window, data)]);
    movzx(eax, byte[rax]);
    // The end of the input comes back as -1: eax then holds the 255 stored,
    // as the cell's value, only once widened.
    coldCalls_.push_back({jump, getSize(), get_, -1, true});
    const Ref r = ref(k);
    mov(r.op(), al);
    valueOf_ = r.inRegister ? -1 : k;
}

// Whether the op after op i changes cell k from the value in eax and stores
// it, with nothing between: then op i need not store that value.
bool Generator::changedNext(std::uint32_t i, std::uint8_t k) const {
    using threaded::Op;
    const std::vector<threaded::Instr>& code = program_.code;
    if (!ideas_.skippedStores || i + 1 >= code.size() || landing_[i + 1] || code[i + 1].a != k) return false;
    const Op next = code[i + 1].op;
    return next == Op::AddAt || next == Op::ShiftRight || next == Op::ShiftLeft || next == Op::Complement;
}

namespace {

bool changesOneCell(threaded::Op op) {
    using threaded::Op;
    return op == Op::AddAt || op == Op::ShiftRight || op == Op::ShiftLeft || op == Op::Complement;
}

}  // namespace

// Whether op i, which changes one cell while eax holds another, should first
// keep that other in r15 for a combine of the two cells (either way round)
// right after it, or after one more op that changes the other, there in r15:
// the combine then needs no load of a cell just stored.
bool Generator::stashes(const threaded::Instr& in, std::uint32_t i) const {
    if (!ideas_.heldCells || countsInR15() || fast_ || loop_ != nullptr || general_ != nullptr || valueOf_ < 0) return false;
    if (!changesOneCell(in.op) || in.a == valueOf_) return false;
    const std::vector<threaded::Instr>& code = program_.code;
    // The ops after op i, past those it takes along, and past those that
    // the next one takes.
    std::uint32_t j = i + 1 + changesAfter(i);
    if (j < code.size() && !landing_[j] && changesOneCell(code[j].op) && code[j].a == valueOf_) j += 1 + changesAfter(j);
    if (j >= code.size() || landing_[j] || !isCombine(code[j].op)) return false;
    const std::uint8_t source = code[j].a;
    const auto target = static_cast<std::uint8_t>(source + 1);
    return (source == in.a && target == valueOf_) || (source == valueOf_ && target == in.a);
}

// Whether the value op i leaves in its cell goes, still in eax, into a
// combine into that cell right after it (or after the op on the cell that
// this one stashed), which stores the result: then op i need not store it.
bool Generator::combinedInto(const threaded::Instr& in, std::uint32_t i, bool stashed) const {
    if (!ideas_.skippedStores || fast_ || loop_ != nullptr || general_ != nullptr || !changesOneCell(in.op)) return false;
    const std::vector<threaded::Instr>& code = program_.code;
    std::uint32_t j = i + 1 + changesAfter(i);
    if (stashed && j < code.size() && !isCombine(code[j].op)) j += 1 + changesAfter(j);
    if (j >= code.size() || landing_[j] || !isCombine(code[j].op)) return false;
    // A combine followed by another is part of a chain, made otherwise.
    if (j + 1 < code.size() && isCombine(code[j + 1].op)) return false;
    return static_cast<std::uint8_t>(code[j].a + 1) == in.a;
}

bool Generator::emit(const threaded::Instr& in, std::uint32_t i) {
    using threaded::Op;
    const int held = stash_ >= 0 && stashFor_ == i ? stash_ : -1;
    stash_ = -1;
    if (held < 0 && stashes(in, i)) {
        mov(r15d, eax);
        stash_ = valueOf_;
        stashFor_ = i + 1 + changesAfter(i);  // the op after those this one takes along
    }
    const bool unstored = held < 0 && combinedInto(in, i, stash_ >= 0);
    switch (in.op) {
        case Op::Move: movePointer(in.a); return true;
        case Op::AddAt:
        case Op::ShiftRight:
        case Op::ShiftLeft:
        case Op::Complement: {
            taken_ = changesAfter(i);
            const std::vector<threaded::Instr>& code = program_.code;
            auto change = [&](const Xbyak::Operand& c) {
                for (std::uint32_t j = i; j <= i + taken_;) {
                    const threaded::Instr& change = code[j];
                    if (change.op == Op::AddAt) {
                        add(c, change.b);
                    } else if (change.op == Op::Complement) {
                        not_(c);
                    } else {
                        // A run of one shift is one shift by as many bits;
                        // eight clear the cell.
                        int bits = 1;
                        while (bits < 8 && j + bits <= i + taken_ && code[j + bits] == change) ++bits;
                        if (change.op == Op::ShiftRight) shr(c, bits);
                        if (change.op == Op::ShiftLeft) shl(c, bits);
                        j += static_cast<std::uint32_t>(bits);
                        continue;
                    }
                    ++j;
                }
            };
            if (held == in.a) {
                // The cell is in r15, kept for the combine after this op.
                change(r15b);
                mov(byte[cell(in.a)], r15b);
                stash_ = held;
                stashFor_ = i + taken_ + 1;
            } else if (unstored) {
                loadValue(in.a);
                change(al);
            } else {
                changeCell(in.a, change);
            }
            return true;
        }
        case Op::SetAt: {
            const Ref r = ref(in.a);
            if (r.inRegister) {
                mov(r.reg.cvt32(), in.b);
            } else {
                mov(r.mem, in.b);
            }
            wrote(in.a);
            return true;
        }
        case Op::AddMul: emitAddMul(in); return true;
        case Op::CycleDown: emitCycleDown(in); return true;
        case Op::SetBytes: emitSetBytes(in); return true;
        case Op::Output: emitOutput(in.a); return true;
        case Op::Input: emitInput(in.a); return true;
        // In a fast copy the page's first cell is none of the loop's.
        case Op::LoadFirst: {
            const Ref r = ref(in.a);
            const int f = homeOf(Loop::kFirstCell);
            if (f >= 0 && r.inRegister) {
                movzx(r.reg.cvt32(), homeRegister(static_cast<std::size_t>(f)).cvt8());
                return true;
            }
            if (f >= 0) {
                movzx(eax, homeRegister(static_cast<std::size_t>(f)).cvt8());
            } else if (r.inRegister) {
                // Whole registers: a move into a byte register would
                // wait on the register's old value.
                movzx(r.reg.cvt32(), byte[rbx]);
                return true;
            } else {
                movzx(eax, byte[rbx]);
            }
            if (r.inRegister) {
                mov(r.reg.cvt32(), eax);
            } else if (!changedNext(i, in.a)) {
                mov(r.mem, al);
            }
            valueOf_ = r.inRegister ? -1 : in.a;
            return true;
        }
        case Op::StoreFirst: {
            const Ref r = ref(in.a);
            const int f = homeOf(Loop::kFirstCell);
            if (f >= 0) {
                const Xbyak::Reg32 first = homeRegister(static_cast<std::size_t>(f)).cvt32();
                if (r.inRegister) {
                    mov(first, r.reg.cvt32());
                } else {
                    loadValue(in.a);
                    mov(first, eax);
                }
            } else if (r.inRegister) {
                mov(byte[rbx], r.byteReg);
            } else {
                // base[0] may be this very cell: eax holds its value either way.
                loadValue(in.a);
                mov(byte[rbx], al);
            }
            return true;
        }
        case Op::OrNext:
        case Op::AndNext:
        case Op::XorNext: emitCombine(in.op, in.a, held); return true;
        case Op::SetPointer: emitSetPointer(in, i); return true;
        case Op::SetPage: emitSetPage(in, i); return true;
        case Op::Warn:
            beforeCall();
            mov(argument(1).cvt32(), in.x);
            callStub(warn_);
            return true;
        case Op::Fail:
            writeHomes();
            jmp(failed_, T_NEAR);
            return true;
        case Op::End:
            writeHomes();
            jmp(completed_, T_NEAR);
            return true;
        case Op::Jump: jumpTo(Cond::Always, in.x, i, true); return true;
        case Op::SkipIfZero:
            testValue(in.a);
            jumpTo(Cond::Zero, in.x, i, false);
            return true;
        case Op::JumpIfZero:
        case Op::JumpIfNonZero:
            movePointer(in.a);
            testValue(in.b);
            jumpTo(in.op == Op::JumpIfZero ? Cond::Zero : Cond::NonZero, in.x, i, true);
            if (in.op == Op::JumpIfZero) emitWalk(i);
            return true;
        case Op::AddJumpIfNonZero:
            movePointer(in.a);
            countDown(in.b, in.c);
            jumpTo(Cond::NonZero, in.x, i, true);
            return true;
        case Op::Scan: emitScan(in); return true;
    }
    return false;
}

}  // namespace xbf::native
