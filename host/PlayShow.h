// The plug-in's output into play's window, as a host shows the layer over
// black: premultiplied output is blitted as it is; straight output (a source
// declaring API 2.2 or older) is drawn multiplied by its alpha first.
#pragma once

#include "ColourRule.h"
#include "HostImage.h"

#include <GL/glew.h>

#include <string>

namespace oruhost {

class PlayShow {
public:
    explicit PlayShow(OutputColour colour) : colour_(colour) {}
    ~PlayShow();
    PlayShow(const PlayShow&) = delete;
    PlayShow& operator=(const PlayShow&) = delete;

    // Compiles what straight output needs; nothing for premultiplied output.
    bool create(std::string& error);
    // Into the window's framebuffer (bound for drawing) at x, y, width x
    // height; leaves the GL state as it found it, bindings at their defaults.
    void draw(const HostTarget& target, int x, int y, int width, int height);

private:
    OutputColour colour_;
    GLuint program_ = 0;
    GLuint vao_ = 0;
    GLuint sampler_ = 0;
};

}  // namespace oruhost
