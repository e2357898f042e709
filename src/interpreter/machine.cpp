// The initial state of the shared session.
#include "interpreter/machine.h"

namespace xbf {

void initMachine(Session& session) {
    session.warnFlag = false;
    session.machine.pointer = 0;
    session.machine.page = 0;
    session.programText.clear();
    session.machine.memory.fill(0);
}

}  // namespace xbf
