// A plug-in instance as the boundary sees it: GL life, frames, time, tempo and
// the host viewport. Effects build on ffglqs::Effect, not on this directly.
//
// Threads: a host may call the parameter codes (and time, tempo, host
// information, connect) from another thread while this instance renders; the
// values they store are read once per frame. GL calls come from the thread
// whose context is current.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "FFGLPluginManager.h"
#include "ffglex/GLContexts.h"
#include "runtime/FrameClock.h"

class CFFGLPlugin : public CFFGLPluginManager {
public:
    CFFGLPlugin() = default;
    // Lets go of a context still held (an instance deleted without its GL
    // clean-up), after the effect's members went: what they handed over on
    // the way out is then deleted if that context is current, else dropped
    // with it, never kept for a later context that gets its handle.
    ~CFFGLPlugin() override;
    CFFGLPlugin(const CFFGLPlugin&) = delete;
    CFFGLPlugin& operator=(const CFFGLPlugin&) = delete;

    // GL initialisation with the host's viewport; the viewport is recorded
    // only when it succeeds. The instance holds the current context until its
    // GL clean-up (see GLContexts).
    uint32_t InitGL(const ffgl::FFGLViewportStruct& viewport);
    // GL clean-up; the instance may be initialised again later.
    uint32_t DeInitGL();
    // One frame; the record has been checked by the boundary (at least one
    // input texture with a name).
    virtual uint32_t ProcessOpenGL(const ffgl::ProcessOpenGLStruct& frame) = 0;
    void Resize(const ffgl::FFGLViewportStruct& viewport) { viewport_ = viewport; }

    void SetTime(double seconds) { clock_.setHostTime(seconds); }
    void SetBeatInfo(float bpm, float barPhase) { clock_.setBeatInfo(bpm, barPhase); }
    void SetHostInfo(const char* name, const char* version);

    bool IsConnected() const { return connected_.load(); }
    void Connect() { connected_.store(true); }
    void Disconnect() { connected_.store(false); }

    const ffgl::FFGLViewportStruct& GetViewport() const { return viewport_; }
    const runtime::FrameClock& GetClock() const { return clock_; }
    std::string GetHostName() const;

protected:
    virtual uint32_t InitGLImpl() = 0;
    virtual uint32_t DeInitGLImpl() = 0;
    runtime::FrameClock& Clock() { return clock_; }

private:
    ffgl::FFGLViewportStruct viewport_{0, 0, 0, 0};
    runtime::FrameClock clock_;
    std::atomic<bool> connected_{false};
    ffglex::ContextId context_ = 0;
    // Never taken on the frame path.
    mutable std::mutex textMutex_;
    std::string hostName_;
    std::string hostVersion_;
};
