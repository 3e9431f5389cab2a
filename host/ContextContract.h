// The GL context contract between a host and a plug-in: the context comes in
// in its default state (plus the host's framebuffer and viewport) and must go
// back in that state from every call. ContextContract checks it; CallMonitor
// checks it around every call into a plug-in and blames the call that broke it.
#pragma once

#include "PluginModule.h"

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace oruhost {

// One broken rule. The name is stable (tests and scripts match on it);
// the detail says what was found.
struct Violation {
    std::string name;
    std::string detail;
};

// What the host has bound for the call: the rest of the contract is fixed.
struct HostBinding {
    GLuint framebuffer = 0;
    std::array<GLint, 4> viewport{0, 0, 0, 0};
};

// Pixel store values as the host left them before a call.
struct PixelStore {
    std::vector<GLint> values;
};

std::string glErrorName(GLenum error);

// Empties the GL error queue and returns what it held (bounded, so a lost
// context cannot hang the host).
std::vector<GLenum> drainGLErrors();

class ContextContract {
public:
    // Reads the context's limits; a context must be current.
    ContextContract();

    PixelStore capturePixelStore() const;

    // Every rule, in a fixed order. Leaves the context as it found it.
    std::vector<Violation> check(const HostBinding& host, const PixelStore& before) const;

    // Puts the context back into the contract state, so the next call is
    // judged on its own and the host can draw.
    void restore(const HostBinding& host, const PixelStore& before) const;

    GLint textureUnits() const { return textureUnits_; }

private:
    GLint textureUnits_ = 0;
    GLint drawBuffers_ = 0;
};

struct CallIssue {
    std::string call;  // "PROCESS_OPENGL", or "before PROCESS_OPENGL" for the host's own fault
    bool byHost = false;
    Violation violation;
};

class CallMonitor : public CallObserver {
public:
    // log gets one line per new (call, violation) pair; null keeps quiet.
    CallMonitor(const ContextContract& contract, std::ostream* log);

    void setHostBinding(const HostBinding& binding) { host_ = binding; }
    const HostBinding& hostBinding() const { return host_; }

    void beforeCall(uint32_t functionCode) override;
    void afterCall(uint32_t functionCode) override;

    // The same checks around any piece of code (the project's GL tests use it
    // around their own entry points). Returns what that code broke.
    std::vector<Violation> around(const std::string& label, const std::function<void()>& code);

    const std::vector<CallIssue>& issues() const { return issues_; }
    bool clean() const { return issues_.empty(); }
    size_t callsChecked() const { return calls_; }
    // Lines "CALL: name (seen N times)" for pairs seen more than once.
    void printRepeats(std::ostream& out) const;

private:
    void enter(const std::string& label);
    std::vector<Violation> leave(const std::string& label);
    void record(const std::string& call, bool byHost, const Violation& v);

    const ContextContract& contract_;
    std::ostream* log_;
    HostBinding host_;
    PixelStore before_;
    std::vector<CallIssue> issues_;
    std::map<std::string, size_t> seen_;
    size_t calls_ = 0;
};

}  // namespace oruhost
