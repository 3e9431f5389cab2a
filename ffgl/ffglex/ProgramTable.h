// Process-wide table of linked programs keyed by GL context and source
// texts, reference counted: a hundred instances of one effect on one context
// compile it once. Guarded by a mutex: render threads of several contexts
// may meet here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "GL.h"

namespace ffglex {

struct ProgramSources {
    const std::string& vertex;
    const std::string& geometry;  // empty when there is none
    const std::string& fragment;
};

// A holder's share of one table entry. The entry, not the GL name, is what a
// release counts down: a name GL has handed out again after the program went
// belongs to its new entry, and a stale holder's release never reaches it.
struct ProgramShare {
    GLuint program = 0;
    uint64_t entry = 0;
};

// A program for these texts on the current context: an existing one (while GL
// still reports it a program) with its count raised, or a newly compiled one.
// A program of 0 when compiling or linking fails; the log has been written.
ProgramShare acquireProgram(const ProgramSources& sources);
// Lowers the entry's count; the last release deletes the program once its
// context is current (see GLContexts). A share of a forgotten entry does nothing.
void releaseProgram(const ProgramShare& share);
// Entries in the table, for tests.
std::size_t programTableSize();

}  // namespace ffglex
