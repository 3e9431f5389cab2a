/*
 * Checks how an effect's shader source becomes its main, pre and state programs, purely as text:
 * strings go in and strings are compared, with nothing compiled. The first tests pin the building
 * blocks: the swap of math calls for fx-prefixed ones, the renaming of main and the defines line.
 * Later tests build their expected programs with some of those same functions, so they pin the
 * order of the pieces and rely on the earlier tests for the blocks.
 */
#include <gtest/gtest.h>

#include "FxShaders.h"
#include "fx/ShaderAssembly.h"

namespace {

struct RewriteCase {
    const char* name;
    const char* in;
    const char* out;
};

TEST(SafeMathRewrite, Table) {
    // A name is swapped only if no letter, underscore or dot runs into it and a parenthesis
    // follows, directly or after a blank or tab, which is kept. A line break in between stops the
    // match. Comments are not parsed, so calls inside them change too.
    const RewriteCase cases[] = {
        {"plain call", "x = pow(a, b);", "x = fxPow(a, b);"},
        {"blank before the parenthesis", "x = pow (a, b);", "x = fxPow (a, b);"},
        {"tab before the parenthesis", "x = normalize\t(v);", "x = fxNormalize\t(v);"},
        {"line break before the parenthesis", "x = pow\n(a, b);", "x = pow\n(a, b);"},
        {"inversesqrt is another function", "inversesqrt(x) + sqrt(y)", "inversesqrt(x) + fxSqrt(y)"},
        {"log2 is not touched by log", "log2(x) + log(y)", "fxLog2(x) + fxLog(y)"},
        {"longer names are not calls", "mypow(a) + my_pow(b) + v.pow(c) + pow2(d)", "mypow(a) + my_pow(b) + v.pow(c) + pow2(d)"},
        {"call at the very start", "sqrt(x)", "fxSqrt(x)"},
        {"name ends the text", "float pow", "float pow"},
        {"name without a call", "// pow of two", "// pow of two"},
        {"every row", "smoothstep(a,b,x) normalize(v) sqrt(x) pow(a,b) atan(y,x) log2(x) log(x)",
         "fxSmoothstep(a,b,x) fxNormalize(v) fxSqrt(x) fxPow(a,b) fxAtan(y,x) fxLog2(x) fxLog(x)"},
        {"nested calls", "sqrt(pow(x, 2.0))", "fxSqrt(fxPow(x, 2.0))"},
        {"already safe names stay", "fxSqrt(x)", "fxSqrt(x)"},
        {"comments that look like calls are rewritten", "// sqrt(x)", "// fxSqrt(x)"},
    };
    for (const RewriteCase& c : cases) EXPECT_EQ(fx::rewriteSafeMath(c.in), c.out) << c.name;
}

TEST(Renaming, OnlyTheFirstExactMain) {
    const std::string src = "void main() { a(); }\nvoid main() { b(); }\n";
    // The match is on the exact spelling, so extra blanks, as in the next two checks, leave the
    // text unchanged.
    EXPECT_EQ(fx::renameMain(src, "fxMainOru"), "void fxMainOru() { a(); }\nvoid main() { b(); }\n");
    EXPECT_EQ(fx::renameMain("void main( ) {}", "fxMainOru"), "void main( ) {}");
    EXPECT_EQ(fx::renameMain("void  main() {}", "fxMainOru"), "void  main() {}");
}

TEST(Renaming, InputCoordinateEverywhereInTheMainProgramOnly) {
    // The name pi_uv contains i_uv, which shows that the swap is plain text replacement: it
    // becomes pfxUV at both its declaration and its use, so the two still agree.
    const std::string src = "void main() { vec2 pi_uv = i_uv; fragColor = vec4(pi_uv, 0.0, 1.0); }\n";
    const std::string mainText = fx::assembleMainProgram(src, {});
    EXPECT_NE(mainText.find("vec2 pfxUV = fxUV;"), std::string::npos);
    EXPECT_EQ(mainText.find("pi_uv"), std::string::npos);
    // Here only main is renamed; the body keeps i_uv.
    for (const std::string& text : {fx::assemblePreProgram(src), fx::assembleStateProgram(src)}) {
        EXPECT_NE(text.find("void fxUnusedMainOru() { vec2 pi_uv = i_uv;"), std::string::npos);
        EXPECT_EQ(text.find("pfxUV"), std::string::npos);
    }
}

TEST(Assembly, DefinesLine) {
    EXPECT_EQ(fx::definesLine({true, true, true}),
              "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 1");
    // A flag that is off is still defined, as 0. The line has no newline at its end, so whatever
    // follows must start with one.
    EXPECT_EQ(fx::definesLine({false, true, false}),
              "#define FX_GENERIC_INERTIA 0\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 0");
}

TEST(Assembly, MainProgramPiecesInOrder) {
    const std::string src = "void main() { fragColor = vec4(sqrt(i_uv.x)); }\n";
    const fx::AssemblyOptions options{true, false, true};
    const std::string text = fx::assembleMainProgram(src, options);
    // The safe math block stays outside the rewrite, while the common code, the effect and the
    // wrapper go through it together.
    const std::string expected = fx::definesLine(options) +
                                 "\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n"
                                 "uniform sampler2D inertiaField;\nuniform float fxInertiaPre;\n" +
                                 std::string(kSafeMathFS) +
                                 fx::rewriteSafeMath(std::string(kCommonFS) +
                                                     "void fxMainOru() { fragColor = vec4(sqrt(fxUV.x)); }\n" +
                                                     kMainWrapperFS);
    EXPECT_EQ(text, expected);
    // The effect's call became the safe one; the block itself is left as written.
    EXPECT_NE(text.find("vec4(fxSqrt(fxUV.x))"), std::string::npos);
}

// An effect's switched-off part: its define right after the defines line,
// the rest of the text as without it.
TEST(Assembly, LeftOutPartDefinedAfterTheDefinesLine) {
    const std::string src = "void main() {\n#ifndef FLAT\nfragColor = vec4(1.0);\n#endif\n}\n";
    const fx::AssemblyOptions options{true, true, false};
    const std::string whole = fx::assembleMainProgram(src, options);
    const std::string lean = fx::assembleMainProgram(src, options, "FLAT");
    const std::string head = fx::definesLine(options);
    // The rest of the whole text begins with its own newline, so the inserted define needs only a
    // leading one.
    EXPECT_EQ(lean, head + "\n#define FLAT 1" + whole.substr(head.size()));
    // The source itself contains FLAT in its #ifndef, so the search includes the 1 to find only a
    // define.
    EXPECT_EQ(whole.find("FLAT 1"), std::string::npos);
}

TEST(Assembly, PreAndStateProgramsInOrder) {
    const std::string src = "vec4 fxPre(vec2 uv) { return vec4(pow(uv.x, 2.0)); }\nvoid main() {}\n";
    const std::string pre = fx::assemblePreProgram(src);
    // The effect's main is renamed so that the appended one is the only entry point.
    EXPECT_EQ(pre, "#define FX_PRE 1\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n" +
                       std::string(kSafeMathFS) +
                       fx::rewriteSafeMath(std::string(kCommonFS) +
                                           "vec4 fxPre(vec2 uv) { return vec4(pow(uv.x, 2.0)); }\nvoid "
                                           "fxUnusedMainOru() {}\n" +
                                           "\nvoid main() { fragColor = clamp( fxPre( i_uv / maxUV ), vec4( "
                                           "-65000.0 ), vec4( 65000.0 ) ); }\n"));
    const std::string state = fx::assembleStateProgram(src);
    EXPECT_EQ(state.rfind("#define FX_STATE 1\n", 0), 0u);
    // The state's lower bound is 0, so negative values are cut, whereas the pre pass keeps them
    // down to -65000.
    EXPECT_NE(state.find("fragColor = clamp( fxState( i_uv / maxUV ), vec4( 0.0 ), vec4( 65000.0 ) );"),
              std::string::npos);
    EXPECT_EQ(state.find("FX_GENERIC_INERTIA"), std::string::npos);
    EXPECT_EQ(state.find("inertiaField"), std::string::npos);
}

}  // namespace
