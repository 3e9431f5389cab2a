/*
 * Opens a GLFW window with an OpenGL context and wraps polling, presenting and key presses for it.
 * open() starts GLFW, settles the size, creates the window, makes its context current and loads
 * the GL entry points, in that order, and a failure on the way returns null with a reason. The
 * destructor ends GLFW as a whole, so only one PlayWindow can live at a time.
 */
#include "PlayWindow.h"

#include "HeadlessGL.h"

#include <GL/glew.h>
// GLEW's header comes first: it must define the GL types for GLFW.
#include <GLFW/glfw3.h>

#include <algorithm>

namespace oruhost {

namespace {

// Global because GLFW's error callback gets no user pointer; it holds the latest message only.
std::string gLastGlfwError;

void onGlfwError(int, const char* description) { gLastGlfwError = description ? description : "unknown"; }

std::string glfwReason() { return gLastGlfwError.empty() ? "unknown reason" : gLastGlfwError; }

}  // namespace

std::unique_ptr<PlayWindow> PlayWindow::open(const std::string& title, int width, int height, int monitor,
                                             std::string& error) {
    glfwSetErrorCallback(onGlfwError);
    if (!glfwInit()) {
        error = "cannot open a window: no display (" + glfwReason() + ")";
        return nullptr;
    }
    // Made only once GLFW has started, so each early return below ends it again through the
    // destructor.
    std::unique_ptr<PlayWindow> window(new PlayWindow());
    GLFWmonitor* fullscreen = nullptr;
    if (monitor > 0) {
        int count = 0;
        GLFWmonitor** monitors = glfwGetMonitors(&count);
        if (monitor > count) {
            error = "no monitor " + std::to_string(monitor) + ": this display has " + std::to_string(count);
            return nullptr;
        }
        fullscreen = monitors[monitor - 1];
        // Full screen takes the monitor's current mode, and the size asked for is dropped.
        const GLFWvidmode* mode = glfwGetVideoMode(fullscreen);
        width = mode->width;
        height = mode->height;
    } else if (const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor())) {
        // A picture larger than the screen opens scaled down into it.
        const double fit = std::min({1.0, 0.95 * mode->width / width, 0.9 * mode->height / height});
        // A 3840x2160 picture on a 1920x1080 screen has factors 0.475 and 0.45; the smaller one
        // gives about 1728x972. The 1.0 in the list means nothing is enlarged.
        width = std::max(1, static_cast<int>(width * fit));
        height = std::max(1, static_cast<int>(height * fit));
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    window->window_ = glfwCreateWindow(width, height, title.c_str(), fullscreen, nullptr);
    if (!window->window_) {
        error = "cannot open a window with an OpenGL 4.1 core context: " + glfwReason();
        return nullptr;
    }
    // GL entry points can only be looked up with a context current on this thread.
    glfwMakeContextCurrent(window->window_);
    if (!loadGLEntryPoints(error)) return nullptr;
    return window;
}

PlayWindow::~PlayWindow() {
    // window_ is still null when open() failed before creating it.
    if (window_) glfwDestroyWindow(window_);
    glfwTerminate();
}

bool PlayWindow::closing() const { return glfwWindowShouldClose(window_) != 0; }

void PlayWindow::poll() { glfwPollEvents(); }

void PlayWindow::present(bool vsync) {
    const int interval = vsync ? 1 : 0;
    // swapInterval_ starts at -1, so the first call sets the interval in either mode.
    if (interval != swapInterval_) {
        glfwSwapInterval(interval);
        swapInterval_ = interval;
    }
    glfwSwapBuffers(window_);
}

void PlayWindow::framebufferSize(int& width, int& height) const { glfwGetFramebufferSize(window_, &width, &height); }

bool PlayWindow::pressed(int key) {
    // Guards the array index: GLFW_KEY_UNKNOWN is -1.
    if (key < 0 || key >= static_cast<int>(sizeof(down_))) return false;
    const bool down = glfwGetKey(window_, key) == GLFW_PRESS;
    // True only when the key was up at the last call for it, so ask once a frame: a second call
    // would see it as held.
    const bool press = down && !down_[key];
    down_[key] = down;
    return press;
}

}  // namespace oruhost
