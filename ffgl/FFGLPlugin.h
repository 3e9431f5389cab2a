// A plug-in instance as the boundary sees it: GL life, frames, time, tempo and
// the host viewport. Effects build on ffglqs::Effect, not on this directly.
#pragma once

#include <cstdint>

#include "FFGLPluginManager.h"
#include "runtime/FrameClock.h"

class CFFGLPlugin : public CFFGLPluginManager {
public:
    CFFGLPlugin() = default;
    ~CFFGLPlugin() override = default;
    CFFGLPlugin(const CFFGLPlugin&) = delete;
    CFFGLPlugin& operator=(const CFFGLPlugin&) = delete;

    // GL initialisation with the host's viewport; the viewport is recorded
    // only when it succeeds.
    uint32_t InitGL(const ffgl::FFGLViewportStruct& viewport);
    virtual uint32_t DeInitGL() = 0;
    // One frame; the record has been checked by the boundary (at least one
    // input texture with a name).
    virtual uint32_t ProcessOpenGL(const ffgl::ProcessOpenGLStruct& frame) = 0;
    void Resize(const ffgl::FFGLViewportStruct& viewport) { viewport_ = viewport; }

    void SetTime(double seconds) { clock_.setHostTime(seconds); }
    void SetBeatInfo(float bpm, float barPhase) { clock_.setBeatInfo(bpm, barPhase); }
    void SetHostInfo(const char* name, const char* version);

    bool IsConnected() const { return connected_; }
    void Connect() { connected_ = true; }
    void Disconnect() { connected_ = false; }

    // A short text of a parameter's value; the pointer stays valid until the
    // next ask for the same parameter. Null for an index out of range.
    const char* GetParameterDisplay(uint32_t index);

    const ffgl::FFGLViewportStruct& GetViewport() const { return viewport_; }
    const runtime::FrameClock& GetClock() const { return clock_; }
    const std::string& GetHostName() const { return hostName_; }

protected:
    virtual uint32_t InitGLImpl() = 0;
    runtime::FrameClock& Clock() { return clock_; }

private:
    ffgl::FFGLViewportStruct viewport_{0, 0, 0, 0};
    runtime::FrameClock clock_;
    bool connected_ = false;
    std::vector<std::string> displayTexts_;
    std::string hostName_;
    std::string hostVersion_;
};
