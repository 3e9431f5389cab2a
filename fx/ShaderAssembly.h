// Turns an effect's fragment source into the texts the framework compiles:
// renamed, joined with the common library, its risky built-in calls rewritten
// to safe variants, and wrapped in a generated main().
#pragma once

#include <string>

namespace fx {

// Calls of smoothstep, normalize, sqrt, pow, atan, log2 and log (in that
// order) become calls of their fx-prefixed safe variants. A call is the name
// not preceded by a letter, digit, '.' or '_', followed by optional blanks
// (spaces, tabs) and '('.
std::string rewriteSafeMath(const std::string& text);

// The first exact "void main()" becomes "void <newName>()".
std::string renameMain(const std::string& source, const char* newName);

// Every "i_uv" becomes "fxUV" (plain substring match).
std::string replaceInputUV(const std::string& source);

// How the wrapper reads the inertia displacement: as the frame decides at run
// time (the program the quickstart layer holds), or fixed to the per-pixel
// taps or to the low-passed field. A software rasteriser runs both sides of
// the run-time choice, so the pipeline draws a fixed one.
enum class InertiaRead { Either, Taps, Field };

struct AssemblyOptions {
    bool genericInertia = false;
    bool make3D = false;
    bool motionReveal = false;
    InertiaRead inertiaRead = InertiaRead::Either;
    // With make3D: false for the finish of a tile whose mask field is one
    // value wherever the slopes read (no slopes), respectively of one where
    // the rim cannot show (no rim).
    bool finishSlopes = true;
    bool finishRim = true;
    // With make3D: the finish's shadow is one value over the tile, handed
    // over by the main vertex shader.
    bool finishShade = false;
    // The finish's and the volume look's reads of the fields come from the
    // fields made for them once a frame (FinishFields).
    bool finishFields = false;
    // Every call of the library's slopes in the program is at the pixel's
    // own coordinate (no displacement, and the effect's part that reads
    // them asks there): the wrapper takes them once.
    bool slopesOnce = false;
    // The program of the tiles where the motion reveal keeps none of the
    // effect: the source picture alone.
    bool sourceOnly = false;
};

// The main program text handed to the quickstart layer (it puts its prelude
// and the parameter uniforms in front).
// `leaveOut`, when not empty, is an effect's define for a part a parameter
// has switched off: "#define <leaveOut> 1" follows the defines line.
std::string assembleMainProgram(const std::string& effectSource, const AssemblyOptions& options,
                                const std::string& leaveOut = std::string());
// The pre-pass and state program texts, for effects that enable them.
std::string assemblePreProgram(const std::string& effectSource);
std::string assembleStateProgram(const std::string& effectSource);

// The defines line of the main program.
std::string definesLine(const AssemblyOptions& options);

}  // namespace fx
