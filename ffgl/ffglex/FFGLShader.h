// A linked program from vertex, optional geometry and fragment text.
// Identical texts on one GL context share one program (see ProgramTable).
#pragma once

#include <string>
#include <unordered_map>

#include "GL.h"
#include "ProgramTable.h"

namespace ffglex {

class FFGLShader {
public:
    FFGLShader() = default;
    ~FFGLShader() = default;  // the program is released in the GL clean-up
    FFGLShader(const FFGLShader&) = delete;
    FFGLShader& operator=(const FFGLShader&) = delete;

    // Compiles and links on the current context. A failure prints the log
    // (see logShaderError) and returns false. Compiling again releases first.
    bool Compile(const std::string& vertexText, const std::string& fragmentText);
    bool Compile(const std::string& vertexText, const std::string& geometryText, const std::string& fragmentText);
    bool IsReady() const { return share_.program != 0; }
    GLuint GetGLID() const { return share_.program; }
    void FreeGLResources();

    // Uniform locations are looked up once per name and kept; unknown names
    // (absent or optimised away) are ignored.
    GLint GetUniformLocation(const char* name);
    void Set(const char* name, int value);
    void Set(const char* name, float value);
    void Set(const char* name, float x, float y);
    void Set(const char* name, float x, float y, float z);
    void Set(const char* name, float x, float y, float z, float w);

private:
    ProgramShare share_;
    std::unordered_map<std::string, GLint> locations_;
};

// "Vertex Shader error: " and friends, with the GL log, to the debugger
// output and the standard output.
void logShaderError(const char* prefix, const std::string& log);

}  // namespace ffglex
