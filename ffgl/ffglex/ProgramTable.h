// Process-wide table of linked programs keyed by GL context and source
// texts, reference counted: a hundred instances of one effect on one context
// compile it once. The only structure in the plug-in guarded by a mutex.
#pragma once

#include <cstddef>
#include <string>

#include "GL.h"

namespace ffglex {

struct ProgramSources {
    const std::string& vertex;
    const std::string& geometry;  // empty when there is none
    const std::string& fragment;
};

// A program for these texts on the current context: an existing one (while GL
// still reports it a program) with its count raised, or a newly compiled one.
// 0 when compiling or linking fails; the log has been written.
GLuint acquireProgram(const ProgramSources& sources);
// Lowers the count; the last release deletes the program.
void releaseProgram(GLuint program);
// Entries in the table, for tests.
std::size_t programTableSize();

}  // namespace ffglex
