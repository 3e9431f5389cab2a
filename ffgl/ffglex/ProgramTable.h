// Process-wide table of linked programs keyed by GL context and source
// texts, reference counted: a hundred instances of one effect on one context
// compile it once. Guarded by a mutex: render threads of several contexts
// may meet here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GL.h"

namespace ffglex {

struct ProgramSources {
    const std::string& vertex;
    const std::string& geometry;  // empty when there is none
    const std::string& fragment;
};

// The values a program's uniforms last received through any of its holders,
// so that a value the program already has is not sent again. It lives with
// the table entry: holders share the program, and one holder's upload
// changes what the others would find.
class UniformValues {
public:
    // Whether the location does not hold these bits yet; records them.
    // Locations past a sane range are never recorded (always sent).
    bool change(GLint location, int kind, const uint32_t* bits, int count);

private:
    struct Slot {
        int kind = 0;  // 0: nothing sent yet
        int count = 0;
        uint32_t bits[4] = {0, 0, 0, 0};
    };
    std::vector<Slot> slots_;
};

// A holder's share of one table entry. The entry, not the GL name, is what a
// release counts down: a name GL has handed out again after the program went
// belongs to its new entry, and a stale holder's release never reaches it.
struct ProgramShare {
    GLuint program = 0;
    uint64_t entry = 0;
    std::shared_ptr<UniformValues> uniforms;
    bool pending = false;  // linked on the driver's threads; its status not asked yet
};

// A program for these texts on the current context: an existing one (while GL
// still reports it a program) with its count raised, or a newly compiled one.
// A program of 0 when compiling or linking fails; the log has been written.
// Inside a StartedCompiles scope, where the context compiles on threads of its
// own (KHR_parallel_shader_compile) and that is allowed, a new program's
// compile and link are only started: the share is pending until finishProgram.
ProgramShare acquireProgram(const ProgramSources& sources);
// Waits for a pending share's link and checks it: false (and the share's
// program 0, the log written) when it failed. A share that is not pending
// only answers whether it holds a program.
bool finishProgram(ProgramShare& share);
// Whether a pending share's link is done, without waiting (the driver's
// GL_COMPLETION_STATUS_KHR); true for a share that is not pending.
bool programDone(const ProgramShare& share);
// Whether new programs may be started without waiting where the driver offers
// it (on by default; ORU_PARALLEL_COMPILE=0 turns it off for the process).
void allowParallelCompiles(bool allowed);
bool parallelCompilesAllowed();
// Whether the current context compiles and links on threads of its own.
bool contextCompilesInParallel();

// While one lives on this thread, new programs are started, not waited for
// (see acquireProgram): a set-up that builds many programs and uses them
// only later opens one around its compiles.
class StartedCompiles {
public:
    StartedCompiles();
    ~StartedCompiles();
    StartedCompiles(const StartedCompiles&) = delete;
    StartedCompiles& operator=(const StartedCompiles&) = delete;
};
// Lowers the entry's count; the last release deletes the program once its
// context is current (see GLContexts). A share of a forgotten entry does nothing.
void releaseProgram(const ProgramShare& share);
// Entries in the table, for tests.
std::size_t programTableSize();

}  // namespace ffglex
