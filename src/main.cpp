// xbf: runs one program file of the extended Brainfuck dialect.
#include "frontend/run_sequence.h"

#ifndef XBF_ENGINE
#define XBF_ENGINE Native
#endif

int main(int argc, char** argv) { return xbf::runCommandLine(argc, argv, xbf::Engine::XBF_ENGINE); }
