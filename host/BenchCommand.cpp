// oruhost bench: what a plug-in costs per frame, beside the pass-through
// plug-in as a baseline, at one or more output sizes. The figure that counts
// is wall time: from the start of the process call to the end of a glFinish
// after it, on a pipe emptied by a glFinish before it. GL timestamps are a
// secondary figure only: a renderer that rasterises later (llvmpipe) takes a
// timestamp queued with work at the end of that work, so they can leave most
// of it out.
// Per frame it also takes the CPU time of the call; on Linux it counts the GL
// calls the plug-in makes, and reads the plug-in's own per-stage timers
// (FX_PASS_TIMES) in a separate process, because those wait for the GPU after
// every frame and would spoil the other figures.
//
// Counting works because a Linux plug-in and the host share the entry points:
// GLEW's function pointers are global variables of the one libGLEW.so both
// load, which the host swaps for counting wrappers while it measures, and the
// GL 1.x functions a module imports by name are defined by this executable
// (exported, see CMakeLists.txt), which the dynamic linker prefers to libGL.
#include <GL/glew.h>

#include "Commands.h"
#include "HostFiles.h"
#include "HostSession.h"
#include "HostText.h"
#include "Parameters.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#if defined(__linux__)
#define ORU_BENCH_COUNTS 1
#include <dlfcn.h>
#include <elf.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#define ORU_BENCH_COUNTS 0
#endif

namespace oruhost {

namespace {

constexpr int kStageCount = 8;
const char* const kStageNames[kStageCount] = {"stab", "fields", "hist", "pre", "state", "main", "blit", "debris"};

// The value a fraction q of the way through the sorted values, between
// neighbours where it falls between two: q = 0.5 is the median.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const size_t below = static_cast<size_t>(at);
    const size_t above = std::min(below + 1, v.size() - 1);
    return v[below] + (v[above] - v[below]) * (at - static_cast<double>(below));
}

double median(const std::vector<double>& v) { return quantile(v, 0.5); }

std::string sizeText(const Size& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

}  // namespace

#if ORU_BENCH_COUNTS

// ---------------------------------------------------------------------------
// Counting wrappers

namespace {

// Entry points reached through GLEW's pointers: everything a 4.1 core plug-in
// is likely to call beyond GL 1.1. Each gets a wrapper typed from the pointer.
#define ORU_GLEW_ENTRY_POINTS(X)                                                                                      \
    X(ActiveTexture) X(AttachShader) X(BindAttribLocation) X(BindBuffer) X(BindBufferBase) X(BindBufferRange)         \
    X(BindFragDataLocation) X(BindFramebuffer) X(BindProgramPipeline) X(BindRenderbuffer) X(BindSampler)              \
    X(BindTransformFeedback) X(BindVertexArray) X(BlendColor) X(BlendEquation) X(BlendEquationSeparate)               \
    X(BlendEquationi) X(BlendFuncSeparate) X(BlendFunci) X(BlitFramebuffer) X(BufferData) X(BufferSubData)            \
    X(CheckFramebufferStatus) X(ClearBufferfi) X(ClearBufferfv) X(ClearBufferiv) X(ClearBufferuiv)                    \
    X(ClientWaitSync) X(ColorMaski) X(CompileShader) X(CopyBufferSubData) X(CreateProgram) X(CreateShader)            \
    X(CreateShaderProgramv) X(DeleteBuffers) X(DeleteFramebuffers) X(DeleteProgram) X(DeleteProgramPipelines)         \
    X(DeleteQueries) X(DeleteRenderbuffers) X(DeleteSamplers) X(DeleteShader) X(DeleteSync)                           \
    X(DeleteTransformFeedbacks) X(DeleteVertexArrays) X(DetachShader) X(Disablei) X(DisableVertexAttribArray)         \
    X(DrawArraysInstanced) X(DrawBuffers) X(DrawElementsBaseVertex) X(DrawElementsInstanced) X(DrawRangeElements)     \
    X(Enablei) X(EnableVertexAttribArray) X(EndQuery) X(FenceSync) X(FlushMappedBufferRange)                          \
    X(FramebufferRenderbuffer) X(FramebufferTexture) X(FramebufferTexture2D) X(FramebufferTextureLayer)               \
    X(GenBuffers) X(GenFramebuffers) X(GenProgramPipelines) X(GenQueries) X(GenRenderbuffers) X(GenSamplers)          \
    X(GenTransformFeedbacks) X(GenVertexArrays) X(GenerateMipmap) X(GetActiveAttrib) X(GetActiveUniform)              \
    X(GetActiveUniformBlockiv) X(GetAttachedShaders) X(GetAttribLocation) X(GetBooleani_v)                            \
    X(GetBufferParameteriv) X(GetBufferSubData) X(GetFragDataLocation) X(GetFramebufferAttachmentParameteriv)         \
    X(GetInteger64v) X(GetIntegeri_v) X(GetProgramBinary) X(GetProgramInfoLog) X(GetProgramiv) X(GetQueryiv)          \
    X(GetRenderbufferParameteriv) X(GetSamplerParameteriv) X(GetShaderInfoLog) X(GetShaderSource) X(GetShaderiv)      \
    X(GetStringi) X(GetSynciv) X(GetUniformBlockIndex) X(GetUniformfv) X(GetUniformiv)                                \
    X(GetVertexAttribiv) X(IsBuffer) X(IsEnabledi) X(IsFramebuffer) X(IsProgram) X(IsProgramPipeline) X(IsQuery)      \
    X(IsRenderbuffer) X(IsSampler) X(IsShader) X(IsSync) X(IsVertexArray) X(LinkProgram) X(MapBuffer)                 \
    X(MapBufferRange) X(ProgramParameteri) X(ProgramUniform1f) X(ProgramUniform1fv) X(ProgramUniform1i)               \
    X(ProgramUniform1iv) X(ProgramUniform2f) X(ProgramUniform2fv) X(ProgramUniform2i) X(ProgramUniform3f)             \
    X(ProgramUniform3fv) X(ProgramUniform4f) X(ProgramUniform4fv) X(ProgramUniformMatrix3fv)                          \
    X(ProgramUniformMatrix4fv) X(QueryCounter) X(RenderbufferStorage) X(RenderbufferStorageMultisample)               \
    X(SamplerParameterf) X(SamplerParameterfv) X(SamplerParameteri) X(ShaderSource) X(TexBuffer) X(TexImage3D)        \
    X(TexStorage2D) X(TexStorage3D) X(TexSubImage3D) X(Uniform1f) X(Uniform1fv) X(Uniform1i) X(Uniform1iv)            \
    X(Uniform2f) X(Uniform2fv) X(Uniform2i) X(Uniform3f) X(Uniform3fv) X(Uniform4f) X(Uniform4fv)                     \
    X(UniformBlockBinding) X(UniformMatrix3fv) X(UniformMatrix4fv) X(UnmapBuffer) X(UseProgram)                       \
    X(UseProgramStages) X(ValidateProgram) X(VertexAttrib4f) X(VertexAttribDivisor) X(VertexAttribIPointer)           \
    X(VertexAttribPointer) X(WaitSync)

// The same, for the ones whose wrappers do more than count: timer queries and
// uniform lookups.
#define ORU_GLEW_SPECIAL_ENTRY_POINTS(X)                                                              \
    X(BeginQuery) X(GetQueryObjecti64v) X(GetQueryObjectiv) X(GetQueryObjectui64v) X(GetQueryObjectuiv) \
    X(GetUniformLocation)

// GL 1.0 and 1.1 functions, imported from libGL by name: return type, name,
// parameters and arguments, as glew.h declares them.
#define ORU_DIRECT_ENTRY_POINTS(X)                                                                                    \
    X(void, BindTexture, (GLenum target, GLuint texture), (target, texture))                                         \
    X(void, BlendFunc, (GLenum s, GLenum d), (s, d))                                                                 \
    X(void, Clear, (GLbitfield mask), (mask))                                                                        \
    X(void, ClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a), (r, g, b, a))                              \
    X(void, ClearDepth, (GLclampd depth), (depth))                                                                   \
    X(void, ClearStencil, (GLint s), (s))                                                                            \
    X(void, ColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))                           \
    X(void, CopyTexImage2D, (GLenum t, GLint l, GLenum f, GLint x, GLint y, GLsizei w, GLsizei h, GLint b),          \
      (t, l, f, x, y, w, h, b))                                                                                      \
    X(void, CopyTexSubImage2D, (GLenum t, GLint l, GLint ox, GLint oy, GLint x, GLint y, GLsizei w, GLsizei h),      \
      (t, l, ox, oy, x, y, w, h))                                                                                    \
    X(void, CullFace, (GLenum mode), (mode))                                                                         \
    X(void, DeleteTextures, (GLsizei n, const GLuint* textures), (n, textures))                                      \
    X(void, DepthFunc, (GLenum func), (func))                                                                        \
    X(void, DepthMask, (GLboolean flag), (flag))                                                                     \
    X(void, DepthRange, (GLclampd n, GLclampd f), (n, f))                                                            \
    X(void, Disable, (GLenum cap), (cap))                                                                            \
    X(void, DrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))                             \
    X(void, DrawBuffer, (GLenum mode), (mode))                                                                       \
    X(void, DrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices),                           \
      (mode, count, type, indices))                                                                                  \
    X(void, Enable, (GLenum cap), (cap))                                                                             \
    X(void, Finish, (void), ())                                                                                      \
    X(void, Flush, (void), ())                                                                                       \
    X(void, FrontFace, (GLenum mode), (mode))                                                                        \
    X(void, GenTextures, (GLsizei n, GLuint* textures), (n, textures))                                               \
    X(void, GetBooleanv, (GLenum pname, GLboolean* params), (pname, params))                                         \
    X(void, GetDoublev, (GLenum pname, GLdouble* params), (pname, params))                                           \
    X(GLenum, GetError, (void), ())                                                                                  \
    X(void, GetFloatv, (GLenum pname, GLfloat* params), (pname, params))                                             \
    X(void, GetIntegerv, (GLenum pname, GLint* params), (pname, params))                                             \
    X(void, GetPointerv, (GLenum pname, void** params), (pname, params))                                             \
    X(const GLubyte*, GetString, (GLenum name), (name))                                                              \
    X(void, GetTexImage, (GLenum t, GLint l, GLenum f, GLenum ty, void* p), (t, l, f, ty, p))                        \
    X(void, GetTexLevelParameterfv, (GLenum t, GLint l, GLenum p, GLfloat* v), (t, l, p, v))                         \
    X(void, GetTexLevelParameteriv, (GLenum t, GLint l, GLenum p, GLint* v), (t, l, p, v))                           \
    X(void, GetTexParameterfv, (GLenum t, GLenum p, GLfloat* v), (t, p, v))                                          \
    X(void, GetTexParameteriv, (GLenum t, GLenum p, GLint* v), (t, p, v))                                            \
    X(void, Hint, (GLenum target, GLenum mode), (target, mode))                                                      \
    X(GLboolean, IsEnabled, (GLenum cap), (cap))                                                                     \
    X(GLboolean, IsTexture, (GLuint texture), (texture))                                                             \
    X(void, LineWidth, (GLfloat width), (width))                                                                     \
    X(void, LogicOp, (GLenum op), (op))                                                                              \
    X(void, PixelStoref, (GLenum pname, GLfloat param), (pname, param))                                              \
    X(void, PixelStorei, (GLenum pname, GLint param), (pname, param))                                                \
    X(void, PointSize, (GLfloat size), (size))                                                                       \
    X(void, PolygonMode, (GLenum face, GLenum mode), (face, mode))                                                   \
    X(void, PolygonOffset, (GLfloat factor, GLfloat units), (factor, units))                                         \
    X(void, ReadBuffer, (GLenum mode), (mode))                                                                       \
    X(void, ReadPixels, (GLint x, GLint y, GLsizei w, GLsizei h, GLenum f, GLenum t, void* p), (x, y, w, h, f, t, p)) \
    X(void, Scissor, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))                                         \
    X(void, StencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask))                                   \
    X(void, StencilMask, (GLuint mask), (mask))                                                                      \
    X(void, StencilOp, (GLenum fail, GLenum zfail, GLenum zpass), (fail, zfail, zpass))                              \
    X(void, TexImage2D,                                                                                              \
      (GLenum t, GLint l, GLint fi, GLsizei w, GLsizei h, GLint b, GLenum f, GLenum ty, const void* p),              \
      (t, l, fi, w, h, b, f, ty, p))                                                                                 \
    X(void, TexParameterf, (GLenum t, GLenum p, GLfloat v), (t, p, v))                                               \
    X(void, TexParameterfv, (GLenum t, GLenum p, const GLfloat* v), (t, p, v))                                       \
    X(void, TexParameteri, (GLenum t, GLenum p, GLint v), (t, p, v))                                                 \
    X(void, TexParameteriv, (GLenum t, GLenum p, const GLint* v), (t, p, v))                                         \
    X(void, TexSubImage2D,                                                                                           \
      (GLenum t, GLint l, GLint x, GLint y, GLsizei w, GLsizei h, GLenum f, GLenum ty, const void* p),               \
      (t, l, x, y, w, h, f, ty, p))                                                                                  \
    X(void, Viewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))

enum EntryId : int {
#define ORU_ID(n) kId##n,
#define ORU_DIRECT_ID(r, n, p, a) kId##n,
    ORU_GLEW_ENTRY_POINTS(ORU_ID) ORU_GLEW_SPECIAL_ENTRY_POINTS(ORU_ID) ORU_DIRECT_ENTRY_POINTS(ORU_DIRECT_ID)
#undef ORU_DIRECT_ID
#undef ORU_ID
    kEntryCount
};

const char* const kEntryNames[kEntryCount] = {
#define ORU_NAME(n) "gl" #n,
#define ORU_DIRECT_NAME(r, n, p, a) "gl" #n,
    ORU_GLEW_ENTRY_POINTS(ORU_NAME) ORU_GLEW_SPECIAL_ENTRY_POINTS(ORU_NAME) ORU_DIRECT_ENTRY_POINTS(ORU_DIRECT_NAME)
#undef ORU_DIRECT_NAME
#undef ORU_NAME
};

// What one process call did, filled while `on`.
struct Tally {
    bool on = false;
    std::array<uint64_t, kEntryCount> calls{};
    uint64_t resultWaits = 0;  // glGetQueryObject* asked for GL_QUERY_RESULT
    std::set<std::pair<GLuint, std::string>> lookups;  // over the whole run
    uint64_t repeatedLookups = 0;
    // Stage timing: the plug-in's time-elapsed queries in the order they
    // begin within the call, and the results it reads back.
    bool stages = false;
    std::map<GLuint, int> stageOfQuery;
    std::array<double, kStageCount> stageMs{};
    int stagesSeen = 0;
};
Tally gTally;

inline void tally(int id) {
    if (gTally.on) ++gTally.calls[static_cast<size_t>(id)];
}

template <int Id, class Fn>
struct Hook;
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
    using H = Hook<Id, Fn>;
    if (!pointer || pointer == &H::counted) return;
    H::real = pointer;
    pointer = &H::counted;
}

template <int Id, class Fn>
void swapOut(Fn& pointer) {
    using H = Hook<Id, Fn>;
    if (pointer == &H::counted) pointer = H::real;
}

// Wrappers with more to do.
PFNGLBEGINQUERYPROC gRealBeginQuery = nullptr;
PFNGLGETQUERYOBJECTI64VPROC gRealGetQueryObjecti64v = nullptr;
PFNGLGETQUERYOBJECTIVPROC gRealGetQueryObjectiv = nullptr;
PFNGLGETQUERYOBJECTUI64VPROC gRealGetQueryObjectui64v = nullptr;
PFNGLGETQUERYOBJECTUIVPROC gRealGetQueryObjectuiv = nullptr;
PFNGLGETUNIFORMLOCATIONPROC gRealGetUniformLocation = nullptr;

void GLAPIENTRY countedBeginQuery(GLenum target, GLuint id) {
    tally(kIdBeginQuery);
    if (gTally.on && gTally.stages && target == GL_TIME_ELAPSED) gTally.stageOfQuery[id] = gTally.stagesSeen++;
    gRealBeginQuery(target, id);
}

void resultWait(GLenum pname) {
    if (gTally.on && pname == GL_QUERY_RESULT) ++gTally.resultWaits;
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
    if (!gTally.on || !gTally.stages || pname != GL_QUERY_RESULT || !v) return;
    const auto it = gTally.stageOfQuery.find(id);
    if (it != gTally.stageOfQuery.end() && it->second < kStageCount)
        gTally.stageMs[static_cast<size_t>(it->second)] = static_cast<double>(*v) / 1e6;
}

// Lookups are remembered over the whole run, so a name looked up again (a
// cache that does not hold) shows even when it happens once per frame.
GLint GLAPIENTRY countedGetUniformLocation(GLuint program, const GLchar* name) {
    tally(kIdGetUniformLocation);
    if (gTally.on && name && !gTally.lookups.emplace(program, name).second) ++gTally.repeatedLookups;
    return gRealGetUniformLocation(program, name);
}

template <class Fn>
void swapSpecial(Fn& pointer, Fn& real, Fn wrapper) {
    if (!pointer || pointer == wrapper) return;
    real = pointer;
    pointer = wrapper;
}
template <class Fn>
void restoreSpecial(Fn& pointer, Fn real, Fn wrapper) {
    if (pointer == wrapper) pointer = real;
}

// Swaps GLEW's pointers for the wrappers. Any glewInit (a module's first
// instance) puts the real ones back, so this runs after instantiation.
void installCounters() {
#define ORU_SWAP_IN(n) swapIn<kId##n>(__glew##n);
    ORU_GLEW_ENTRY_POINTS(ORU_SWAP_IN)
#undef ORU_SWAP_IN
    swapSpecial(__glewBeginQuery, gRealBeginQuery, &countedBeginQuery);
    swapSpecial(__glewGetQueryObjecti64v, gRealGetQueryObjecti64v, &countedGetQueryObjecti64v);
    swapSpecial(__glewGetQueryObjectiv, gRealGetQueryObjectiv, &countedGetQueryObjectiv);
    swapSpecial(__glewGetQueryObjectui64v, gRealGetQueryObjectui64v, &countedGetQueryObjectui64v);
    swapSpecial(__glewGetQueryObjectuiv, gRealGetQueryObjectuiv, &countedGetQueryObjectuiv);
    swapSpecial(__glewGetUniformLocation, gRealGetUniformLocation, &countedGetUniformLocation);
}

void removeCounters() {
#define ORU_SWAP_OUT(n) swapOut<kId##n>(__glew##n);
    ORU_GLEW_ENTRY_POINTS(ORU_SWAP_OUT)
#undef ORU_SWAP_OUT
    restoreSpecial(__glewBeginQuery, gRealBeginQuery, &countedBeginQuery);
    restoreSpecial(__glewGetQueryObjecti64v, gRealGetQueryObjecti64v, &countedGetQueryObjecti64v);
    restoreSpecial(__glewGetQueryObjectiv, gRealGetQueryObjectiv, &countedGetQueryObjectiv);
    restoreSpecial(__glewGetQueryObjectui64v, gRealGetQueryObjectui64v, &countedGetQueryObjectui64v);
    restoreSpecial(__glewGetQueryObjectuiv, gRealGetQueryObjectuiv, &countedGetQueryObjectuiv);
    restoreSpecial(__glewGetUniformLocation, gRealGetUniformLocation, &countedGetUniformLocation);
}

// The definition libGL would have given: the next one after this executable.
void* nextSymbol(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "oruhost: error: no GL entry point %s after the host's own\n", name);
        std::abort();
    }
    return symbol;
}

template <class Fn>
Fn nextFunction(const char* name) {
    void* symbol = nextSymbol(name);
    Fn fn = nullptr;
    static_assert(sizeof(symbol) == sizeof(fn), "function and object pointers differ in size");
    std::memcpy(&fn, &symbol, sizeof(fn));
    return fn;
}

}  // namespace

}  // namespace oruhost

// The GL 1.x entry points, defined here so that loaded modules bind to them.
// Outside a measured call they only pass the call on.
#pragma GCC visibility push(default)
extern "C" {
#define ORU_DIRECT_DEFINE(ret, n, params, args)                                                      \
    ret GLAPIENTRY gl##n params {                                                                  \
        oruhost::tally(oruhost::kId##n);                                                          \
        static const auto real = oruhost::nextFunction<ret(GLAPIENTRY*) params>("gl" #n);        \
        return real args;                                                                         \
    }
ORU_DIRECT_ENTRY_POINTS(ORU_DIRECT_DEFINE)
#undef ORU_DIRECT_DEFINE
}
#pragma GCC visibility pop

namespace oruhost {

namespace {

// The GL functions a module imports: undefined dynamic symbols named gl...,
// and GLEW pointer variables, named as the functions they stand for. Null
// when the file is no ELF64 module.
std::optional<std::vector<std::string>> glImports(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readFile(path, bytes, error)) return std::nullopt;
    auto fits = [&](uint64_t offset, uint64_t size) { return offset <= bytes.size() && size <= bytes.size() - offset; };
    if (!fits(0, sizeof(Elf64_Ehdr)) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
        bytes[EI_CLASS] != ELFCLASS64)
        return std::nullopt;
    Elf64_Ehdr eh;
    std::memcpy(&eh, bytes.data(), sizeof(eh));
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || !fits(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr)))
        return std::nullopt;
    auto section = [&](size_t i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, bytes.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof(sh));
        return sh;
    };
    std::vector<std::string> names;
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_link >= eh.e_shnum) continue;
        const Elf64_Shdr strings = section(symbols.sh_link);
        if (!fits(symbols.sh_offset, symbols.sh_size) || !fits(strings.sh_offset, strings.sh_size)) return std::nullopt;
        const char* text = reinterpret_cast<const char*>(bytes.data() + strings.sh_offset);
        for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, bytes.data() + symbols.sh_offset + at, sizeof(sym));
            if (sym.st_shndx != SHN_UNDEF || sym.st_name >= strings.sh_size) continue;
            const std::string name(text + sym.st_name, strnlen(text + sym.st_name, strings.sh_size - sym.st_name));
            if (name.rfind("__glew", 0) == 0 && name.size() > 6 && std::isupper(static_cast<unsigned char>(name[6])))
                names.push_back("gl" + name.substr(6));
            else if (name.size() > 2 && name.rfind("gl", 0) == 0 && std::isupper(static_cast<unsigned char>(name[2])))
                names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

#endif  // ORU_BENCH_COUNTS

// ---------------------------------------------------------------------------
// Measuring

namespace {

struct Options {
    std::string pluginPath;
    std::string baselinePath;
    std::string inputPath;
    std::vector<Size> sizes;
    long long warmup = 3;
    long long frames = 30;
    std::vector<std::string> settings;
    bool listCalls = false;
};

// Everything measured for one module.
struct Measurement {
    std::string name;
    std::string glVersion;
    std::vector<double> wallMs;
    std::vector<double> gpuMs;
    std::vector<double> cpuMs;
    std::vector<std::array<double, kStageCount>> stageMs;  // stage runs only
    int stagesReported = 0;
#if ORU_BENCH_COUNTS
    std::vector<std::array<uint64_t, kEntryCount>> calls;  // per timed frame
    std::vector<uint64_t> resultWaits;
    uint64_t repeatedLookups = 0;
    std::vector<std::string> imports;
    bool importsKnown = false;
#endif
};

// Brackets each measured process call, inside the contract checks so that
// neither their GL work nor their time is counted. The host's own GL calls
// here (glFinish, timestamps) happen while the tally is off.
class BenchObserver : public CallObserver {
public:
    explicit BenchObserver(CallMonitor& monitor) : monitor_(monitor) {}
    ~BenchObserver() override {
        if (queries_[0]) glDeleteQueries(2, queries_);
    }

    void measure(bool on) { measuring_ = on; }

    void beforeCall(uint32_t code) override {
        monitor_.beforeCall(code);
        if (code != ffgl::FF_PROCESS_OPENGL || !measuring_) return;
        if (!queries_[0]) glGenQueries(2, queries_);
        glQueryCounter(queries_[0], GL_TIMESTAMP);
        // Nothing of the previous frame, the target's clear or the first
        // stamp is left in the pipe: the frame is measured alone.
        glFinish();
#if ORU_BENCH_COUNTS
        gTally.calls.fill(0);
        gTally.resultWaits = 0;
        gTally.stageOfQuery.clear();
        gTally.stageMs.fill(0.0);
        gTally.stagesSeen = 0;
        gTally.on = true;
#endif
        start_ = std::chrono::steady_clock::now();
    }

    void afterCall(uint32_t code) override {
        if (code == ffgl::FF_PROCESS_OPENGL && measuring_) {
            const auto end = std::chrono::steady_clock::now();
#if ORU_BENCH_COUNTS
            gTally.on = false;
#endif
            // What the call queued goes to the GPU before the second stamp,
            // as at the end of a host's frame; a renderer that stamps in
            // submission order (llvmpipe) would otherwise miss the last batch.
            glFlush();
            glQueryCounter(queries_[1], GL_TIMESTAMP);
            glFinish();
            const auto done = std::chrono::steady_clock::now();
            cpuMs_ = std::chrono::duration<double, std::milli>(end - start_).count();
            wallMs_ = std::chrono::duration<double, std::milli>(done - start_).count();
        }
        monitor_.afterCall(code);
    }

    // The last measured call; waits for its GPU work.
    double wallMs() const { return wallMs_; }
    double cpuMs() const { return cpuMs_; }
    double gpuMs() const {
        GLuint64 begin = 0;
        GLuint64 end = 0;
        glGetQueryObjectui64v(queries_[0], GL_QUERY_RESULT, &begin);
        glGetQueryObjectui64v(queries_[1], GL_QUERY_RESULT, &end);
        return end > begin ? static_cast<double>(end - begin) / 1e6 : 0.0;
    }

private:
    CallMonitor& monitor_;
    bool measuring_ = false;
    GLuint queries_[2] = {0, 0};
    std::chrono::steady_clock::time_point start_;
    double wallMs_ = 0.0;
    double cpuMs_ = 0.0;
};

std::string pluginName(PluginModule& module, const std::string& path) {
    const ffgl::PluginInfoStruct* info = module.info();
    if (!info) return path;
    const std::string name(info->PluginName, strnlen(info->PluginName, sizeof(info->PluginName)));
    return printable(name);
}

// One module being measured: its session, inputs, instance and observer.
struct Subject {
    std::unique_ptr<HostSession> session;
    std::vector<std::unique_ptr<InputTexture>> textures;
    std::vector<InputTexture*> inputs;
    std::unique_ptr<HostInstance> instance;
    std::unique_ptr<BenchObserver> observer;
    std::string path;
    std::string role;  // how errors name it: "" for the plug-in, "baseline: "
    Measurement* out = nullptr;

    Subject() = default;
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;
    ~Subject() {
        // The module calls its observer until it is unloaded.
        if (session && observer) session->module().setObserver(&session->monitor());
    }
};

// Loads the module, on the context of `shared` when given, and makes its
// instance at `size`. A wrong --set or size is the user's mistake, not the
// plug-in's: `usage` tells.
bool startSubject(Subject& s, const Options& o, const Size& size, const Image& picture, bool applySettings,
                  const HostSession* shared, std::string& error, bool& usage) {
    s.session = HostSession::open(s.path, std::cerr, error, shared);
    if (!s.session) return false;
    HostSession& session = *s.session;
    if (size.width > session.maxSide() || size.height > session.maxSide()) {
        usage = true;
        error = "bad --size " + sizeText(size) + ": this GL context takes at most " +
                std::to_string(session.maxSide()) + " a side";
        return false;
    }
    if (!session.start(error)) return false;
    s.out->name = pluginName(session.module(), s.path);
    const GLubyte* version = glGetString(GL_VERSION);
    const GLubyte* renderer = glGetString(GL_RENDERER);
    s.out->glVersion = std::string(version ? reinterpret_cast<const char*>(version) : "?") + " on " +
                       (renderer ? reinterpret_cast<const char*>(renderer) : "?");
    const uint32_t inputCount = session.inputCount();
    for (uint32_t i = 0; i < inputCount; ++i) {
        s.textures.push_back(std::make_unique<InputTexture>());
        if (!s.textures.back()->upload(picture, error)) return false;
        s.inputs.push_back(s.textures.back().get());
    }

    s.instance = std::make_unique<HostInstance>(session, HostTarget::Format::RGBA8);
    if (!s.instance->create(size.width, size.height, error)) return false;
    s.instance->bind();
    if (applySettings) {
        const std::vector<ParameterInfo> parameters = queryParameters(session.module(), s.instance->handle());
        for (const std::string& assignment : o.settings) {
            const std::optional<ParameterSetting> setting = resolveSetting(parameters, assignment, error);
            if (!setting) {
                usage = true;
                return false;
            }
            if (!s.instance->setParameter(setting->index, setting->value)) {
                error = "the plug-in refused SET_PARAMETER " + setting->description;
                return false;
            }
        }
    }
    session.module().setHostInfo(s.instance->handle(), "oruhost", "1.0");
    s.observer = std::make_unique<BenchObserver>(session.monitor());
    session.module().setObserver(s.observer.get());
    return true;
}

// The plug-in and, when given, the baseline on one context at `size`: warm-up
// and timed frames, the two taking turns frame by frame (and going first by
// turns), so that both see the machine in the same state whatever else runs
// on it. With `stages` the plug-in's pass timers are read (they are only on
// when FX_PASS_TIMES was set before the module loaded).
bool measureSize(const Options& o, const Size& size, const Image& picture, const std::string& baselinePath,
                 bool stages, Measurement& plugin, Measurement& baseline, std::string& error, bool& usage) {
    usage = false;
    // The baseline borrows the plug-in's context, so it goes first.
    Subject subjects[2];
    subjects[0].path = o.pluginPath;
    subjects[0].out = &plugin;
    subjects[1].path = baselinePath;
    subjects[1].role = "baseline: ";
    subjects[1].out = &baseline;
    const size_t count = baselinePath.empty() ? 1 : 2;
    auto closeAll = [&](bool ok) {
        // An earlier failure keeps its own reason.
        for (size_t i = count; i-- > 0;) {
            Subject& s = subjects[i];
            if (!s.session || !s.instance) continue;
            s.session->module().setObserver(&s.session->monitor());
            std::string closing;
            if (!s.session->close(*s.instance, closing) && ok) {
                error = s.role + closing;
                ok = false;
            }
            s.observer.reset();
        }
        return ok;
    };
    for (size_t i = 0; i < count; ++i) {
        Subject& s = subjects[i];
        if (!startSubject(s, o, size, picture, i == 0, i == 0 ? nullptr : subjects[0].session.get(), error,
                          usage)) {
            error = s.role + error;
            return false;
        }
    }

#if ORU_BENCH_COUNTS
    // Any glewInit (a module's first instance) puts the real entry points
    // back: the counters go in after every instance is made.
    gTally.lookups.clear();
    gTally.repeatedLookups = 0;
    gTally.stages = stages;
    installCounters();
#else
    (void)stages;
#endif
    bool ok = true;
    for (long long frame = 0; ok && frame < o.warmup + o.frames; ++frame) {
        const bool timed = frame >= o.warmup;
        for (size_t turn = 0; ok && turn < count; ++turn) {
            Subject& s = subjects[frame % 2 == 0 ? turn : count - 1 - turn];
            Measurement& out = *s.out;
#if ORU_BENCH_COUNTS
            const uint64_t repeatedBefore = gTally.repeatedLookups;
#endif
            s.observer->measure(true);
            if (!s.instance->renderFrame(timingForFrame(frame, 60.0, 120.0f), s.inputs)) {
                error = s.role + "the plug-in answered PROCESS_OPENGL with failure at frame " + std::to_string(frame);
                ok = false;
            }
            s.observer->measure(false);
            const double gpu = s.observer->gpuMs();
#if ORU_BENCH_COUNTS
            out.repeatedLookups += gTally.repeatedLookups - repeatedBefore;
#endif
            if (!ok || !timed) continue;
            out.wallMs.push_back(s.observer->wallMs());
            out.cpuMs.push_back(s.observer->cpuMs());
            out.gpuMs.push_back(gpu);
#if ORU_BENCH_COUNTS
            out.calls.push_back(gTally.calls);
            out.resultWaits.push_back(gTally.resultWaits);
            if (stages) {
                out.stageMs.push_back(gTally.stageMs);
                out.stagesReported = std::max(out.stagesReported, std::min(gTally.stagesSeen, kStageCount));
            }
#endif
        }
    }
#if ORU_BENCH_COUNTS
    removeCounters();
    for (size_t i = 0; i < count; ++i) {
        if (const auto imports = glImports(subjects[i].path)) {
            subjects[i].out->imports = *imports;
            subjects[i].out->importsKnown = true;
        }
    }
#endif
    return closeAll(ok);
}

#if ORU_BENCH_COUNTS
// The stage run, in a child process: FX_PASS_TIMES is read when a module
// loads, and once on, the timers wait for the GPU after every frame. The
// child's figures come back one frame per line; its other diagnostics pass
// through to standard error, less the plug-in's own "passes ms:" reports.
// Runs before this process makes a GL context of its own: a fork does not
// take a driver's threads along.
bool measureStagesApart(const Options& o, const Size& size, const Image& picture, Measurement& out, std::string& error,
                        bool& usage) {
    usage = false;
    int results[2];
    int diagnostics[2];
    if (pipe(results) != 0) {
        error = "cannot make a pipe for the stage run";
        return false;
    }
    if (pipe(diagnostics) != 0) {
        close(results[0]);
        close(results[1]);
        error = "cannot make a pipe for the stage run";
        return false;
    }
    std::cout.flush();
    std::cerr.flush();
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {results[0], results[1], diagnostics[0], diagnostics[1]}) close(fd);
        error = "cannot start the stage run";
        return false;
    }
    if (pid == 0) {
        close(results[0]);
        close(diagnostics[0]);
        dup2(diagnostics[1], 2);
        close(diagnostics[1]);
        setenv("FX_PASS_TIMES", "1", 1);
        Measurement m;
        Measurement none;
        std::string why;
        std::string text;
        bool wrongUse = false;
        if (measureSize(o, size, picture, std::string(), true, m, none, why, wrongUse)) {
            text += "stages " + std::to_string(m.stagesReported) + "\n";
            for (size_t f = 0; f < m.stageMs.size() && f < m.wallMs.size(); ++f) {
                text += "frame " + fixedText(m.wallMs[f], 6);
                for (double ms : m.stageMs[f]) text += " " + fixedText(ms, 6);
                text += "\n";
            }
        } else {
            text += std::string(wrongUse ? "usage " : "error ") + why + "\n";
        }
        std::fflush(stderr);
        close(2);
        size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = write(results[1], text.data() + written, text.size() - written);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        close(results[1]);
        _exit(0);
    }
    close(results[1]);
    close(diagnostics[1]);
    std::string fromChild[2];
    readUntilClosed(results[0], diagnostics[0], fromChild[0], fromChild[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::istringstream diag(fromChild[1]);
    for (std::string line; std::getline(diag, line);) {
        if (line.rfind("passes ms:", 0) != 0) std::cerr << line << "\n";
    }
    std::istringstream lines(fromChild[0]);
    bool answered = false;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "error" || word == "usage") {
            usage = word == "usage";
            std::getline(words >> std::ws, error);
            return false;
        }
        if (word == "stages") {
            words >> out.stagesReported;
            answered = true;
        }
        if (word == "frame") {
            double wall = 0.0;
            words >> wall;
            std::array<double, kStageCount> frame{};
            for (double& ms : frame) words >> ms;
            out.wallMs.push_back(wall);
            out.stageMs.push_back(frame);
        }
    }
    if (!answered) {
        error = WIFSIGNALED(status) ? "the stage run was killed by signal " + std::to_string(WTERMSIG(status))
                                    : "the stage run ended without an answer";
        return false;
    }
    return true;
}
#endif

// The input: --in, else the bundled sample, looked for from the current
// folder (the repository's root) and from the plug-in's folder (build/bin).
std::string findInput(const Options& o) {
    if (!o.inputPath.empty()) return o.inputPath;
    const std::string sample = "samples/messi5.jpg";
    std::vector<std::string> candidates{sample};
    const size_t slash = o.pluginPath.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "." : o.pluginPath.substr(0, slash);
    candidates.push_back(folder + "/../../" + sample);
    candidates.push_back(folder + "/../" + sample);
    for (const std::string& c : candidates) {
        if (std::FILE* f = openFile(c, "rb")) {
            std::fclose(f);
            return c;
        }
    }
    return sample;
}

std::string findBaseline(const Options& o) {
    if (!o.baselinePath.empty()) return o.baselinePath;
    const size_t slash = o.pluginPath.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "." : o.pluginPath.substr(0, slash);
#if defined(_WIN32)
    const std::string path = folder + "/OruCopy.dll";
#else
    const std::string path = folder + "/OruCopy.so";
#endif
    if (std::FILE* f = openFile(path, "rb")) {
        std::fclose(f);
        return path;
    }
    return std::string();
}

// Right-aligned in a column.
std::string cell(const std::string& text, size_t width) {
    return text.size() >= width ? " " + text : std::string(width - text.size(), ' ') + text;
}

std::string row(const std::string& label, const std::vector<std::string>& cells, size_t labelWidth = 40,
                size_t cellWidth = 12) {
    std::string line = "  " + label;
    if (line.size() < labelWidth) line += std::string(labelWidth - line.size(), ' ');
    for (const std::string& c : cells) line += cell(c, cellWidth);
    return line + "\n";
}

#if ORU_BENCH_COUNTS
bool isStateQuery(const std::string& name) {
    return name.rfind("glGet", 0) == 0 || name.rfind("glIs", 0) == 0 || name == "glCheckFramebufferStatus";
}
bool isAllocation(const std::string& name) {
    return name.rfind("glTexImage", 0) == 0 || name.rfind("glTexStorage", 0) == 0 || name == "glBufferData" ||
           name.rfind("glRenderbufferStorage", 0) == 0 || name.rfind("glCopyTexImage", 0) == 0 ||
           name.rfind("glGen", 0) == 0 || name.rfind("glCreate", 0) == 0;
}
bool isCompile(const std::string& name) {
    return name == "glCompileShader" || name == "glLinkProgram" || name == "glShaderSource" ||
           name == "glCreateShaderProgramv";
}
bool isWait(const std::string& name) {
    return name == "glFinish" || name == "glReadPixels" || name == "glGetTexImage" || name == "glClientWaitSync" ||
           name == "glGetBufferSubData" || name == "glMapBuffer" || name == "glMapBufferRange";
}

// Per timed frame: the total of the entry points `pick` selects.
std::vector<double> perFrame(const Measurement& m, const std::function<bool(const std::string&)>& pick) {
    std::vector<double> v;
    for (const auto& frame : m.calls) {
        uint64_t sum = 0;
        for (int i = 0; i < kEntryCount; ++i)
            if (pick(kEntryNames[i])) sum += frame[static_cast<size_t>(i)];
        v.push_back(static_cast<double>(sum));
    }
    return v;
}

double most(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

std::string countText(double v) { return std::to_string(static_cast<long long>(std::llround(v))); }

// Imports the wrappers do not cover; a count that misses them would lie.
std::vector<std::string> uncounted(const Measurement& m) {
    std::vector<std::string> missing;
    for (const std::string& name : m.imports) {
        if (std::find(std::begin(kEntryNames), std::end(kEntryNames), name) == std::end(kEntryNames))
            missing.push_back(name);
    }
    return missing;
}
#endif

std::string ms(double v) { return fixedText(v, 3); }

std::string ratio(double a, double b) { return b > 0.0 ? fixedText(a / b, 2) + "x" : "-"; }

// --size as given: each a WxH or a comma-separated list of them; none means
// 1920x1080. The GL context's own limit is checked once it exists.
std::optional<std::vector<Size>> parseSizes(const std::vector<std::string>& texts, std::string& error) {
    std::vector<Size> sizes;
    for (const std::string& text : texts) {
        size_t from = 0;
        while (true) {
            const size_t comma = text.find(',', from);
            const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            if (item.empty()) {
                error = "bad --size '" + printable(text) + "': expected WxH, or WxH,WxH,... for several";
                return std::nullopt;
            }
            const std::optional<Size> size = parseSize(item, 65536, error);
            if (!size) {
                if (error.rfind("bad size", 0) == 0) error.replace(0, 8, "bad --size");
                return std::nullopt;
            }
            sizes.push_back(*size);
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    }
    if (sizes.empty()) sizes.push_back(Size{1920, 1080});
    return sizes;
}

// Median and spread of one module's wall times, as table cells.
std::vector<std::string> spreadCells(const std::vector<double>& v) {
    return {ms(median(v)), ms(quantile(v, 0.25)), ms(quantile(v, 0.75)), ms(quantile(v, 0.0)), ms(quantile(v, 1.0))};
}

#if ORU_BENCH_COUNTS
// One module's timed frames over every size, for the call counts.
Measurement pooled(const std::vector<Measurement>& runs) {
    Measurement all;
    for (const Measurement& m : runs) {
        all.name = m.name;
        all.calls.insert(all.calls.end(), m.calls.begin(), m.calls.end());
        all.resultWaits.insert(all.resultWaits.end(), m.resultWaits.begin(), m.resultWaits.end());
        all.repeatedLookups += m.repeatedLookups;
        all.imports = m.imports;
        all.importsKnown = m.importsKnown;
    }
    return all;
}
#endif

}  // namespace

int runBench(const BenchOptions& options) {
    std::string error;
    Options o;
    o.pluginPath = options.pluginPath;
    o.baselinePath = options.baselinePath;
    o.inputPath = options.inputPath;
    o.settings = options.settings;
    o.listCalls = options.listCalls;
    const std::optional<std::vector<Size>> sizes = parseSizes(options.sizes, error);
    if (!sizes) return reportError(error, kExitUsage);
    o.sizes = *sizes;
    const std::optional<long long> frames = parseInteger(options.frames);
    if (!frames || *frames < 1 || *frames > 100000)
        return reportError("bad --frames '" + printable(options.frames) + "': expected 1..100000", kExitUsage);
    o.frames = *frames;
    const std::optional<long long> warmup = parseInteger(options.warmup);
    if (!warmup || *warmup < 0 || *warmup > 100000)
        return reportError("bad --warmup '" + printable(options.warmup) + "': expected 0..100000", kExitUsage);
    o.warmup = *warmup;
    const std::string inputPath = findInput(o);
    Image picture;
    if (!loadImage(inputPath, picture, error)) return reportError(error, kExitUsage);
    const std::string baselinePath = findBaseline(o);
    if (!o.baselinePath.empty()) {
        std::FILE* f = openFile(o.baselinePath, "rb");
        if (!f) return reportError("cannot open baseline '" + printable(o.baselinePath) + "'", kExitUsage);
        std::fclose(f);
    }
    const size_t sizeCount = o.sizes.size();

    // The stage runs first, before this process makes a GL context of its own.
    std::vector<Measurement> stageRuns(sizeCount);
    bool haveStages = false;
    bool usage = false;
#if ORU_BENCH_COUNTS
    for (size_t i = 0; i < sizeCount; ++i) {
        if (!measureStagesApart(o, o.sizes[i], picture, stageRuns[i], error, usage))
            return reportError(error, usage ? kExitUsage : kExitFailure);
    }
    haveStages = true;
#endif
    // Measured without the pass timers, whatever the environment says.
#if defined(_WIN32)
    _putenv("FX_PASS_TIMES=");
#else
    unsetenv("FX_PASS_TIMES");
#endif

    std::vector<Measurement> pluginRuns(sizeCount);
    std::vector<Measurement> baselineRuns(sizeCount);
    const bool haveBaseline = !baselinePath.empty();
    for (size_t i = 0; i < sizeCount; ++i) {
        if (!measureSize(o, o.sizes[i], picture, baselinePath, false, pluginRuns[i], baselineRuns[i], error, usage))
            return reportError(error, usage ? kExitUsage : kExitFailure);
    }
    const std::string pluginName = pluginRuns[0].name;
    const std::string baselineName = haveBaseline ? baselineRuns[0].name : std::string();
    const std::string glVersion = pluginRuns[0].glVersion;
    const bool llvmpipe = glVersion.find("llvmpipe") != std::string::npos;

    std::ostringstream out;
    out << "oruhost bench\n";
    out << "  plug-in   " << printable(o.pluginPath) << " (" << pluginName << ")\n";
    out << "  baseline  " << (haveBaseline ? printable(baselinePath) + " (" + baselineName + ")" :
                                            std::string("none: no OruCopy beside the plug-in, give --baseline PATH"))
        << "\n";
    out << "  input     " << printable(inputPath) << ", " << picture.width << "x" << picture.height << "\n";
    std::vector<std::string> sizeTexts;
    for (const Size& s : o.sizes) sizeTexts.push_back(sizeText(s));
    out << "  sizes     " << join(sizeTexts, ", ") << "; " << o.warmup << " warm-up and " << o.frames
        << " timed frames each, host clock at 60 fps\n";
    out << "  GL        " << printable(glVersion) << "\n";
    out << "  wall      the frame's cost: from the start of the process call to the end of a glFinish\n"
           "            after it, the pipe emptied by a glFinish before it\n";

    constexpr size_t kLabelWidth = 40;
    constexpr size_t kCellWidth = 10;
    for (size_t i = 0; i < sizeCount; ++i) {
        const Measurement& plugin = pluginRuns[i];
        const Measurement& baseline = baselineRuns[i];
        const Measurement& stages = stageRuns[i];
        const double pluginWall = median(plugin.wallMs);

        // The headline: one line that holds the answer for this size.
        out << "\n" << sizeText(o.sizes[i]) << ": " << pluginName << " " << ms(pluginWall) << " ms a frame";
        if (haveBaseline) {
            const double baselineWall = median(baseline.wallMs);
            out << ", " << baselineName << " " << ms(baselineWall) << " ms: " << ratio(pluginWall, baselineWall)
                << " the copy\n";
        } else {
            out << "; no baseline to compare with\n";
        }
        out << row("wall ms a frame, of " + std::to_string(o.frames),
                   {"median", "q1", "q3", "min", "max"}, kLabelWidth, kCellWidth);
        out << row(pluginName, spreadCells(plugin.wallMs), kLabelWidth, kCellWidth);
        if (haveBaseline)
            out << row(baselineName + " (baseline)", spreadCells(baseline.wallMs), kLabelWidth, kCellWidth);

        out << row("secondary, medians", {"gpu ms", "cpu ms"}, kLabelWidth, kCellWidth);
        out << row(pluginName, {ms(median(plugin.gpuMs)), ms(median(plugin.cpuMs))}, kLabelWidth, kCellWidth);
        if (haveBaseline) {
            out << row(baselineName + " (baseline)", {ms(median(baseline.gpuMs)), ms(median(baseline.cpuMs))},
                       kLabelWidth, kCellWidth);
            out << row("ratio", {ratio(median(plugin.gpuMs), median(baseline.gpuMs)),
                                 ratio(median(plugin.cpuMs), median(baseline.cpuMs))},
                       kLabelWidth, kCellWidth);
        }

        out << "  stages of " << pluginName << ", gpu ms, median of " << o.frames << " frames (secondary)\n";
        if (!haveStages) {
            out << "    not measured on this platform: set FX_PASS_TIMES and read the plug-in's \"passes ms:\" lines\n";
        } else if (stages.stagesReported == 0) {
            out << "    none: the plug-in has no pass timers (FX_PASS_TIMES)\n";
        } else {
            double sum = 0.0;
            for (int k = 0; k < kStageCount; ++k) {
                std::vector<double> v;
                for (const auto& frame : stages.stageMs) v.push_back(frame[static_cast<size_t>(k)]);
                const double m = median(v);
                sum += m;
                out << row(kStageNames[k], {ms(m)}, 12);
            }
            out << row("sum", {ms(sum)}, 12);
            out << row("wall", {ms(median(stages.wallMs))}, 12);
        }
    }

    out << "\nsecondary figures, not the frame's cost\n"
           "  gpu     between GL timestamps around the process call, the pipe emptied before the first\n"
           "          and flushed before the second\n"
           "  cpu     the process call until it returns, with its GPU work still queued\n"
           "  stages  the plug-in's pass timers, in a separate run with FX_PASS_TIMES set; they wait for\n"
           "          the GPU after each frame, hence that run's own wall time beside them. A stage runs\n"
           "          from its start to the start of the next one\n";
    if (llvmpipe)
        out << "  llvmpipe rasterises queued work in batches, tile by tile, and takes a timestamp when its\n"
               "  last tile gets there: a stamp queued with work reads as the end of that work. The pass\n"
               "  timers sit inside batches, so a stage may show part of its neighbours' time, and a stage\n"
               "  that draws nothing the time of the next batch of work\n";

#if ORU_BENCH_COUNTS
    const Measurement plugin = pooled(pluginRuns);
    const Measurement baseline = pooled(baselineRuns);
    std::vector<const Measurement*> runs{&plugin};
    if (haveBaseline) runs.push_back(&baseline);
    auto columns = [&](const std::function<std::string(const Measurement&)>& f) {
        std::vector<std::string> cells;
        for (const Measurement* m : runs) cells.push_back(f(*m));
        return cells;
    };
    constexpr size_t kLabel = 52;
    constexpr size_t kCell = 14;
    out << "\nGL calls per frame in steady state" << (sizeCount > 1 ? ", over every size" : "") << "\n";
    out << row("", columns([](const Measurement& m) { return m.name; }), kLabel, kCell);
    auto every = [](const std::string&) { return true; };
    out << row("calls (median)", columns([&](const Measurement& m) { return countText(median(perFrame(m, every))); }),
               kLabel, kCell);
    out << row("state queries: glGet*, glIs*, ... (median)",
               columns([](const Measurement& m) { return countText(median(perFrame(m, isStateQuery))); }), kLabel,
               kCell);
    out << "  most in any timed frame:\n";
    struct Zero {
        const char* label;
        std::function<double(const Measurement&)> value;
    };
    auto named = [](const char* name) {
        return [name](const Measurement& m) {
            return most(perFrame(m, [name](const std::string& n) { return n == name; }));
        };
    };
    const Zero zeros[] = {
        {"glTexImage2D", named("glTexImage2D")},
        {"glCompileShader", named("glCompileShader")},
        {"glGetUniformLocation", named("glGetUniformLocation")},
        {"glFinish", named("glFinish")},
        {"glReadPixels", named("glReadPixels")},
        {"glGetQueryObject* for a result",
         [](const Measurement& m) {
             std::vector<double> v(m.resultWaits.begin(), m.resultWaits.end());
             return most(v);
         }},
        {"other allocations: glGen*, glTexStorage*, ...",
         [](const Measurement& m) {
             return most(perFrame(m, [](const std::string& n) { return isAllocation(n) && n != "glTexImage2D"; }));
         }},
        {"other compiles: glLinkProgram, ...",
         [](const Measurement& m) {
             return most(perFrame(m, [](const std::string& n) { return isCompile(n) && n != "glCompileShader"; }));
         }},
        {"other waits: glGetTexImage, glMapBuffer*, ...",
         [](const Measurement& m) {
             return most(perFrame(m, [](const std::string& n) {
                 return isWait(n) && n != "glFinish" && n != "glReadPixels";
             }));
         }},
    };
    std::vector<std::string> dirty;
    for (const Zero& z : zeros) {
        out << row(std::string("  ") + z.label, columns([&](const Measurement& m) { return countText(z.value(m)); }),
                   kLabel, kCell);
        if (z.value(plugin) > 0.0) dirty.push_back(z.label);
    }
    out << row("uniform locations looked up twice, whole run",
               columns([](const Measurement& m) { return std::to_string(m.repeatedLookups); }), kLabel, kCell);
    if (plugin.repeatedLookups > 0) dirty.push_back("uniform locations looked up twice");
    if (dirty.empty())
        out << "steady state: clean (no allocation, no compile, no repeated uniform lookup, no wait for the GPU)\n";
    else
        out << "steady state: NOT clean: " << join(dirty, ", ") << "\n";

    for (const Measurement* m : runs) {
        if (!m->importsKnown) {
            out << "counted: cannot read the GL imports of " << m->name << "\n";
            continue;
        }
        const std::vector<std::string> missing = uncounted(*m);
        if (missing.empty())
            out << "counted: all " << m->imports.size() << " GL entry points " << m->name << " imports\n";
        else
            out << "counted: NOT all GL entry points " << m->name << " imports; missing " << join(missing, ", ")
                << "\n";
    }

    if (o.listCalls) {
        out << "\ncalls per frame by entry point (median)\n";
        out << row("", columns([](const Measurement& m) { return m.name; }), kLabel, kCell);
        for (int i = 0; i < kEntryCount; ++i) {
            const std::string name = kEntryNames[i];
            auto one = [&](const Measurement& m) {
                return median(perFrame(m, [&](const std::string& n) { return n == name; }));
            };
            bool any = false;
            for (const Measurement* m : runs) any = any || one(*m) > 0.0;
            if (any) out << row(name, columns([&](const Measurement& m) { return countText(one(m)); }), kLabel, kCell);
        }
    }
#else
    out << "\nGL calls: not counted on this platform (the plug-in's GL entry points are its own)\n";
#endif
    std::cout << out.str() << std::flush;
    return 0;
}

}  // namespace oruhost
