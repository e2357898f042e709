// Reading the arguments of the debugger's commands: words, numbers, cells
// and slashed texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace xbf::debug {

std::string_view trim(std::string_view s);

// The first word and the rest, both trimmed.
std::pair<std::string_view, std::string_view> splitWord(std::string_view s);

// A decimal number, or hexadecimal after 0x.
std::optional<std::uint64_t> parseNumber(std::string_view s);

std::optional<std::uint8_t> parseByte(std::string_view s);

// PAGE:CELL as a flat index.
std::optional<std::size_t> parseCell(std::string_view s);

// The bytes between the slashes of /TEXT/, with \\ \/ \n \r \t \xHH; nothing,
// with what is wrong in error, for a text that is not one.
std::optional<std::string> parseSlashed(std::string_view s, std::string& error);

}  // namespace xbf::debug
