// Initial state and byte access for the shared session.
#include "interpreter/machine.h"

namespace xbf {

void initMachine(Session& session) {
    session.warnFlag = false;
    session.machine.pointer = 0;
    session.machine.page = 0;
    session.programText.clear();
    session.machine.memory.fill(0);
}

std::string_view characterAt(const ProgramText& text, std::int64_t position) {
    if (position < 1 || static_cast<std::uint64_t>(position) > text.size()) return {};
    return std::string_view(text).substr(static_cast<std::size_t>(position - 1), 1);
}

}  // namespace xbf
