// One hidden OpenGL 4.1 core context, made current on the calling thread, with
// GLEW loaded: what a host's render thread has. Linux uses EGL surfaceless
// (no display server, so it runs on Mesa llvmpipe in CI); Windows uses a
// hidden window. Also the one headless context of each GL test binary.
#pragma once

#include <memory>
#include <string>

namespace oruhost {

// Loads the GL entry points through GLEW for the context current now (also
// a window's). False with the reason.
bool loadGLEntryPoints(std::string& error);

class HeadlessGL {
public:
    // Null on failure, with the reason in error.
    static std::unique_ptr<HeadlessGL> create(std::string& error);
    ~HeadlessGL();
    HeadlessGL(const HeadlessGL&) = delete;
    HeadlessGL& operator=(const HeadlessGL&) = delete;

    // "4.1 (Core Profile) Mesa 22.3.6" and the like, for diagnostics.
    std::string versionText() const;

private:
    struct Impl;
    explicit HeadlessGL(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace oruhost
