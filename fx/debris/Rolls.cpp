/*
 * Splices the rolls in below a program's first line, because GLSL needs the version directive
 * first.
 */
#include "Rolls.h"

#include "DebrisShaders.h"

namespace fx {

std::string withDebrisRolls(const std::string& program) {
    const size_t afterVersion = program.find('\n') + 1;
    return program.substr(0, afterVersion) + kDebrisRollsGLSL + "\n#line 2\n" + program.substr(afterVersion);
}

}  // namespace fx
