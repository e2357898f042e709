#include "debugger/arguments.h"

#include <algorithm>
#include <charconv>

#include "interpreter/machine.h"

namespace xbf::debug {

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::pair<std::string_view, std::string_view> splitWord(std::string_view s) {
    s = trim(s);
    const auto end = s.find_first_of(" \t");
    if (end == std::string_view::npos) return {s, {}};
    return {s.substr(0, end), trim(s.substr(end))};
}

std::optional<std::uint64_t> parseNumber(std::string_view s) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (s.empty() || error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<std::uint8_t> parseByte(std::string_view s) {
    const auto value = parseNumber(s);
    if (!value || *value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

std::optional<std::size_t> parseCell(std::string_view s) {
    const auto colon = s.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto page = parseByte(s.substr(0, colon));
    const auto cell = parseByte(s.substr(colon + 1));
    if (!page || !cell) return std::nullopt;
    return std::size_t{*page} * kPageSize + *cell;
}

std::optional<std::string> parseSlashed(std::string_view s, std::string& error) {
    if (s.size() < 2 || s.front() != '/' || s.back() != '/') {
        error = "a text goes between slashes, as in /+[/";
        return std::nullopt;
    }
    s = s.substr(1, s.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size()) {
            error = "the text ends in a lone backslash";
            return std::nullopt;
        }
        switch (s[i]) {
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'x': {
                std::uint8_t value = 0;
                const char* from = s.data() + i + 1;
                const char* to = s.data() + std::min(s.size(), i + 3);
                const auto [end, failed] = std::from_chars(from, to, value, 16);
                if (failed != std::errc{} || end != to || to - from != 2) {
                    error = "\\x takes two hexadecimal digits";
                    return std::nullopt;
                }
                out += static_cast<char>(value);
                i += 2;
                break;
            }
            default:
                error = std::string("unknown escape \\") + s[i];
                return std::nullopt;
        }
    }
    if (out.empty()) {
        error = "the text between the slashes is empty";
        return std::nullopt;
    }
    return out;
}

}  // namespace xbf::debug
