// GL errors belong to whoever caused them. Work of ours that can fail with a
// GL error (allocating a texture, compiling a program) runs inside a
// GLErrorScope: the errors pending when it starts are the host's and are
// raised again when it ends; the ones raised in between are ours and are
// consumed, so a host's own error checks never blame the host for them.
// Never used on the per-frame path: asking GL for errors may wait for it.
#pragma once

#include <cstdint>

namespace ffglex {

class GLErrorScope {
public:
    GLErrorScope();
    ~GLErrorScope();
    GLErrorScope(const GLErrorScope&) = delete;
    GLErrorScope& operator=(const GLErrorScope&) = delete;

    // True when the work inside raised an error so far (consumed).
    bool failed();

private:
    uint32_t host_ = 0;  // bits of the host's error codes
    bool ours_ = false;
};

}  // namespace ffglex
