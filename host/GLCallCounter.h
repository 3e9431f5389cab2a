// How bench counts a plug-in's GL calls (Linux). A Linux plug-in and the host
// share the entry points: GLEW's function pointers are global variables of
// the one libGLEW.so both load, which the counter swaps for counting wrappers
// while it counts, and the functions a module imports by name (GL 1.1, and
// core functions when it is not built on GLEW) are defined by this executable
// (exported, see CMakeLists.txt), which the dynamic linker prefers to libGL.
// The wrappers cover every entry point GLEW knows and every core function.
#pragma once

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__linux__)
#define ORU_GL_CALL_COUNTER 1
#else
#define ORU_GL_CALL_COUNTER 0
#endif

namespace oruhost {

// The plug-in's pass timers (FX_PASS_TIMES): time-elapsed queries in the
// order they begin within a call, one per pipeline stage.
constexpr int kStageCount = 8;

#if ORU_GL_CALL_COUNTER
namespace glcount {

int entryCount();
const char* entryName(int id);
bool counts(const std::string& name);  // whether a wrapper counts this entry point

// What one process call did.
struct CallTally {
    std::vector<uint64_t> calls;  // by entry id
    uint64_t resultWaits = 0;     // glGetQueryObject* asked for GL_QUERY_RESULT
    std::array<double, kStageCount> stageMs{};
    int stagesSeen = 0;
};

// Swaps GLEW's pointers for the wrappers, and forgets the uniform lookups
// seen so far. Any glewInit (a module's first instance) puts the real ones
// back, so this comes after instantiation. With `stages` the plug-in's
// time-elapsed query results are read as stage times.
void install(bool stages);
void remove();

// Brackets one measured call; the host's own GL calls outside it are not counted.
void beginCall();
void endCall();
const CallTally& lastCall();
// Uniform locations looked up a second time for the same program and name,
// since install: a cache that does not hold.
uint64_t repeatedLookups();

}  // namespace glcount
#endif

}  // namespace oruhost
