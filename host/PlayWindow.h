// The window of oruhost play: GLFW with an OpenGL 4.1 core context, current
// on the calling thread with the GL entry points loaded. Linux only.
#pragma once

#include <memory>
#include <string>

struct GLFWwindow;

namespace oruhost {

class PlayWindow {
public:
    // Null with one line when there is no display or no GL 4.1 context.
    // monitor > 0 opens full screen on that monitor (1 is the first).
    static std::unique_ptr<PlayWindow> open(const std::string& title, int width, int height, int monitor,
                                            std::string& error);
    ~PlayWindow();
    PlayWindow(const PlayWindow&) = delete;
    PlayWindow& operator=(const PlayWindow&) = delete;

    GLFWwindow* handle() const { return window_; }
    bool closing() const;
    void poll();
    // Waits for the display's refresh when `vsync`.
    void present(bool vsync);
    void framebufferSize(int& width, int& height) const;
    // True once for each press of `key` (a GLFW key code).
    bool pressed(int key);

private:
    PlayWindow() = default;
    GLFWwindow* window_ = nullptr;
    int swapInterval_ = -1;
    bool down_[512] = {};
};

}  // namespace oruhost
