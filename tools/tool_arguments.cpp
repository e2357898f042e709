/*
 * Matches a tool's switches against its tables, writing through their target pointers, and then
 * loads the program. Switches come first, so a usage error ends with status 2 before the file is
 * read; a failed load gives 1. On success status is left as the caller set it.
 */
#include "tool_arguments.h"

#include <algorithm>
#include <cstdio>

#include "frontend/loader.h"

namespace xbf::tools {

std::optional<ProgramText> readCommandLine(int argc, char** argv, std::string_view usage,
                                           std::span<const Flag> flags, std::span<const Value> values, int& status) {
    constexpr int kUsageStatus = 2;
    constexpr int kFileStatus = 1;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE %.*s\n", argv[0], static_cast<int>(usage.size()), usage.data());
        status = kUsageStatus;
        return std::nullopt;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        const auto flag = std::find_if(flags.begin(), flags.end(), [a](const Flag& f) { return f.name == a; });
        if (flag != flags.end()) {
            *flag->target = flag->value;
            continue;
        }
        const auto value = std::find_if(values.begin(), values.end(), [a](const Value& v) { return v.name == a; });
        // A value switch that comes last, with no argument after it, falls through and is reported
        // as unknown.
        if (value != values.end() && i + 1 < argc) {
            *value->target = argv[++i];
            continue;
        }
        std::fprintf(stderr, "%s: unknown switch %s\n", argv[0], argv[i]);
        status = kUsageStatus;
        return std::nullopt;
    }
    auto text = loadProgram(argv[1]);
    if (!text) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        status = kFileStatus;
    }
    return text;
}

}  // namespace xbf::tools
