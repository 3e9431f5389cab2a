/*
 * Counts the GL calls made between beginCall and endCall by placing a wrapper in front of each
 * entry point that the macro lists name. install puts wrappers into GLEW's pointers and keeps the
 * real ones; each wrapper adds to the shared gState and then passes the call on. Functions
 * imported by name enter through the extern "C" definitions at the end, which tally themselves or
 * go through GLEW's pointer. gState has no lock, so installing, measuring and reading belong on
 * one thread.
 */
#include "GLCallCounter.h"

#if ORU_GL_CALL_COUNTER

#include "GLEntryPoints.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace oruhost {
namespace glcount {

namespace {

// One id per entry point: GLEW's pointers, then GL 1.1 (which has none).
enum EntryId : int {
// The lists take macros of different arity: GLEW's entries carry only a name, GL 1.1's also a
// return type, parameters and arguments, of which only the name is used here.
#define ORU_ID(n) kId##n,
#define ORU_ID4(r, n, p, a) kId##n,
    // Position in the two lists is the id, so kEntryCount has to stay last to equal their total.
    ORU_GLEW_POINTERS(ORU_ID) ORU_GL11_BY_NAME(ORU_ID4)
#undef ORU_ID4
#undef ORU_ID
    kEntryCount
};

// Expands the same lists in the same order as EntryId, so kEntryNames[kIdBeginQuery] is
// "glBeginQuery". Changing the order in one place only would label counts with the wrong names.
const char* const kEntryNames[kEntryCount] = {
#define ORU_NAME(n) "gl" #n,
#define ORU_NAME4(r, n, p, a) "gl" #n,
    ORU_GLEW_POINTERS(ORU_NAME) ORU_GL11_BY_NAME(ORU_NAME4)
#undef ORU_NAME4
#undef ORU_NAME
};

struct State {
    // True only between beginCall and endCall; the wrappers may stay installed outside that
    // bracket and then just forward.
    bool on = false;
    bool stages = false;
    CallTally call;
    // Query name to its place among the time-elapsed queries begun in this bracket, counted from
    // 0.
    std::map<GLuint, int> stageOfQuery;
    std::set<std::pair<GLuint, std::string>> lookups;  // since install
    uint64_t repeatedLookups = 0;
};
State gState;

}  // namespace

inline void tally(int id) {
    // The index is valid because beginCall sizes the vector before it sets `on`.
    if (gState.on) ++gState.call.calls[static_cast<size_t>(id)];
}

namespace {

// The entry points whose wrappers do more than count: timer queries and
// uniform lookups.
constexpr bool isSpecial(int id) {
    // These ids are in GLEW's list too, so the generic swap must pass over them; otherwise two
    // wrappers would compete for one pointer.
    return id == kIdBeginQuery || id == kIdGetQueryObjecti64v || id == kIdGetQueryObjectiv ||
           id == kIdGetQueryObjectui64v || id == kIdGetQueryObjectuiv || id == kIdGetUniformLocation;
}

template <int Id, class Fn>
struct Hook;
// Splits a function pointer type into result and arguments, so one template fits every signature.
// Id is part of the type because entry points with the same signature still need their own `real`.
template <int Id, class R, class... A>
struct Hook<Id, R(GLAPIENTRY*)(A...)> {
    static inline R(GLAPIENTRY* real)(A...) = nullptr;
    static R GLAPIENTRY counted(A... a) {
        tally(Id);
        return real(a...);
    }
};

template <int Id, class Fn>
void swapIn(Fn& pointer) {
    if constexpr (!isSpecial(Id)) {
        using H = Hook<Id, Fn>;
        // A null pointer stays null, so a caller testing for a missing function still sees that.
        // Without the second test a repeated install would store the wrapper as its own `real`,
        // and the next call would recurse without end.
        if (!pointer || pointer == &H::counted) return;
        H::real = pointer;
        pointer = &H::counted;
    }
}

template <int Id, class Fn>
void swapOut(Fn& pointer) {
    if constexpr (!isSpecial(Id)) {
        using H = Hook<Id, Fn>;
        // Only a pointer that still holds the wrapper is put back; one that glewInit has reloaded
        // since is already real.
        if (pointer == &H::counted) pointer = H::real;
    }
}

// Targets of the special wrappers, each set by swapSpecial before GLEW's pointer is turned to its
// wrapper.
PFNGLBEGINQUERYPROC gRealBeginQuery = nullptr;
PFNGLGETQUERYOBJECTI64VPROC gRealGetQueryObjecti64v = nullptr;
PFNGLGETQUERYOBJECTIVPROC gRealGetQueryObjectiv = nullptr;
PFNGLGETQUERYOBJECTUI64VPROC gRealGetQueryObjectui64v = nullptr;
PFNGLGETQUERYOBJECTUIVPROC gRealGetQueryObjectuiv = nullptr;
PFNGLGETUNIFORMLOCATIONPROC gRealGetUniformLocation = nullptr;

void GLAPIENTRY countedBeginQuery(GLenum target, GLuint id) {
    tally(kIdBeginQuery);
    // The first timer query of a call gets stage 0, the second stage 1. A query name begun again
    // in the same call moves to the later stage.
    if (gState.on && gState.stages && target == GL_TIME_ELAPSED) gState.stageOfQuery[id] = gState.call.stagesSeen++;
    gRealBeginQuery(target, id);
}

// Asking for GL_QUERY_RESULT makes the driver wait until the result is there; polling
// GL_QUERY_RESULT_AVAILABLE does not, so it is not counted.
void resultWait(GLenum pname) {
    if (gState.on && pname == GL_QUERY_RESULT) ++gState.call.resultWaits;
}

void GLAPIENTRY countedGetQueryObjecti64v(GLuint id, GLenum pname, GLint64* v) {
    tally(kIdGetQueryObjecti64v);
    resultWait(pname);
    gRealGetQueryObjecti64v(id, pname, v);
}
void GLAPIENTRY countedGetQueryObjectiv(GLuint id, GLenum pname, GLint* v) {
    tally(kIdGetQueryObjectiv);
    resultWait(pname);
    gRealGetQueryObjectiv(id, pname, v);
}
void GLAPIENTRY countedGetQueryObjectuiv(GLuint id, GLenum pname, GLuint* v) {
    tally(kIdGetQueryObjectuiv);
    resultWait(pname);
    gRealGetQueryObjectuiv(id, pname, v);
}
void GLAPIENTRY countedGetQueryObjectui64v(GLuint id, GLenum pname, GLuint64* v) {
    tally(kIdGetQueryObjectui64v);
    resultWait(pname);
    gRealGetQueryObjectui64v(id, pname, v);
    // Runs after the real call because only then does *v hold the result. This is the one result
    // wrapper that records stage times.
    if (!gState.on || !gState.stages || pname != GL_QUERY_RESULT || !v) return;
    const auto it = gState.stageOfQuery.find(id);
    // Nanoseconds become milliseconds: 2500000 is stored as 2.5. A ninth timer query has index 8
    // and no slot, so its time is dropped, though stagesSeen still reaches 9.
    if (it != gState.stageOfQuery.end() && it->second < kStageCount)
        gState.call.stageMs[static_cast<size_t>(it->second)] = static_cast<double>(*v) / 1e6;
}

// Lookups are remembered over the whole run, so a name looked up again (a
// cache that does not hold) shows even when it happens once per frame.
GLint GLAPIENTRY countedGetUniformLocation(GLuint program, const GLchar* name) {
    tally(kIdGetUniformLocation);
    // emplace reports false when the pair is already in the set. Asking program 3 for the same
    // name three times within measured calls therefore adds 2. The set holds its own copy of the
    // name, so the caller's buffer may go away.
    if (gState.on && name && !gState.lookups.emplace(program, name).second) ++gState.repeatedLookups;
    return gRealGetUniformLocation(program, name);
}

template <class Fn>
void swapSpecial(Fn& pointer, Fn& real, Fn wrapper) {
    // Same two guards as swapIn: leave missing functions null, and never save a wrapper as the
    // real function.
    if (!pointer || pointer == wrapper) return;
    real = pointer;
    pointer = wrapper;
}
template <class Fn>
void restoreSpecial(Fn& pointer, Fn real, Fn wrapper) {
    if (pointer == wrapper) pointer = real;
}

}  // namespace

int entryCount() { return kEntryCount; }
// No range check: id must be at least 0 and below entryCount().
const char* entryName(int id) { return kEntryNames[id]; }

bool counts(const std::string& name) {
    // Built on the first call and kept. Names carry their "gl" prefix, as in kEntryNames.
    static const std::set<std::string> all(std::begin(kEntryNames), std::end(kEntryNames));
    return all.count(name) != 0;
}

// May be called again after a glewInit: pointers that were reloaded are saved and wrapped afresh,
// those still wrapped are left alone. The last call's tally is not touched.
void install(bool stages) {
    gState.lookups.clear();
    gState.repeatedLookups = 0;
    gState.stages = stages;
#define ORU_SWAP_IN(n) swapIn<kId##n>(__glew##n);
    ORU_GLEW_POINTERS(ORU_SWAP_IN)
#undef ORU_SWAP_IN
    swapSpecial(__glewBeginQuery, gRealBeginQuery, &countedBeginQuery);
    swapSpecial(__glewGetQueryObjecti64v, gRealGetQueryObjecti64v, &countedGetQueryObjecti64v);
    swapSpecial(__glewGetQueryObjectiv, gRealGetQueryObjectiv, &countedGetQueryObjectiv);
    swapSpecial(__glewGetQueryObjectui64v, gRealGetQueryObjectui64v, &countedGetQueryObjectui64v);
    swapSpecial(__glewGetQueryObjectuiv, gRealGetQueryObjectuiv, &countedGetQueryObjectuiv);
    swapSpecial(__glewGetUniformLocation, gRealGetUniformLocation, &countedGetUniformLocation);
}

void remove() {
#define ORU_SWAP_OUT(n) swapOut<kId##n>(__glew##n);
    ORU_GLEW_POINTERS(ORU_SWAP_OUT)
#undef ORU_SWAP_OUT
    restoreSpecial(__glewBeginQuery, gRealBeginQuery, &countedBeginQuery);
    restoreSpecial(__glewGetQueryObjecti64v, gRealGetQueryObjecti64v, &countedGetQueryObjecti64v);
    restoreSpecial(__glewGetQueryObjectiv, gRealGetQueryObjectiv, &countedGetQueryObjectiv);
    restoreSpecial(__glewGetQueryObjectui64v, gRealGetQueryObjectui64v, &countedGetQueryObjectui64v);
    restoreSpecial(__glewGetQueryObjectuiv, gRealGetQueryObjectuiv, &countedGetQueryObjectuiv);
    restoreSpecial(__glewGetUniformLocation, gRealGetUniformLocation, &countedGetUniformLocation);
}

// Clears everything that belongs to one call, but not the remembered lookups, which have to span
// calls for repeats to show. Counting is switched on last, once the vector has its full size.
void beginCall() {
    gState.call.calls.assign(kEntryCount, 0);
    gState.call.resultWaits = 0;
    gState.call.stageMs.fill(0.0);
    gState.call.stagesSeen = 0;
    gState.stageOfQuery.clear();
    gState.on = true;
}

// Leaves the tally in place for lastCall to read.
void endCall() { gState.on = false; }

// Refers to the live tally, which the next beginCall resets; copy it to keep it.
const CallTally& lastCall() { return gState.call; }

uint64_t repeatedLookups() { return gState.repeatedLookups; }

// The definition libGL would have given: the next one after this executable.
template <class Fn>
Fn nextFunction(const char* name) {
    // RTLD_NEXT skips this executable. An ordinary lookup could find the definition below again,
    // which would then call itself.
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "oruhost: error: no GL entry point %s after the host's own\n", name);
        std::abort();
    }
    Fn fn = nullptr;
    static_assert(sizeof(symbol) == sizeof(fn), "function and object pointers differ in size");
    // Copies the bits because C++ does not guarantee a cast from an object pointer to a function
    // pointer; the assertion above makes sure the sizes agree.
    std::memcpy(&fn, &symbol, sizeof(fn));
    return fn;
}

}  // namespace glcount
}  // namespace oruhost

// The entry points a module imports by name, defined here so that loaded
// modules bind to them. GL 1.1 counts here; a core function goes through
// GLEW's pointer, which is the counting wrapper while counting. Outside a
// measured call they only pass the call on.
#pragma GCC visibility push(default)
extern "C" {
// Tallies first, then looks up the real function once, on the first call, and keeps it in the
// static.
#define ORU_GL11_DEFINE(ret, n, params, args)                                                          \
    ret GLAPIENTRY gl##n params {                                                                     \
        oruhost::glcount::tally(oruhost::glcount::kId##n);                                           \
        static const auto real = oruhost::glcount::nextFunction<ret(GLAPIENTRY*) params>("gl" #n);   \
        return real args;                                                                            \
    }
ORU_GL11_BY_NAME(ORU_GL11_DEFINE)
#undef ORU_GL11_DEFINE

// glew.h makes these names macros, so they are defined under other names
// and given theirs by assembler label.
#define ORU_CORE_DEFINE(ret, n, params, args)                                                          \
    ret GLAPIENTRY oruByName##n params __asm__("gl" #n);                                              \
    ret GLAPIENTRY oruByName##n params {                                                              \
        if (__glew##n) return __glew##n args;                                                         \
        static const auto real = oruhost::glcount::nextFunction<ret(GLAPIENTRY*) params>("gl" #n);   \
        return real args;                                                                            \
    }
ORU_CORE_BY_NAME(ORU_CORE_DEFINE)
#undef ORU_CORE_DEFINE
}
#pragma GCC visibility pop

#endif  // ORU_GL_CALL_COUNTER
