// The dump layout: each cell takes four characters, a separator and its
// digits, so the column labels stand above the digits, not the separators.
#include "frontend/dump.h"

#include <cstdio>

namespace xbf {

std::string formatMemoryPage(const Machine& machine, bool hexadecimal) {
    std::string text;
    text.reserve(1200);
    char field[32];
    std::snprintf(field, sizeof field, "\nMemoryPage:%d Pointer:%d\n", machine.page, machine.pointer);
    text += field;
    text += "   0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F";
    const std::size_t base = std::size_t{machine.page} * kPageSize;
    for (unsigned i = 0; i < kPageSize; ++i) {
        if (i % 16 == 0) {
            text += '\n';
            text += "0123456789ABCDEF"[i / 16];
            text += ' ';
        }
        const unsigned v = machine.memory[base + i];
        const bool marked = i == machine.pointer;
        if (hexadecimal) {
            std::snprintf(field, sizeof field, marked ? "_x%02X" : " x%02X", v);
        } else {
            std::snprintf(field, sizeof field, marked ? "_%03u" : " %03u", v);
        }
        text += field;
    }
    text += '\n';
    return text;
}

void dumpMemoryPage(const Machine& machine, bool hexadecimal, Output& output) {
    output.write(formatMemoryPage(machine, hexadecimal));
}

}  // namespace xbf
