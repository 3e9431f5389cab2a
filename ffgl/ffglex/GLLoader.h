#pragma once

namespace ffglex {

// Loads the GL entry points on the current context. Until it has succeeded
// every call tries again (with no context current it cannot); after that it
// answers true without touching GLEW. Safe to call from several threads.
bool initGLLoader();

}  // namespace ffglex
