// What FinishSetup makes of an effect, through small effects built for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fx/FXBase.h"
#include "fx/RenderTargets.h"
#include "fx/debris/DebrisMaterials.h"

namespace {

// Holds neither "inertia" nor "bodyVel", so an effect built from it gets the generic inertia step.
// The define checks and the step sets that count on that step rest on this wording.
const char* kSource = "void main() { fragColor = texture(inputTexture, i_uv); }\n";

// Builds a whole effect in its constructor, so a test sets a few options and then reads the
// parameters and program texts that FinishSetup left. Nothing here needs a GL context, because no
// test draws.
class TestEffect : public FXBase {
public:
    // The defaults describe the fullest plain effect: the motion group, the 3D finish and generic
    // inertia are in, while the pre pass, the state pass and the switch are out. A test changes
    // just the fields it is about.
    struct Options {
        bool ownMotionSens = false;
        bool make3D = true;
        int material = 0;
        int maskPreset = 0;
        std::string source = kSource;
        bool pre = false;
        bool state = false;
        std::string switchDefine;  // a main switch on "Amount" at 0.25, when set
        // Passed on to AddMainSwitch, so it has no effect while switchDefine is empty.
        bool switchIsVolume = false;
    };
    // The order matters. "Amount" is added first and so leads the parameter list, and the switch
    // can refer to it by name. An own "Motion_Sens" has to be there before FinishSetup, which
    // leaves the motion group out when it finds one. Passes and the switch are likewise announced
    // before FinishSetup writes the texts.
    explicit TestEffect(const Options& o) {
        AddParam(ffglqs::ParamRange::Create("Amount", 0.5f, {0.0f, 1.0f}));
        if (o.ownMotionSens) AddParam(ffglqs::ParamRange::Create("Motion_Sens", 0.3f, {0.0f, 1.0f}));
        if (o.pre) EnablePre();
        if (o.state) EnableState(1.0f, 3);
        if (!o.switchDefine.empty()) AddMainSwitch(o.switchDefine, "Amount", 0.25f, o.switchIsVolume);
        FinishSetup(o.source, o.make3D, o.material, o.maskPreset);
    }
    uint32_t Render(const ffgl::ProcessOpenGLStruct&) override { return ffgl::kSuccess; }

    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& p : GetParams()) n.push_back(p->GetName());
        return n;
    }
    // The name must exist, since the result of GetParam is used without a null check. For an
    // option parameter the default is compared with an option index, as MaskPresets does.
    float option(const char* name) const { return GetParam(std::string(name))->GetDefault(); }
    std::string text() const { return GetFragmentSource(); }
};

TEST(FinishSetup, CommonParametersInOrder) {
    TestEffect e({});
    const std::vector<std::string> expected = {
        "Amount", "Motion_Mode", "Motion",      "Motion_Sens", "Motion_Decay", "Studio_3D",
        "Debris", "Collide",     "Ground",      "Material",    "Edge_Smooth",  "Inertia",
        "Scope",  "Mask_Source", "Luma_Key",    "Render_Scale"};
    // Comparing whole vectors checks the count as well as the order, so an added, lost or moved
    // parameter fails here.
    EXPECT_EQ(e.names(), expected);
    EXPECT_TRUE(e.OwnsMotionParams());
    EXPECT_TRUE(e.UsesMotionField());
    EXPECT_TRUE(e.HasGenericInertia());
    // One search string spans three lines, so the defines must stand directly below each other in
    // this order, not merely be present.
    EXPECT_NE(e.text().find("#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 1"),
              std::string::npos);
}

TEST(FinishSetup, OwnMotionSensKeepsTheMotionGroupOut) {
    TestEffect::Options o;
    o.ownMotionSens = true;
    TestEffect e(o);
    const std::vector<std::string> n = e.names();
    EXPECT_EQ(n[0], "Amount");
    EXPECT_EQ(n[1], "Motion_Sens");
    // With "Motion_Mode", "Motion" and "Motion_Decay" left out, the 3D switch moves up from index
    // 5 to index 2, right behind the effect's own parameters.
    EXPECT_EQ(n[2], "Studio_3D");
    // GetParam gives null for a name the effect does not have, which is how absence is tested
    // here.
    for (const char* absent : {"Motion_Mode", "Motion", "Motion_Decay"})
        EXPECT_EQ(e.GetParam(std::string(absent)), nullptr) << absent;
    EXPECT_FALSE(e.OwnsMotionParams());
    EXPECT_FALSE(e.UsesMotionField());
    EXPECT_NE(e.text().find("#define FX_MOTION_REVEAL 0"), std::string::npos);
}

TEST(FinishSetup, WithoutMake3DDebrisFollowsTheMotionGroup) {
    TestEffect::Options o;
    o.make3D = false;
    TestEffect e(o);
    EXPECT_EQ(e.GetParam(std::string("Studio_3D")), nullptr);
    // Index 0 is "Amount" and 1 to 4 are the motion group, so "Debris" takes index 5, where
    // "Studio_3D" stands in the full list.
    EXPECT_EQ(e.names()[5], "Debris");
    EXPECT_NE(e.text().find("#define FX_MAKE_3D 0"), std::string::npos);
}

TEST(FinishSetup, AutomaticMaterialIsClamped) {
    const struct {
        // The range is 0 to 9, the ten rows of the material table: 12 comes down to 9, -3 goes up
        // to 0, and 2 and 9 stay as they are.
        int in, stored;
    } cases[] = {{12, 9}, {-3, 0}, {2, 2}, {9, 9}};
    for (const auto& c : cases) {
        TestEffect::Options o;
        o.material = c.in;
        EXPECT_EQ(TestEffect(o).GetAutomaticMaterial(), c.stored) << c.in;
    }
}

// A material is one row of the table: "Material" lists its label at its
// index plus two, that option picks its record, and "Auto" picks it for an
// effect that names its index. Hosts keep option indices in saved shows, so
// the order is fixed too.
TEST(FinishSetup, MaterialOptionsWalkTheMaterialTable) {
    // Written out here and not read from the table, so that a reordered or renamed row fails the
    // test.
    const std::vector<std::string> published = {"Fragment", "Solid",  "Leaf Paper", "Water",     "Viscous",
                                                "Gas Fire", "Light",  "Sparks",     "Sand Dust", "Digital"};
    // Fatal on purpose: the loop indexes this list by the table's count and would run past its end
    // if the two differed.
    ASSERT_EQ(static_cast<size_t>(fx::kDebrisMaterialCount), published.size());
    for (int k = 0; k < fx::kDebrisMaterialCount; ++k) {
        SCOPED_TRACE(published[static_cast<size_t>(k)]);
        TestEffect::Options o;
        o.material = k;
        const TestEffect e(o);
        const ffglqs::Param* material = e.GetParam(std::string("Material"));
        ASSERT_NE(material, nullptr);
        // The two extra elements are "None" and "Auto", which come before the table's rows.
        ASSERT_EQ(material->GetNumElements(), static_cast<size_t>(fx::kDebrisMaterialCount + 2));
        EXPECT_EQ(*material->GetElementName(0), "None");
        EXPECT_EQ(*material->GetElementName(1), "Auto");
        const size_t index = static_cast<size_t>(k + fx::kFirstMaterialOption);
        EXPECT_EQ(*material->GetElementName(index), published[static_cast<size_t>(k)]);
        EXPECT_EQ(fx::kDebrisMaterials[k].label, published[static_cast<size_t>(k)]);
        const float value = material->GetElementValue(index);
        // The second argument is the effect's automatic material. It is 0 here and must not matter
        // for an explicit option: the option for row 7 has to give 7, not 0.
        EXPECT_EQ(fx::debrisMaterialRecord(value, 0), k);
        // The value 1 stands for "Auto" and falls back to the index the effect stored, which is k
        // in this round. The value 0 below stands for "None" and gives -1, meaning no record at
        // all.
        EXPECT_EQ(fx::debrisMaterialRecord(1.0f, e.GetAutomaticMaterial()), k) << "Auto";
        EXPECT_EQ(fx::debrisMaterialRecord(0.0f, e.GetAutomaticMaterial()), -1) << "None";
        // Relies on the shape constants running without order changes from kShapeFragment to
        // kShapePixel; a shape added outside those two ends would fail here.
        const int shape = fx::kDebrisMaterials[k].record.mShape;
        EXPECT_TRUE(shape >= fx::kShapeFragment && shape <= fx::kShapePixel) << shape;
    }
}

// "Render_Scale" lists the table's labels in order, and each option but
// "Auto" sets its own scale whatever the output's size.
TEST(FinishSetup, RenderScaleOptionsWalkTheScaleTable) {
    const TestEffect e(TestEffect::Options{});
    const ffglqs::Param* scale = e.GetParam(std::string("Render_Scale"));
    ASSERT_NE(scale, nullptr);
    const std::vector<std::string> published = {"Auto", "Full", "75%", "50%"};
    // Stops the test before the loop indexes elements that may not exist.
    ASSERT_EQ(scale->GetNumElements(), published.size());
    for (size_t k = 0; k < published.size(); ++k) {
        EXPECT_EQ(*scale->GetElementName(k), published[k]);
        EXPECT_EQ(fx::kRenderScaleOptions[k].label, published[k]);
        const float value = scale->GetElementValue(k);
        // "Auto" has its label checked but not its scale, as it has no fixed one to compare with.
        if (k == 0) continue;
        // One tiny and one very large output. An explicit option must give the same scale for
        // both.
        for (const int side : {64, 8000})
            EXPECT_EQ(fx::renderScaleFor(&value, side, side), fx::kRenderScaleOptions[k].scale) << published[k];
    }
}

TEST(FinishSetup, MaskPresets) {
    const struct {
        int preset;
        // Preset 1 changes the mask source and preset 2 the scope. The unknown presets 5 and -1
        // end up with the same defaults as preset 0.
        float scope, source;  // option indices
    } cases[] = {{0, 1, 0}, {1, 1, 1}, {2, 0, 0}, {5, 1, 0}, {-1, 1, 0}};
    for (const auto& c : cases) {
        TestEffect::Options o;
        o.maskPreset = c.preset;
        TestEffect e(o);
        EXPECT_EQ(e.option("Scope"), c.scope) << c.preset;
        EXPECT_EQ(e.option("Mask_Source"), c.source) << c.preset;
    }
}

TEST(FinishSetup, GenericInertiaFollowsTheSourceText) {
    // The decision is a plain, case-sensitive text search that also sees GLSL comments. The word
    // "inertia" in a comment is enough to lose the generic step, while "Inertia" is not.
    const struct {
        const char* name;
        const char* source;
        bool generic;
    } cases[] = {
        {"plain", "void main() { fragColor = vec4(0.0); }\n", true},
        {"inertia in a comment", "// no inertia here\nvoid main() { fragColor = vec4(0.0); }\n", false},
        {"reads bodyVel", "void main() { fragColor = vec4(bodyVel(i_uv), 0.0, 1.0); }\n", false},
        {"capitalised is another word", "// Inertia\nvoid main() { fragColor = vec4(0.0); }\n", true},
    };
    for (const auto& c : cases) {
        TestEffect::Options o;
        o.source = c.source;
        TestEffect e(o);
        EXPECT_EQ(e.HasGenericInertia(), c.generic) << c.name;
        // The define in the text has to agree with the flag, since the shader goes by the define
        // alone.
        EXPECT_NE(e.text().find(c.generic ? "#define FX_GENERIC_INERTIA 1" : "#define FX_GENERIC_INERTIA 0"),
                  std::string::npos)
            << c.name;
    }
}

TEST(FinishSetup, DisplayNamesReplaceUnderscores) {
    TestEffect e({});
    // Just the display name gets spaces. Lookup still goes by the name with underscores, as these
    // calls show.
    EXPECT_EQ(e.GetParam(std::string("Motion_Sens"))->GetDisplayName(), "Motion Sens");
    EXPECT_EQ(e.GetParam(std::string("Render_Scale"))->GetDisplayName(), "Render Scale");
    EXPECT_EQ(e.GetParam(std::string("Amount"))->GetDisplayName(), "Amount");
    EXPECT_EQ(e.GetParam(std::string("Studio_3D"))->GetDisplayName(), "Studio 3D");
}

TEST(FinishSetup, PreAndStateTextsOnlyWhenEnabled) {
    TestEffect plain({});
    EXPECT_TRUE(plain.GetPreProgramText().empty());
    EXPECT_TRUE(plain.GetStateProgramText().empty());
    TestEffect::Options o;
    o.pre = true;
    o.state = true;
    TestEffect both(o);
    // With a start position of 0, rfind can match at the beginning only, so this asks whether the
    // text starts with the define.
    EXPECT_EQ(both.GetPreProgramText().rfind("#define FX_PRE 1\n", 0), 0u);
    EXPECT_EQ(both.GetStateProgramText().rfind("#define FX_STATE 1\n", 0), 0u);
    // The 3 was handed to EnableState, whereas EnablePre got no arguments, so the scale and pixel
    // budget below are its defaults.
    EXPECT_EQ(both.GetStateSettings().iterations, 3);
    EXPECT_FLOAT_EQ(both.GetPreSettings().scale, 0.5f);
    EXPECT_EQ(both.GetPreSettings().pixelBudget, 1036800);
}

// One main-program text for every set of steps the effect can switch off,
// each with exactly the defines of its steps, and with the inertia step one
// for each way of reading it; the whole set is the quickstart's program, but
// for the taps it reads without a choice. The finish's rim needs its slopes;
// a finish without the rim is drawn only in tiles, so never with the
// low-passed field, and without the slopes only still, and never with a
// volume-look switch's part.
TEST(FinishSetup, MainVariantTextsFollowTheirSteps) {
    struct Case {
        const char* name;
        bool ownMotionSens, make3D;
        std::string source, switchDefine;
        bool switchIsVolume;
        // The set of steps this effect has, as bits: 1 inertia, 2 the 3D finish, 4 the motion
        // reveal, 8 the switch, 32 the finish's slopes and 64 its rim. All of them make 111;
        // without the switch it is 111 - 8 = 103, and inertia plus switch alone is 9. Bits 16 and
        // 128 are left out because they choose how a step is done.
        int full;
    } cases[] = {
        {"every step", false, true, kSource, "FLAT_PART", false, 111},
        {"every step, the switch a volume look", false, true, kSource, "FLAT_PART", true, 111},
        {"no switch", false, true, kSource, "", false, 103},
        {"own motion, no 3D", true, false, kSource, "FLAT_PART", true, 9},
        {"own inertia", false, true, "void main() { vec2 v = bodyVel( vec2( 0.5 ) ); }\n", "FLAT_PART", false, 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEffect::Options o;
        o.ownMotionSens = c.ownMotionSens;
        o.make3D = c.make3D;
        o.source = c.source;
        o.switchDefine = c.switchDefine;
        o.switchIsVolume = c.switchIsVolume;
        const TestEffect fx(o);
        const std::string taps = "\n#define FX_INERTIA_TAPS 1", field = "\n#define FX_INERTIA_FIELD 1";
        // A copy, because the taps line is cut out of it below.
        std::string full = fx.GetMainVariantText(c.full);
        if (c.full & 1) {
            // Fatal, because erase with a position of npos would throw instead of reporting a
            // failure.
            ASSERT_NE(full.find(taps), std::string::npos);
            full.erase(full.find(taps), taps.size());
        }
        EXPECT_EQ(full, fx.text());
        // Eight bits give 256 sets, and every one is asked for, so a forbidden set that gets a
        // text is caught as surely as a permitted one that lacks it.
        for (int steps = 0; steps < 256; ++steps) {
            const std::string& t = fx.GetMainVariantText(steps);
            const bool finish = (steps & 2) != 0, slopes = (steps & 32) != 0, rim = (steps & 64) != 0,
                       shade = (steps & 128) != 0;
            // Sets without a text, in order: a step the effect lacks (16 and 128 are outside the
            // 111 mask and judged later); the inertia field without inertia; slopes or rim without
            // the finish; a rim without slopes; a finish without slopes together with inertia, or
            // with a volume switch's part; shading without the finish, or with inertia or reveal.
            // For the first effect 3 is empty, being finish plus inertia without slopes, but 35
            // adds the slopes and has a text.
            if ((steps & ~c.full & 111) != 0 || ((steps & 16) && !(steps & 1)) || (!finish && (slopes || rim)) ||
                (finish && rim && !slopes) || (finish && !slopes && (steps & 1)) ||
                (finish && !slopes && c.switchIsVolume && (steps & 8)) || (shade && (!finish || (steps & 5)))) {
                EXPECT_TRUE(t.empty()) << steps;
                continue;
            }
            auto has = [&](const std::string& line) { return t.find(line) != std::string::npos; };
            // With inertia on, exactly one of the two lines is present: the taps without bit 16,
            // the field with it.
            EXPECT_EQ(has(taps), (steps & 1) && !(steps & 16)) << steps;
            EXPECT_EQ(has(field), (steps & 16) != 0) << steps;
            EXPECT_TRUE(has(std::string("#define FX_GENERIC_INERTIA ") + ((steps & 1) ? "1" : "0"))) << steps;
            EXPECT_TRUE(has(std::string("#define FX_MAKE_3D ") + ((steps & 2) ? "1" : "0"))) << steps;
            EXPECT_TRUE(has(std::string("#define FX_MOTION_REVEAL ") + ((steps & 4) ? "1" : "0"))) << steps;
            // The define takes the switch's part out, so it appears when the bit is clear, and not
            // at all for an effect without a switch.
            EXPECT_EQ(has("#define FLAT_PART 1"), (c.full & 8) != 0 && (steps & 8) == 0) << steps;
            // Set 2, the bare finish, carries both the flat and the no-rim define; set 34, with
            // slopes, keeps just the no-rim one.
            EXPECT_EQ(has("#define FX_3D_FLAT 1"), finish && !slopes) << steps;
            EXPECT_EQ(has("#define FX_3D_NORIM 1"), finish && !rim) << steps;
            EXPECT_EQ(has("#define FX_3D_SHADE 1"), shade) << steps;
        }
        // The first value past the eight bits must give an empty text, not an out-of-range read.
        EXPECT_TRUE(fx.GetMainVariantText(256).empty());
        // The source program of the reveal's still tiles, where there is a reveal.
        const std::string& source = fx.mainStage().sourceText();
        EXPECT_EQ(source.empty(), (c.full & 4) == 0);
        if (!source.empty()) {
            EXPECT_NE(source.find("\n#define FX_SOURCE_ONLY 1"), std::string::npos);
            EXPECT_NE(source.find("#define FX_MOTION_REVEAL 1"), std::string::npos);
        }
    }
}

}  // namespace
