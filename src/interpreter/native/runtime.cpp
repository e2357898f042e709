// The runtime glue: the helpers the code calls, the calling conventions,
// the code's entry, exits and call stubs, and Code::run, which enters it.
#include "interpreter/native/runtime.h"
#include "interpreter/native/generator.h"
#include "interpreter/native/scan.h"
#include "interpreter/native/walk.h"
#include "platform/platform.h"

#include <cstring>
#include <vector>

#include "interpreter/optimizing/execute.h"

namespace xbf::native {

namespace {

int putByte(Context* c, unsigned byte) noexcept {
    try {
        c->output->put(static_cast<std::uint8_t>(byte));
        return 0;
    } catch (...) {
        *c->error = std::current_exception();
        return 1;
    }
}

int getByte(Context* c) noexcept {
    try {
        return c->input->get();
    } catch (...) {
        *c->error = std::current_exception();
        return kInputThrew;
    }
}

int warnFromCode(Context* c, std::uint32_t id) noexcept {
    try {
        threaded::writeWarnings(*c->program, id, *c->output);
        return 0;
    } catch (...) {
        *c->error = std::current_exception();
        return 1;
    }
}

// count bytes from source into the page from start on, wrapping at its end.
void copyBytes(std::uint8_t* page, unsigned start, const std::uint8_t* source, unsigned count) noexcept {
    const unsigned first = count < kPageSize - start ? count : static_cast<unsigned>(kPageSize) - start;
    std::memcpy(page + start, source, first);
    std::memcpy(page, source + first, count - first);
}

}  // namespace

const Abi& hostAbi() {
    return platform::callingConvention() == platform::CallingConvention::Microsoft ? kMicrosoft : kSystemV;
}

// The ways out of the code, and the calls into C++ that every Output,
// Input and Warn shares: they sit before the entry, so that every jump
// and call to them goes to a known address.
void Generator::emitExits() {
    Xbyak::Label done;
    threw_ = getCurr();
    mov(eax, kThrew);
    jmp(done);
    budgetExhausted_ = getCurr();
    mov(eax, kBudgetExhausted);
    jmp(done);
    failed_ = getCurr();
    mov(eax, kConversionFailed);
    jmp(done);
    left_ = getCurr();
    mov(eax, kLeft);
    jmp(done);
    if (countWork_) {
        hot_ = getCurr();
        mov(eax, kHot);
        jmp(done);
    }
    completed_ = getCurr();
    xor_(eax, eax);
    L(done);
    mov(dword[r14 + offsetof(Context, pointer)], r13d);
    mov(rcx, rbx);
    sub(rcx, r12);
    shr(rcx, 8);
    mov(dword[r14 + offsetof(Context, page)], ecx);
    if (countsInR15()) mov(qword[r14 + offsetof(Context, budget)], r15);
    add(rsp, abi_.frame());
    for (unsigned r = abi_.keptCount; r-- > 0;) pop(Xbyak::Reg64(abi_.kept[r]));
    ret();

    // A stub's own return address sits on the stack: eight more bytes
    // (and the shadow space) keep the helper's call aligned, and a throw
    // drops it first.
    const std::uint8_t* const threwInStub = getCurr();
    add(rsp, 8);
    jmp(threw_);
    const int stubFrame = abi_.shadow + 8;
    // Each stub calls its helper with the Context first. The input helper
    // says it threw by returning kInputThrew, the others by returning 1.
    auto status = [&](bool input) {
        if (input) {
            cmp(eax, kInputThrew);
            je(threwInStub);
        } else {
            test(eax, eax);
            jnz(threwInStub);
        }
        ret();
    };
    auto stub = [&](std::size_t helper, bool input) {
        const std::uint8_t* const start = getCurr();
        sub(rsp, stubFrame);
        mov(argument(0), r14);
        Xbyak::CodeGenerator::call(qword[r14 + helper]);
        add(rsp, stubFrame);
        status(input);
        return start;
    };
    // The stubs of . and , are called only where the stream's buffer is
    // full or empty, from code that goes on with every index and cell it
    // held in registers: they keep every register the code uses that the
    // helper need not keep. The byte to write comes in eax.
    std::vector<Xbyak::Reg64> saved;
    for (const Abi::Register r : abi_.homes)
        if (!abi_.keeps(Xbyak::Reg64(r))) saved.emplace_back(r);
    const int keepingFrame = abi_.shadow + (saved.size() % 2 == 0 ? 8 : 0);
    auto keepingStub = [&](std::size_t helper, bool input) {
        const std::uint8_t* const start = getCurr();
        for (const Xbyak::Reg64& r : saved) push(r);
        if (keepingFrame != 0) sub(rsp, keepingFrame);
        if (!input) mov(argument(1).cvt32(), eax);
        mov(argument(0), r14);
        Xbyak::CodeGenerator::call(qword[r14 + helper]);
        if (keepingFrame != 0) add(rsp, keepingFrame);
        for (auto r = saved.rbegin(); r != saved.rend(); ++r) pop(*r);
        status(input);
        return start;
    };
    put_ = keepingStub(offsetof(Context, put), false);
    get_ = keepingStub(offsetof(Context, get), true);
    warn_ = stub(offsetof(Context, warn), false);
}

// The pushes and the frame keep the stack 16-byte aligned at every call
// the code makes, with the shadow space the convention wants above it.
void Generator::emitEntry() {
    for (unsigned r = 0; r < abi_.keptCount; ++r) push(Xbyak::Reg64(abi_.kept[r]));
    sub(rsp, abi_.frame());
    mov(r14, argument(0));
    mov(r12, qword[r14 + offsetof(Context, memory)]);
    mov(r13d, dword[r14 + offsetof(Context, pointer)]);
    mov(eax, dword[r14 + offsetof(Context, page)]);
    shl(eax, 8);
    lea(rbx, ptr[r12 + rax]);
    if (countsInR15()) mov(r15, qword[r14 + offsetof(Context, budget)]);
}

namespace {
EntryCaller entryCaller = nullptr;
}  // namespace

void enterCodeThroughForTesting(EntryCaller caller) { entryCaller = caller; }

RunStatus Code::run(const threaded::Program& program, Machine& machine, Output& output, Input& input) const {
    // The code of the whole program has no way out but its end.
    return runRegion(program, machine, output, input).finished.value_or(RunStatus::Completed);
}

RegionRun Code::runRegion(const threaded::Program& program, Machine& machine, Output& output, Input& input) const {
    std::exception_ptr error;
    Context context{};
    context.put = putByte;
    context.get = getByte;
    context.warn = warnFromCode;
    context.copy = copyBytes;
    context.sleep = platform::sleepForever;
    context.scan = findZeroAlong;
    context.walk = walkAdds;
    const Output::InLine out = output.inLine();
    context.outputData = out.data;
    context.outputUsed = out.used;
    context.outputRoom = out.room;
    context.inputWindow = &input.window();
    context.memory = machine.memory.data();
    context.memoryEnd = machine.memory.data() + machine.memory.size();
    context.budget = budget_;
    context.loopStart = budget_;
    context.pointer = machine.pointer;
    context.page = machine.page;
    context.output = &output;
    context.input = &input;
    context.program = &program;
    context.error = &error;
    using Function = int (*)(Context*);
    const auto function = reinterpret_cast<Function>(memory_.data() + entry_);
    const int status = entryCaller != nullptr ? entryCaller(memory_.data() + entry_, &context) : function(&context);
    machine.pointer = static_cast<std::uint8_t>(context.pointer);
    machine.page = static_cast<std::uint8_t>(context.page);
    if (status == kThrew && error) std::rethrow_exception(error);
    const std::uint64_t worked = context.worked + (context.loopStart - context.budget);
    if (status == kLeft) return {std::nullopt, context.leftAt, context.leftAt <= region_.last, false, worked};
    if (status == kHot) return {std::nullopt, context.leftAt, false, true, worked};
    if (status == kConversionFailed) return {RunStatus::ConversionFailed};
    if (status == kBudgetExhausted) return {RunStatus::BudgetExhausted};
    return {RunStatus::Completed};
}

}  // namespace xbf::native
