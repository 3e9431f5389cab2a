#pragma once

namespace ffglex {

// Loads the GL entry points on the current context, once per process. A
// failure is remembered: every later call answers false without retrying.
bool initGLLoader();

}  // namespace ffglex
