/*
 * Edits GLSL as plain text, with no parsing, to turn one effect source into the main, pre-pass and
 * state programs. Each text is joined in the same order: defines and declarations, the safe maths,
 * then the common library, the effect and a closing main, and just that last group passes through
 * the call rewrite. The functions keep no state between calls, so equal input gives equal text.
 */
#include "ShaderAssembly.h"

#include <cctype>

#include "FxShaders.h"

namespace fx {

namespace {

const char* const kMainDeclarations =
    "\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\nuniform sampler2D inertiaField;\nuniform float fxInertiaPre;\n";
const char* const kPreDeclarations = "#define FX_PRE 1\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n";
const char* const kStateDeclarations = "#define FX_STATE 1\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n";
const char* const kPreMain =
    "\nvoid main() { fragColor = clamp( fxPre( i_uv / maxUV ), vec4( -65000.0 ), vec4( 65000.0 ) ); }\n";
const char* const kStateMain =
    "\nvoid main() { fragColor = clamp( fxState( i_uv / maxUV ), vec4( 0.0 ), vec4( 65000.0 ) ); }\n";

// The cast matters: isalnum is undefined for a negative char, which a byte above 127 in a source
// comment can be.
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

std::string rewriteCalls(const std::string& text, const std::string& name, const std::string& replacement) {
    std::string out;
    out.reserve(text.size() + 64);
    size_t copied = 0;
    size_t pos = 0;
    while ((pos = text.find(name, pos)) != std::string::npos) {
        const bool startsWord = pos == 0 || !isWordChar(text[pos - 1]);
        size_t next = pos + name.size();
        while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) ++next;
        // The front of the name needs the word test, while the bracket settles its end: "log" does
        // not match in "log2(x)", as '2' follows it. Blanks are kept, so "pow (a, b)" becomes
        // "fxPow (a, b)".
        if (startsWord && next < text.size() && text[next] == '(') {
            out.append(text, copied, pos - copied);
            out += replacement;
            pos += name.size();
            copied = pos;
        } else {
            pos += 1;
        }
    }
    out.append(text, copied, std::string::npos);
    return out;
}

// `from` must not be empty, as the search advances by its length. It resumes behind each match in
// the original text, so a `to` that contains `from` is not replaced again.
std::string replaceAll(const std::string& text, const std::string& from, const std::string& to) {
    std::string out;
    size_t copied = 0, pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        out.append(text, copied, pos - copied);
        out += to;
        pos += from.size();
        copied = pos;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace

std::string rewriteSafeMath(const std::string& text) {
    static const char* const kRows[][2] = {
        {"smoothstep", "fxSmoothstep"}, {"normalize", "fxNormalize"}, {"sqrt", "fxSqrt"}, {"pow", "fxPow"},
        {"atan", "fxAtan"},             {"log2", "fxLog2"},           {"log", "fxLog"},
    };
    std::string out = text;
    // Each row works on the result of the row before. The new names have a capital after "fx", so
    // no later row matches inside them.
    for (const auto& row : kRows) out = rewriteCalls(out, row[0], row[1]);
    return out;
}

std::string renameMain(const std::string& source, const char* newName) {
    static const std::string kMain = "void main()";
    const size_t pos = source.find(kMain);
    // The spelling has to match to the blank: a source with "void main( )" comes back unchanged.
    if (pos == std::string::npos) return source;
    std::string out = source;
    out.replace(pos, kMain.size(), std::string("void ") + newName + "()");
    return out;
}

// Longer names change too: "i_uv2" becomes "fxUV2".
std::string replaceInputUV(const std::string& source) { return replaceAll(source, "i_uv", "fxUV"); }

// The text ends without a line break, so whatever is joined to it has to begin with one.
std::string definesLine(const AssemblyOptions& o) {
    return std::string("#define FX_GENERIC_INERTIA ") + (o.genericInertia ? "1" : "0") + "\n#define FX_MAKE_3D " +
           (o.make3D ? "1" : "0") + "\n#define FX_MOTION_REVEAL " + (o.motionReveal ? "1" : "0");
}

std::string assembleMainProgram(const std::string& effectSource, const AssemblyOptions& options,
                                const std::string& leaveOut) {
    const std::string mainSource = replaceInputUV(renameMain(effectSource, "fxMainOru"));
    const std::string leaveOutLine = leaveOut.empty() ? std::string() : "\n#define " + leaveOut + " 1";
    const char* readLine = options.inertiaRead == InertiaRead::Taps    ? "\n#define FX_INERTIA_TAPS 1"
                           : options.inertiaRead == InertiaRead::Field ? "\n#define FX_INERTIA_FIELD 1"
                                                                       : "";
    std::string finishLines;
    // finishSlopes and finishRim are on by default and add a define when switched off; the options
    // after them add one when switched on.
    if (options.make3D && !options.finishSlopes) finishLines += "\n#define FX_3D_FLAT 1";
    if (options.make3D && !options.finishRim) finishLines += "\n#define FX_3D_NORIM 1";
    if (options.make3D && options.finishShade) finishLines += "\n#define FX_3D_SHADE 1";
    if (options.slopesOnce) finishLines += "\n#define FX_SLOPES_ONCE 1";
    if (options.finishFields) finishLines += "\n#define FX_FINISH_FIELDS 1";
    if (options.sourceOnly) finishLines += "\n#define FX_SOURCE_ONLY 1";
    // kSafeMathFS stays outside the rewrite, so a built-in called there is not turned into a call
    // of its own safe variant.
    return definesLine(options) + readLine + finishLines + leaveOutLine + kMainDeclarations + kSafeMathFS +
           rewriteSafeMath(std::string(kCommonFS) + mainSource + kMainWrapperFS);
}

// The effect's main stays in under another name, which leaves the one in kPreMain as the entry
// point. The effect's i_uv is not replaced here, unlike in the main program.
std::string assemblePreProgram(const std::string& effectSource) {
    return std::string(kPreDeclarations) + kSafeMathFS +
           rewriteSafeMath(std::string(kCommonFS) + renameMain(effectSource, "fxUnusedMainOru") + kPreMain);
}

// Built like the pre-pass, but its main calls fxState and clamps at 0 from below, where the
// pre-pass lets negative values through.
std::string assembleStateProgram(const std::string& effectSource) {
    return std::string(kStateDeclarations) + kSafeMathFS +
           rewriteSafeMath(std::string(kCommonFS) + renameMain(effectSource, "fxUnusedMainOru") + kStateMain);
}

}  // namespace fx
