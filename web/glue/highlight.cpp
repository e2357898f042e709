// The editor's colours: which bytes of a text are instructions, which are
// the contents of a literal, and which are comment. A single scan from the
// start, as a reader meets the bytes; a jump into the middle of a literal
// can still run its bytes as instructions, which no colouring can know.
#include <emscripten/emscripten.h>

#include <cstdint>

#include "debugger/session.h"

namespace {

enum Kind : std::uint8_t { Comment = 0, Instruction = 1, Literal = 2 };

}  // namespace

extern "C" {

// Writes one kind per byte of text into kinds, which holds length bytes.
EMSCRIPTEN_KEEPALIVE void xbf_classify(const char* text, int length, std::uint8_t* kinds) {
    char closing = 0;  // inside a literal: the byte that ends it
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        if (closing != 0) {
            kinds[i] = c == closing ? Instruction : Literal;
            if (c == closing) closing = 0;
        } else if (xbf::debug::DebugSession::isInstruction(static_cast<std::uint8_t>(c))) {
            kinds[i] = Instruction;
            if (c == '"') closing = '"';
            if (c == '(') closing = ')';
        } else {
            kinds[i] = Comment;
        }
    }
}

}  // extern "C"
