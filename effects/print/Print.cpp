/*
 * Builds an effect's controls, each with a default and a range or choice list, and then finishes
 * set-up with the shader text it was given.
 */
#include "Print.h"

#include "PrintShaders.h"

// Delegates, so the built-in shader and a substituted one get identical controls.
Print::Print() : Print(kPrintFS) {}

Print::Print(const std::string& source) {
    AddParam(ffglqs::ParamOption::Create(
        "Palette", {{"Riso", 0}, {"CMYK", 1}, {"Newsprint", 2}, {"Neon", 3}, {"Blueprint", 4}}, 0));
    AddParam(ffglqs::ParamRange::Create("Block_Size", 0.22f, {0.03f, 0.6f}));
    AddParam(ffglqs::ParamRange::Create("Cell_Size", 7.0f, {3.0f, 30.0f}));
    AddParam(ffglqs::ParamRange::Create("Shuffle", 0.6f, {0.0f, 4.0f}));
    AddParam(ffglqs::ParamBool::Create("Beat_Sync", false));
    AddParam(ffglqs::ParamRange::Create("Contrast", 0.4f, {0.0f, 1.0f}));
    AddParam(ffglqs::ParamRange::Create("Blocky_Edge", 0.7f, {0.0f, 1.0f}));
    AddParam(ffglqs::ParamRange::Create("Gutter", 0.6f, {0.0f, 1.0f}));
    AddParam(ffglqs::ParamRange::Create("Keep", 0.38f, {0.0f, 1.0f}));
    // The switch below names this parameter by string, so rename both together; the default 0 lies
    // under its 0.001 threshold.
    AddParam(ffglqs::ParamRange::Create("Volume_3D", 0.0f, {0.0f, 1.0f}));
    // The volume look gives back its input up to 0.001.
    AddMainSwitch("PRINT_FLAT", "Volume_3D", 0.001f, true);
    // Leaf Paper for "Auto" debris; the subject from the input's alpha.
    FinishSetup(source, true, 2, 0);
}

Print::~Print() = default;
