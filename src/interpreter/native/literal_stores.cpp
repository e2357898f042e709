// The stores of strings and numbers: a literal's bytes as immediates, as
// copies of 16 bytes, or byte by byte where they wrap around the page, and
// in a fast copy the registers of the cells they set.
#include "interpreter/native/generator.h"

namespace xbf::native {

void Generator::emitSetBytes(const threaded::Instr& in) {
    const unsigned count = in.b + 1u;
    const auto* source = reinterpret_cast<const std::uint8_t*>(program_.pool.data()) + in.x;
    valueOf_ = -1;
    if (count <= kInlineBytes) {
        if (fast_) {
            if (count > 1 && loop_->offset(static_cast<std::uint8_t>(in.a + count - 1)) ==
                                 loop_->offset(in.a) + static_cast<int>(count) - 1) {
                storeInline(source, count, rbx + r13 + offsetOf(in.a));
                setHomes(in, source);
                return;
            }
            storeEachByte(in, source);
            return;
        }
        // Bytes that do not wrap around the page, which is known only
        // now, go in a few wide stores; others one by one.
        const Xbyak::Reg64 index = indexOf(in.a);
        Xbyak::Label wraps, done;
        if (count > 1) {
            cmp(index.cvt32(), static_cast<int>(kPageSize - count));
            ja(wraps, T_NEAR);
            storeInline(source, count, rbx + index);
            jmp(done, T_NEAR);
        }
        L(wraps);
        storeEachByte(in, source);
        L(done);
        return;
    }
    if (fast_) {
        // No wrap: one copy in blocks of 16 bytes, the last one
        // overlapping, then the registers of the cells it covers.
        copyInline(source, count, rbx + r13 + offsetOf(in.a));
        setHomes(in, source);
        return;
    }
    // Where the bytes do not wrap around the page, which is known only
    // now, the same copy; otherwise copyBytes.
    const Xbyak::Reg64 index = indexOf(in.a);
    Xbyak::Label wraps, done;
    cmp(index.cvt32(), static_cast<int>(kPageSize - count));
    ja(wraps, T_NEAR);
    copyInline(source, count, rbx + index);
    jmp(done, T_NEAR);
    L(wraps);
    // The index may live in an argument register: it goes first.
    mov(argument(1).cvt32(), index.cvt32());
    mov(argument(0), rbx);
    mov(argument(2), reinterpret_cast<std::uintptr_t>(source));
    mov(argument(3).cvt32(), count);
    Xbyak::CodeGenerator::call(qword[r14 + offsetof(Context, copy)]);
    L(done);
    forgetCall();
}

void Generator::storeEachByte(const threaded::Instr& in, const std::uint8_t* source) {
    for (unsigned j = 0; j <= in.b; ++j) {
        const auto k = static_cast<std::uint8_t>(in.a + j);
        const Ref r = refAt(offsetOf(k), cellThroughRax(k));
        if (r.inRegister) {
            mov(r.reg.cvt32(), source[j]);
        } else {
            mov(r.mem, source[j]);
        }
    }
}

// The registers of a fast copy's cells that a string or number stores.
void Generator::setHomes(const threaded::Instr& in, const std::uint8_t* source) {
    for (unsigned j = 0; j <= in.b; ++j) {
        const int h = homeOf(offsetOf(static_cast<std::uint8_t>(in.a + j)));
        if (h >= 0) mov(homeRegister(static_cast<std::size_t>(h)).cvt32(), source[j]);
    }
}

// count bytes (1 to 8) as immediates, in at most two stores that may
// overlap.
void Generator::storeInline(const std::uint8_t* source, unsigned count, const Xbyak::RegExp& to) {
    auto bytes = [&](unsigned from, unsigned n) {
        std::uint64_t v = 0;
        for (unsigned j = 0; j < n; ++j) v |= std::uint64_t{source[from + j]} << (8 * j);
        return v;
    };
    if (count == 8) {
        mov(rax, bytes(0, 8));
        mov(qword[to], rax);
    } else if (count >= 4) {
        mov(dword[to], static_cast<std::uint32_t>(bytes(0, 4)));
        if (count > 4) mov(dword[to + (count - 4)], static_cast<std::uint32_t>(bytes(count - 4, 4)));
    } else if (count >= 2) {
        mov(word[to], static_cast<std::uint32_t>(bytes(0, 2)));
        if (count > 2) mov(word[to + (count - 2)], static_cast<std::uint32_t>(bytes(count - 2, 2)));
    } else {
        mov(byte[to], source[0]);
    }
}

// count bytes (9 to 256) from source to the address, in blocks of 16,
// the last one overlapping, or for fewer than 16 in two of 8.
void Generator::copyInline(const std::uint8_t* source, unsigned count, const Xbyak::RegExp& to) {
    mov(rax, reinterpret_cast<std::uintptr_t>(source));
    auto block = [&](unsigned from) {
        movdqu(xmm0, ptr[rax + from]);
        movdqu(ptr[to + from], xmm0);
    };
    if (count >= 16) {
        for (unsigned from = 0; from + 16 <= count; from += 16) block(from);
        if (count % 16 != 0) block(count - 16);
    } else {
        movq(xmm0, qword[rax]);
        movq(qword[to], xmm0);
        movq(xmm0, qword[rax + (count - 8)]);
        movq(qword[to + (count - 8)], xmm0);
    }
}

}  // namespace xbf::native
