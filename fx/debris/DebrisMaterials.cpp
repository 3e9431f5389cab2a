/*
 * Holds the fixed material table, turns a "Material" value into a row number, and sends a row to
 * the shaders as uniforms. The option list and debrisMaterialRecord must keep the same numbering,
 * with the table rows starting at kFirstMaterialOption. Rows are filled by position, so their
 * columns must follow the field order of DebrisMaterial. The two send functions split the record
 * between simulation and rendering, and only mLife is in both; a new field needs a line in at
 * least one of them to reach a shader.
 */
#include "DebrisMaterials.h"

#include <algorithm>
#include <cmath>

#include "ffgl/ffglex/FFGLShader.h"
#include "ffgl/ffglqs/Params.h"

namespace fx {

// clang-format off
const DebrisMaterialRow kDebrisMaterials[kDebrisMaterialCount] = {
    //                 mG    mTau  mInh mPop  mSpin mFlutA mFlutW mStr  mExp mTwk mAdd mLife mSzMin mSzMax mSpawn mDrip mQuant mTurb mShape         mSizeBy mRest mFric mCollide
    {"Fragment",   {0.03f, 0.30f, 2.0f, 0.13f, 3.5f, 0.00f, 0.0f, 0.00f, 0.0f, 0.0f, 0.0f, 1.8f, 0.012f, 0.034f, 1.0f, 0.0f, 0.0f, 0.00f, kShapeFragment, 0.3f, 0.25f, 0.40f, 1.0f}},
    {"Solid",      {4.90f, 2.50f, 1.2f, 0.35f, 6.0f, 0.00f, 0.0f, 0.00f, 0.0f, 0.0f, 0.0f, 2.2f, 0.012f, 0.030f, 1.0f, 0.0f, 0.0f, 0.00f, kShapePolygon,  1.0f, 0.45f, 0.30f, 1.0f}},
    {"Leaf Paper", {4.90f, 0.09f, 1.4f, 0.20f, 1.5f, 0.28f, 5.0f, 0.00f, 0.0f, 0.0f, 0.0f, 3.0f, 0.016f, 0.032f, 1.0f, 0.0f, 0.0f, 0.00f, kShapeLeaf,     0.5f, 0.10f, 0.60f, 1.0f}},
    {"Water",      {4.90f, 1.50f, 1.3f, 0.45f, 0.0f, 0.00f, 0.0f, 0.12f, 0.0f, 0.0f, 0.0f, 1.4f, 0.004f, 0.012f, 2.2f, 1.0f, 0.0f, 0.00f, kShapeDrop,     -1.0f, 0.05f, 0.25f, 1.0f}},
    {"Viscous",    {4.90f, 0.90f, 0.9f, 0.15f, 0.0f, 0.00f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f, 1.6f, 0.008f, 0.022f, 1.0f, 1.0f, 0.0f, 0.00f, kShapeDrop,     -0.5f, 0.00f, 0.90f, 1.0f}},
    {"Gas Fire",   {-0.9f, 0.45f, 0.8f, 0.10f, 0.8f, 0.00f, 0.0f, 0.00f, 2.2f, 0.0f, 0.5f, 2.0f, 0.020f, 0.045f, 1.2f, 0.0f, 0.0f, 0.25f, kShapePuff,     1.0f, 0.00f, 0.05f, 1.0f}},
    {"Light",      {0.00f, 0.35f, 0.7f, 0.08f, 0.0f, 0.00f, 0.0f, 0.00f, 0.0f, 1.0f, 1.0f, 1.0f, 0.006f, 0.016f, 1.6f, 0.0f, 0.0f, 0.05f, kShapeGlint,    0.0f, 0.00f, 0.00f, 0.0f}},
    {"Sparks",     {2.20f, 0.70f, 1.6f, 0.30f, 0.0f, 0.00f, 0.0f, 0.35f, 0.0f, 0.3f, 1.0f, 0.9f, 0.004f, 0.010f, 2.0f, 0.0f, 0.0f, 0.00f, kShapeSpark,    -0.3f, 0.50f, 0.20f, 1.0f}},
    {"Sand Dust",  {4.90f, 0.22f, 1.1f, 0.15f, 0.0f, 0.00f, 0.0f, 0.05f, 0.0f, 0.0f, 0.0f, 1.6f, 0.003f, 0.007f, 3.0f, 0.0f, 0.0f, 0.02f, kShapeGrain,    0.0f, 0.20f, 0.50f, 1.0f}},
    {"Digital",    {3.00f, 0.60f, 1.0f, 0.12f, 0.0f, 0.00f, 0.0f, 0.00f, 0.0f, 0.0f, 0.0f, 1.2f, 0.008f, 0.020f, 1.2f, 0.0f, 1.0f, 0.00f, kShapePixel,    0.5f, 0.30f, 0.30f, 1.0f}},
};
// clang-format on

int debrisMaterialRecord(float materialValue, int automaticMaterial) {
    // Halves away from zero, as the host's option indices are read elsewhere.
    const long k = std::lround(materialValue);
    // A value of 0.4 rounds to 0 and means no debris, while 0.5 already rounds to 1, "Auto".
    if (k == 0) return -1;
    // Option 5 gives record 3, "Water". "Auto" takes the effect's own number, which is already a
    // table index and needs no offset.
    const long record = k == 1 ? automaticMaterial : k - kFirstMaterialOption;
    // Out-of-range choices land on the nearest end: option 14 gives 12 and becomes 9, and a
    // negative option becomes 0. An automatic number outside the table is clamped in the same way.
    return static_cast<int>(std::clamp<long>(record, 0, kDebrisMaterialCount - 1));
}

std::vector<ffglqs::ParamOption::Option> debrisMaterialOptions() {
    std::vector<ffglqs::ParamOption::Option> options = {{"None", 0}, {"Auto", 1}};
    for (int k = 0; k < kDebrisMaterialCount; ++k)
        options.push_back({kDebrisMaterials[k].label, static_cast<float>(k + kFirstMaterialOption)});
    // Twelve entries in all, the last being "Digital" with value 11.
    return options;
}

// Sends the fields that govern break-off, motion and collisions, together with the user's
// controls.
void sendSimulationMaterial(ffglex::FFGLShader& p, const DebrisMaterial& m, const DebrisControls& c) {
    p.Set("mG", m.mG);
    p.Set("mTau", m.mTau);
    p.Set("mInherit", m.mInherit);
    p.Set("mPop", m.mPop);
    p.Set("mSpin", m.mSpin);
    p.Set("mLife", m.mLife);
    p.Set("mSizeMin", m.mSizeMin);
    p.Set("mSizeMax", m.mSizeMax);
    p.Set("mSpawn", m.mSpawn);
    p.Set("mDrip", m.mDrip);
    p.Set("mTurb", m.mTurb);
    p.Set("mSizeBy", m.mSizeBy);
    p.Set("mRest", m.mRest);
    p.Set("mFric", m.mFric);
    // The control scales the material's own strength: at 0.5 most rows send 0.5, but "Light" has 0
    // and sends 0 at any setting.
    p.Set("mCollide", m.mCollide * c.collide);
    // Comes from the "Ground" control alone; the record has no floor field.
    p.Set("mFloor", c.ground);
    p.Set("amount", c.amount);
    p.Set("inertia", c.inertia);
}

// Takes no controls, so the look depends on the record alone.
void sendRenderMaterial(ffglex::FFGLShader& p, const DebrisMaterial& m) {
    p.Set("mLife", m.mLife);
    p.Set("mStretch", m.mStretch);
    p.Set("mExpand", m.mExpand);
    p.Set("mTwinkle", m.mTwinkle);
    p.Set("mAdditive", m.mAdditive);
    p.Set("mQuant", m.mQuant);
    p.Set("mFlutA", m.mFlutA);
    p.Set("mFlutW", m.mFlutW);
    // Goes out as an integer, unlike the other fields.
    p.Set("mShape", static_cast<int>(m.mShape));
}

}  // namespace fx
