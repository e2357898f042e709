// bf2c: renders a program as plain C for the compiled-C column of the
// benchmark table, the ceiling an interpreter is measured against.
//
//   bf2c FILE             classic Brainfuck: the eight commands, 256 wrapping
//                         byte cells, the pointer an unsigned char, 255 at the
//                         end of input
//   bf2c --dialect FILE   the whole dialect on 256 pages of 256 cells
//
// The rendering is deliberately plain: runs of + - > < merged and the clear
// loops [-] and [+] as a store of 0, nothing else, so that gcc -O2 does the rest.
// In the dialect a jump may land inside a literal, so a program with a bracket
// inside a literal, with unbalanced brackets or with a number literal that
// cannot be converted is refused (exit status 2) rather than rendered wrongly.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kUsage = "usage: bf2c [--dialect] FILE > FILE.c\n";

struct Renderer {
    const std::string& text;
    bool dialect;
    std::string body;
    int depth = 1;

    void line(std::string_view code) {
        body.append(static_cast<std::size_t>(depth) * 4, ' ');
        body.append(code);
        body.push_back('\n');
    }

    // How many bytes equal to one of the two from `at` on, counted +1 and -1.
    int runLength(std::size_t& at, char up, char down) const {
        int net = 0;
        for (; at < text.size(); ++at) {
            if (text[at] == up) {
                ++net;
            } else if (text[at] == down) {
                --net;
            } else if (!isComment(text[at])) {
                break;
            }
        }
        return net;
    }

    bool isComment(char c) const {
        const std::string_view instructions = dialect ? "><+-.,=@\\$/*|&^~[]\"(" : "><+-.,[]";
        return instructions.find(c) == std::string_view::npos;
    }

    std::string cell() const { return dialect ? "m[(pg << 8) | p]" : "m[p]"; }

    void store(std::uint8_t value) {
        line(cell() + " = " + std::to_string(value) + "; ++p;");
    }

    // Renders everything; on a refusal returns its reason.
    std::optional<std::string> render() {
        int open = 0;
        std::size_t at = 0;
        while (at < text.size()) {
            const char c = text[at];
            if (isComment(c)) {
                ++at;
                continue;
            }
            if (c == '+' || c == '-') {
                const int net = runLength(at, '+', '-');
                if (net % 256 != 0) line(cell() + " += " + std::to_string((net % 256 + 256) % 256) + ";");
                continue;
            }
            if (c == '>' || c == '<') {
                const int net = runLength(at, '>', '<');
                if (net % 256 != 0) line("p += " + std::to_string((net % 256 + 256) % 256) + ";");
                continue;
            }
            if (c == '[' && at + 2 < text.size() && (text[at + 1] == '-' || text[at + 1] == '+') && text[at + 2] == ']') {
                line(cell() + " = 0;");
                at += 3;
                continue;
            }
            ++at;
            switch (c) {
                case '.': line("putchar(" + cell() + ");"); break;
                case ',': line("{ int c = getchar(); " + cell() + " = c == EOF ? 255 : (uint8_t)c; }"); break;
                case '[':
                    ++open;
                    line("while (" + cell() + ") {");
                    ++depth;
                    break;
                case ']':
                    if (--open < 0) return "a ] without a partner before it";
                    --depth;
                    line("}");
                    break;
                case '=': line(cell() + " = m[pg << 8];"); break;
                case '@': line("m[pg << 8] = " + cell() + ";"); break;
                case '\\': line("p = " + cell() + ";"); break;
                case '$': line("pg = " + cell() + ";"); break;
                case '/': line(cell() + " >>= 1;"); break;
                case '*': line(cell() + " <<= 1;"); break;
                // The following cell is flat: at pointer 255 it is cell 0 of
                // the next page, and past the last page the spare slot.
                case '|': line("m[((pg << 8) | p) + 1] |= " + cell() + "; ++p;"); break;
                case '&': line("m[((pg << 8) | p) + 1] &= " + cell() + "; ++p;"); break;
                case '^': line("m[((pg << 8) | p) + 1] ^= " + cell() + "; ++p;"); break;
                case '~': line(cell() + " = ~" + cell() + ";"); break;
                case '"': {
                    const std::size_t close = text.find('"', at);
                    const std::size_t end = close == std::string::npos ? text.size() : close;
                    for (; at < end; ++at) {
                        if (text[at] == '[' || text[at] == ']') return "a bracket inside a string literal";
                        store(static_cast<std::uint8_t>(text[at]));
                    }
                    if (close == std::string::npos) return finish(open);
                    at = close + 1;
                    break;
                }
                case '(': {
                    const std::size_t close = text.find(')', at);
                    const std::size_t end = close == std::string::npos ? text.size() : close;
                    std::string digits;
                    for (; at < end; ++at) {
                        if (text[at] == '[' || text[at] == ']') return "a bracket inside a number literal";
                        if (text[at] >= '0' && text[at] <= '9') digits.push_back(text[at]);
                    }
                    if (digits.empty()) return "a number literal without digits";
                    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
                    // Past 2^63 - 1 every value stores the top bit alone; the
                    // exact upper limit of conversion is not worth modelling here.
                    if (digits.size() > 4000) return "a number literal too long to render";
                    std::uint64_t value = std::uint64_t{1} << 63;
                    if (digits.size() < 19 || (digits.size() == 19 && digits <= "9223372036854775807")) {
                        value = 0;
                        for (const char d : digits) value = value * 10 + static_cast<std::uint64_t>(d - '0');
                    }
                    do {
                        store(static_cast<std::uint8_t>(value & 0xFF));
                        value >>= 8;
                    } while (value != 0);
                    if (close == std::string::npos) return finish(open);
                    at = close + 1;
                    break;
                }
                default: break;
            }
        }
        return finish(open);
    }

    std::optional<std::string> finish(int open) const {
        if (open != 0) return "a [ without a partner after it";
        return std::nullopt;
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    bool dialect = false;
    if (!args.empty() && args.front() == "--dialect") {
        dialect = true;
        args.erase(args.begin());
    }
    if (args.size() != 1) {
        std::cerr << kUsage;
        return 2;
    }
    std::ifstream file{std::string(args.front()), std::ios::binary};
    if (!file) {
        std::cerr << "bf2c: cannot read " << args.front() << "\n";
        return 2;
    }
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (dialect) text = text.substr(0, text.find('\0'));

    Renderer renderer{text, dialect, {}};
    if (const auto refusal = renderer.render()) {
        std::cerr << "bf2c: " << args.front() << ": not rendered: " << *refusal << "\n";
        return 2;
    }
    std::cout << "#include <stdint.h>\n#include <stdio.h>\n\n";
    if (dialect) {
        std::cout << "static uint8_t m[65536 + 1];\n\nint main(void) {\n    uint8_t p = 0, pg = 0;\n    (void)pg;\n";
    } else {
        std::cout << "static uint8_t m[256];\n\nint main(void) {\n    uint8_t p = 0;\n";
    }
    std::cout << "    static char buffer[1 << 16];\n    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);\n";
    std::cout << "    (void)p;\n" << renderer.body << "    return 0;\n}\n";
    return 0;
}
