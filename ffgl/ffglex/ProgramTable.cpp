#include "ProgramTable.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>

#include "FFGLShader.h"
#include "GLContexts.h"
#include "GLErrors.h"

namespace ffglex {

namespace {

struct Entry {
    ContextId context;
    std::string vertex, geometry, fragment;
    GLuint program;
    int refs;
    uint64_t id;
    std::shared_ptr<UniformValues> uniforms;
    // Started on the driver's threads: its stages stay until the link is
    // checked, for their logs.
    bool linking = false;
    GLuint stages[3] = {0, 0, 0};
};

// GL_COMPLETION_STATUS_KHR (and _ARB), which older GLEW headers lack.
constexpr GLenum kCompletionStatus = 0x91B1;
constexpr GLenum kStageKinds[3] = {GL_VERTEX_SHADER, GL_GEOMETRY_SHADER, GL_FRAGMENT_SHADER};
const char* const kStageErrors[3] = {"Vertex Shader error: ", "Geometry Shader error: ", "Fragment Shader error: "};

thread_local int gStartedScopes = 0;

std::atomic<bool>& parallelAllowed() {
    static std::atomic<bool> allowed{[] {
        const char* v = std::getenv("ORU_PARALLEL_COMPILE");
        return !(v && std::strcmp(v, "0") == 0);
    }()};
    return allowed;
}

std::mutex& tableMutex() {
    static std::mutex m;
    return m;
}
std::list<Entry>& table() {
    static std::list<Entry> t;
    return t;
}
uint64_t gLastEntry = 0;  // guarded by the table's mutex

// GL has just handed out `program` on `context`: any entry still naming it
// lost its program behind the table's back (the host deleted it, or its
// context went). It is forgotten, so its holders' releases find nothing.
void disown(std::list<Entry>& t, ContextId context, GLuint program) {
    for (auto it = t.begin(); it != t.end();) {
        if (it->context == context && it->program == program)
            it = t.erase(it);
        else
            ++it;
    }
}

std::string infoLog(GLuint object, bool isProgram) {
    GLint len = 0;
    if (isProgram)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &len);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &len);
    if (len <= 1) return std::string();
    std::string log(static_cast<size_t>(len), '\0');
    GLsizei written = 0;
    if (isProgram)
        glGetProgramInfoLog(object, len, &written, &log[0]);
    else
        glGetShaderInfoLog(object, len, &written, &log[0]);
    log.resize(static_cast<size_t>(written));
    return log;
}

GLuint compileStage(GLenum stage, const std::string& text, const char* errorPrefix) {
    const GLuint shader = glCreateShader(stage);
    if (!shader) return 0;
    const char* src = text.c_str();
    const GLint length = static_cast<GLint>(text.size());
    glShaderSource(shader, 1, &src, &length);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        logShaderError(errorPrefix, infoLog(shader, false));
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// A last line naming the program, so no two programs hand the driver the
// same stage text: Mesa's zink (22.3) never frees a program one of whose
// stages another live program shares, and the field passes and the main
// versions all share one vertex stage. At the end, where it moves no line
// number of a compile error.
std::string programTag(const ProgramSources& s) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (const std::string* text : {&s.vertex, &s.geometry, &s.fragment}) {
        for (const char c : *text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        h = (h ^ 0xffu) * 1099511628211ull;
    }
    static const char digits[] = "0123456789abcdef";
    std::string tag = "\n// program ";
    for (int shift = 60; shift >= 0; shift -= 4) tag += digits[(h >> shift) & 0xfu];
    return tag + "\n";
}

GLuint compileProgram(const ProgramSources& s) {
    const std::string tag = programTag(s);
    const GLuint vs = compileStage(GL_VERTEX_SHADER, s.vertex + tag, "Vertex Shader error: ");
    if (!vs) return 0;
    GLuint gs = 0;
    if (!s.geometry.empty()) {
        gs = compileStage(GL_GEOMETRY_SHADER, s.geometry + tag, "Geometry Shader error: ");
        if (!gs) {
            glDeleteShader(vs);
            return 0;
        }
    }
    const GLuint fs = compileStage(GL_FRAGMENT_SHADER, s.fragment + tag, "Fragment Shader error: ");
    if (!fs) {
        glDeleteShader(vs);
        if (gs) glDeleteShader(gs);
        return 0;
    }
    GLuint program = glCreateProgram();
    if (program) {
        glAttachShader(program, vs);
        if (gs) glAttachShader(program, gs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        GLint ok = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            logShaderError("Fragment Shader error: ", infoLog(program, true));
            glDeleteProgram(program);
            program = 0;
        } else {
            glDetachShader(program, vs);
            if (gs) glDetachShader(program, gs);
            glDetachShader(program, fs);
        }
    }
    glDeleteShader(vs);
    if (gs) glDeleteShader(gs);
    glDeleteShader(fs);
    return program;
}

// Compile and link started, nothing asked back: the driver may do both on
// its own threads while the caller goes on. 0 when GL hands out no object.
GLuint startProgram(const ProgramSources& s, GLuint stages[3]) {
    const std::string tag = programTag(s);
    const std::string* texts[3] = {&s.vertex, &s.geometry, &s.fragment};
    auto dropAll = [&] {
        for (int i = 0; i < 3; ++i) {
            if (stages[i]) glDeleteShader(stages[i]);
            stages[i] = 0;
        }
    };
    for (int i = 0; i < 3; ++i) {
        stages[i] = 0;
        if (texts[i]->empty() && kStageKinds[i] == GL_GEOMETRY_SHADER) continue;
        stages[i] = glCreateShader(kStageKinds[i]);
        if (!stages[i]) {
            dropAll();
            return 0;
        }
        const std::string text = *texts[i] + tag;
        const char* src = text.c_str();
        const GLint length = static_cast<GLint>(text.size());
        glShaderSource(stages[i], 1, &src, &length);
        glCompileShader(stages[i]);
    }
    const GLuint program = glCreateProgram();
    if (!program) {
        dropAll();
        return 0;
    }
    for (const GLuint* stage = stages; stage != stages + 3; ++stage)
        if (*stage) glAttachShader(program, *stage);
    glLinkProgram(program);
    return program;
}

// Waits for a started program and checks it; the stages go either way. A
// failure is logged as a waited compile logs it (the first stage that did not
// compile, else the link) and deletes the program.
bool checkStarted(GLuint program, GLuint stages[3]) {
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        bool logged = false;
        for (int i = 0; i < 3 && !logged; ++i) {
            if (!stages[i]) continue;
            GLint compiled = GL_FALSE;
            glGetShaderiv(stages[i], GL_COMPILE_STATUS, &compiled);
            if (compiled == GL_TRUE) continue;
            logShaderError(kStageErrors[i], infoLog(stages[i], false));
            logged = true;
        }
        if (!logged) logShaderError("Fragment Shader error: ", infoLog(program, true));
    }
    for (int i = 0; i < 3; ++i) {
        if (!stages[i]) continue;
        if (ok == GL_TRUE) glDetachShader(program, stages[i]);
        glDeleteShader(stages[i]);
        stages[i] = 0;
    }
    if (ok != GL_TRUE) glDeleteProgram(program);
    return ok == GL_TRUE;
}

}  // namespace

bool contextCompilesInParallel() {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const GLubyte* name = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
        if (!name) continue;
        const char* text = reinterpret_cast<const char*>(name);
        if (std::strcmp(text, "GL_KHR_parallel_shader_compile") == 0 ||
            std::strcmp(text, "GL_ARB_parallel_shader_compile") == 0)
            return true;
    }
    return false;
}

StartedCompiles::StartedCompiles() { ++gStartedScopes; }
StartedCompiles::~StartedCompiles() { --gStartedScopes; }

void allowParallelCompiles(bool allowed) { parallelAllowed() = allowed; }
bool parallelCompilesAllowed() { return parallelAllowed(); }

bool UniformValues::change(GLint location, int kind, const uint32_t* bits, int count) {
    constexpr GLint kMostRecorded = 4096;
    if (location < 0 || location >= kMostRecorded || count < 1 || count > 4) return true;
    const size_t at = static_cast<size_t>(location);
    if (at >= slots_.size()) slots_.resize(at + 1);
    Slot& slot = slots_[at];
    bool same = slot.kind == kind && slot.count == count;
    for (int i = 0; i < count && same; ++i) same = slot.bits[i] == bits[i];
    if (same) return false;
    slot.kind = kind;
    slot.count = count;
    for (int i = 0; i < count; ++i) slot.bits[i] = bits[i];
    return true;
}

ProgramShare acquireProgram(const ProgramSources& sources) {
    const ContextId context = currentContext();
    std::lock_guard<std::mutex> lock(tableMutex());
    auto& t = table();
    for (auto it = t.begin(); it != t.end(); ++it) {
        if (it->context != context || it->vertex != sources.vertex || it->geometry != sources.geometry ||
            it->fragment != sources.fragment)
            continue;
        if (it->program != 0 && glIsProgram(it->program) == GL_TRUE) {
            ++it->refs;
            return {it->program, it->id, it->uniforms, it->linking};
        }
        // The host deleted it: forget the stale entry and compile afresh.
        // Its holders' releases find nothing.
        t.erase(it);
        break;
    }
    GLuint program = 0;
    GLuint stages[3] = {0, 0, 0};
    const bool started = gStartedScopes > 0 && parallelAllowed() && contextCompilesInParallel();
    {
        // Compile and link failures are in the log; GL errors are not.
        GLErrorScope errors;
        program = started ? startProgram(sources, stages) : compileProgram(sources);
    }
    if (!program) return {};
    disown(t, context, program);
    t.push_back(Entry{context, sources.vertex, sources.geometry, sources.fragment, program, 1, ++gLastEntry,
                      std::make_shared<UniformValues>()});
    Entry& e = t.back();
    e.linking = started;
    for (int i = 0; i < 3; ++i) e.stages[i] = stages[i];
    return {program, e.id, e.uniforms, started};
}

bool finishProgram(ProgramShare& share) {
    if (!share.pending) return share.program != 0;
    share.pending = false;
    std::lock_guard<std::mutex> lock(tableMutex());
    auto& t = table();
    auto it = t.begin();
    while (it != t.end() && it->id != share.entry) ++it;
    // Forgotten while pending: its program went (it failed for another
    // holder, or the host deleted it).
    if (it == t.end()) {
        share.program = 0;
        return false;
    }
    if (it->linking) {
        GLErrorScope errors;
        it->linking = false;
        if (!checkStarted(it->program, it->stages)) it->program = 0;
    }
    share.program = it->program;
    return share.program != 0;
}

bool programDone(const ProgramShare& share) {
    if (!share.pending || !share.program) return true;
    {
        std::lock_guard<std::mutex> lock(tableMutex());
        for (const Entry& e : table())
            if (e.id == share.entry) {
                if (!e.linking) return true;
                break;
            }
    }
    GLint done = GL_FALSE;
    GLErrorScope errors;
    glGetProgramiv(share.program, kCompletionStatus, &done);
    return done == GL_TRUE;
}

void releaseProgram(const ProgramShare& share) {
    // A share whose started link failed holds no program but still counts.
    if (!share.entry) return;
    ContextId context = 0;
    GLuint program = 0;
    std::array<GLuint, 3> stages{};
    {
        std::lock_guard<std::mutex> lock(tableMutex());
        auto& t = table();
        auto it = t.begin();
        while (it != t.end() && it->id != share.entry) ++it;
        if (it == t.end() || --it->refs > 0) return;
        context = it->context;
        program = it->program;
        for (int i = 0; i < 3; ++i) stages[i] = it->linking ? it->stages[i] : 0;
        t.erase(it);
    }
    if (!program) return;  // its link failed and it is gone
    // Outside the lock: the deletion may run another context's orphans.
    deleteOnContext(context, [program, stages] {
        for (const GLuint stage : stages)
            if (stage) glDeleteShader(stage);
        glDeleteProgram(program);
    });
}

std::size_t programTableSize() {
    std::lock_guard<std::mutex> lock(tableMutex());
    return table().size();
}

}  // namespace ffglex
