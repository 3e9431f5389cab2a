#include "Prelude.h"

#include "DebrisShaders.h"
#include "DebrisShapes.h"

namespace fx {

namespace {

// After the version line and the `#define` lines a build put right below it.
std::string joined(const std::string& program, const std::string& prelude) {
    size_t at = program.find('\n') + 1;
    while (program.compare(at, 8, "#define ") == 0) at = program.find('\n', at) + 1;
    return program.substr(0, at) + prelude + "\n#line 2\n" + program.substr(at);
}

}  // namespace

std::string withDebrisPrelude(const std::string& program) {
    return joined(program, std::string(kDebrisShapesGLSL) + kDebrisPreludeGLSL + kDebrisRollsGLSL);
}

std::string withDebrisRolls(const std::string& program) { return joined(program, kDebrisRollsGLSL); }

}  // namespace fx
