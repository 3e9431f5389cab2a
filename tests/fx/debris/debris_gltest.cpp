// The debris frame through real FXBase instances: when debris runs, what the
// material choice does, and how the pieces live through resizes, time jumps,
// GL clean-up and failed allocations. The simulation's formulas are checked
// against their CPU port in simulation_gltest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fx/FieldsRig.h"

namespace {

using namespace fieldstest;

constexpr int kW = 160, kH = 60;
constexpr double kFps = 30.0;

float fl(int v) { return static_cast<float>(v); }

RigOptions debrisRig(int automaticMaterial = 0) {
    RigOptions o;
    o.initWidth = kW;
    o.initHeight = kH;
    o.hostWidth = kW;
    o.hostHeight = kH;
    o.automaticMaterial = automaticMaterial;
    return o;
}

constexpr float kRadius = 14.0f;

// A keyed grey disc crossing the picture at `speed` pixels a frame: 3 is
// 1.5 frame heights a second at 30 fps.
void fillDisc(FieldsInput& in, int frame, float speed) {
    const float cx = 40.0f + speed * fl(frame), cy = 30.0f;
    in.fill([&](int x, int y) {
        const float d = std::hypot(fl(x) + 0.5f - cx, fl(y) + 0.5f - cy);
        const float a = std::clamp(kRadius + 0.5f - d, 0.0f, 1.0f);
        return RGBA{0.6f * a, 0.5f * a, 0.4f * a, a};
    });
}

// Runs frames [first, first + count) of the moving disc.
void run(FieldsRig& rig, FieldsInput& in, int first, int count, float speed = 3.0f) {
    for (int n = first; n < first + count; ++n) {
        fillDisc(in, n, speed);
        ASSERT_TRUE(rig.frame(in, static_cast<double>(n) / kFps));
    }
}

// Twelve frames of the moving disc with "Solid" pieces breaking off it.
void breakSolidPieces(FieldsRig& rig, FieldsInput& in) {
    ASSERT_TRUE(rig.ready());
    rig.set("Material", 3.0f);
    rig.set("Debris", 1.0f);
    run(rig, in, 0, 12);
}

struct Slots {
    Field s[4];
    float life(int i) const { return s[1].at(i, 0, 0); }
    int live() const {
        int n = 0;
        for (int i = 0; i < 96; ++i) n += life(i) > 0.0f ? 1 : 0;
        return n;
    }
};

Slots readSlots(const fx::Debris& d) {
    Slots out;
    for (int k = 0; k < 4; ++k) out.s[k] = readTarget(d.state(k));
    return out;
}

// Debris runs when a material is chosen and "Debris" is above 0.001, and
// only then holds targets and a shared effect target.
TEST(DebrisFrame, RunsOnlyWithAMaterialAndAnAmount) {
    struct Case {
        float material;
        float debris;
        bool active;
    };
    const Case cases[] = {
        {0.0f, 1.0f, false},    // "None"
        {0.49f, 1.0f, false},   // rounds to "None"
        {4.0f, 0.001f, false},  // no amount
        {4.0f, 0.0011f, true},
        {1.0f, 0.35f, true},    // "Auto"
        {11.0f, 0.35f, true},   // "Digital"
        {0.5f, 0.35f, true},    // halves round away from zero: "Auto"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Material " + std::to_string(c.material) + ", Debris " + std::to_string(c.debris));
        FieldsRig rig(debrisRig());
        ASSERT_TRUE(rig.ready());
        // Built at GL initialisation, whatever the material: a show never
        // waits for a compile when debris is switched on.
        EXPECT_TRUE(rig.fx().debris().programsReady());
        FieldsInput in(kW, kH);
        const size_t shared = fx::sharedTargetCount();
        rig.set("Material", c.material);
        rig.set("Debris", c.debris);
        run(rig, in, 0, 3);
        const fx::Debris& d = rig.fx().debris();
        EXPECT_EQ(d.frameCount(), c.active ? 3u : 0u);
        if (c.active) {
            // The rolls of the third debris frame.
            const GLuint program = d.simulation().GetGLID();
            GLint cycleFrame = -1;
            glGetUniformiv(program, glGetUniformLocation(program, "cycleFrame"), &cycleFrame);
            EXPECT_EQ(cycleFrame, 3);
        }
        EXPECT_EQ(d.targetsExist(), c.active);
        EXPECT_EQ(fx::sharedTargetCount(), shared + (c.active ? 1u : 0u));
    }
}

// A still subject sheds nothing, so a debris frame shows the effect alone:
// the same picture as without debris, at full and at half render scale (no
// copy pass then; the debris output does the upscaling).
TEST(DebrisFrame, WithoutPiecesTheOutputIsTheEffect) {
    for (float scale : {1.0f, 3.0f}) {  // "Full", "50%"
        SCOPED_TRACE("Render_Scale " + std::to_string(scale));
        FieldsRig plain(debrisRig()), debris(debrisRig());
        ASSERT_TRUE(plain.ready() && debris.ready());
        FieldsInput in(kW, kH);
        for (FieldsRig* r : {&plain, &debris}) r->set("Render_Scale", scale);
        debris.set("Material", 4.0f);
        debris.set("Debris", 1.0f);
        run(plain, in, 0, 6, 0.0f);
        run(debris, in, 0, 6, 0.0f);
        EXPECT_EQ(debris.fx().debris().frameCount(), 6u);
        EXPECT_EQ(readSlots(debris.fx().debris()).live(), 0);
        EXPECT_EQ(debris.fx().debris().storedSize(),
                  (fx::Size{scale > 2.0f ? kW / 2 : kW, scale > 2.0f ? kH / 2 : kH}));
        const std::vector<RGBA> a = plain.output(), b = debris.output();
        float worst = 0.0f;
        for (size_t i = 0; i < a.size(); ++i)
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(channel(a[i], c) - channel(b[i], c)));
        EXPECT_LE(worst, 1.0f / 255.0f + 1e-6f);
    }
}

// "Auto" is the effect's automatic material: the same pieces, bit for bit,
// as choosing that material by name, and not those of another material.
TEST(DebrisFrame, AutoIsTheAutomaticMaterial) {
    FieldsRig autoRig(debrisRig(2)), leaf(debrisRig(2)), fragment(debrisRig(2));
    ASSERT_TRUE(autoRig.ready() && leaf.ready() && fragment.ready());
    FieldsInput in(kW, kH);
    autoRig.set("Material", 1.0f);
    leaf.set("Material", 4.0f);      // "Leaf Paper", record 2
    fragment.set("Material", 2.0f);  // "Fragment", record 0
    for (FieldsRig* r : {&autoRig, &leaf, &fragment}) {
        r->set("Debris", 1.0f);
        run(*r, in, 0, 12);
    }
    const Slots a = readSlots(autoRig.fx().debris()), l = readSlots(leaf.fx().debris()),
                f = readSlots(fragment.fx().debris());
    ASSERT_GT(a.live(), 0) << "the moving disc breaks";
    int same = 0, differs = 0;
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 96; ++i)
            for (int c = 0; c < 4; ++c) {
                same += a.s[k].at(i, 0, c) == l.s[k].at(i, 0, c) ? 1 : 0;
                differs += a.s[k].at(i, 0, c) != f.s[k].at(i, 0, c) ? 1 : 0;
            }
    EXPECT_EQ(same, 4 * 96 * 4);
    EXPECT_GT(differs, 0);
}

// Pieces break off only where the subject is: every live piece's break-off
// point was on the disc's outline when it broke.
TEST(DebrisFrame, PiecesBreakOffTheMovingSubject) {
    FieldsRig rig(debrisRig());
    ASSERT_TRUE(rig.ready());
    FieldsInput in(kW, kH);
    rig.set("Material", 3.0f);  // "Solid"
    rig.set("Debris", 1.0f);
    int spawnedSeen = 0;
    for (int n = 0; n < 14; ++n) {
        run(rig, in, n, 1);
        const Slots s = readSlots(rig.fx().debris());
        const float cx = (40.0f + 3.0f * fl(n)) / fl(kW), cy = 0.5f;
        for (int i = 0; i < 96; ++i) {
            if (s.s[2].at(i, 0, 2) < 0.5f) continue;
            ++spawnedSeen;
            // In P units (frame heights) from the disc's centre: near its
            // outline, within the blur's reach.
            const float dx = (s.s[0].at(i, 0, 0) - cx) * fl(kW) / fl(kH), dy = s.s[0].at(i, 0, 1) - cy;
            const float r = std::hypot(dx, dy);
            EXPECT_NEAR(r, kRadius / fl(kH), 0.12f) << "slot " << i << " frame " << n;
        }
    }
    EXPECT_GT(spawnedSeen, 5);
}

// A resize of the output keeps every piece: the pieces go on from where they
// were.
TEST(DebrisFrame, ResizeKeepsThePieces) {
    FieldsRig rig(debrisRig());
    FieldsInput in(kW, kH);
    ASSERT_NO_FATAL_FAILURE(breakSolidPieces(rig, in));
    const fx::Debris& d = rig.fx().debris();
    const Slots before = readSlots(d);
    ASSERT_GT(before.live(), 0);
    rig.setViewport(kW - 40, kH - 20);
    rig.set("Debris", 0.0011f);  // hardly any new pieces: the old ones are compared
    rig.set("Collide", 0.0f);    // and no bounce off the body turns one back
    run(rig, in, 12, 1);
    EXPECT_EQ(d.storedSize(), (fx::Size{kW - 40, kH - 20}));
    const Slots after = readSlots(d);
    int kept = 0;
    for (int i = 0; i < 96; ++i) {
        if (before.life(i) <= 0.1f || after.life(i) <= 0.0f) continue;
        ++kept;
        EXPECT_LT(after.life(i), before.life(i)) << "slot " << i << " aged";
        EXPECT_NEAR(after.s[2].at(i, 0, 0), before.s[2].at(i, 0, 0), 0.0f) << "slot " << i << " kept its size";
        // On along its path: a frame of its velocity, give or take gravity.
        for (int axis = 0; axis < 2; ++axis)
            EXPECT_NEAR(after.s[0].at(i, 0, axis),
                        before.s[0].at(i, 0, axis) + before.s[0].at(i, 0, 2 + axis) / static_cast<float>(kFps), 0.02f)
                << "slot " << i << " axis " << axis;
    }
    EXPECT_GT(kept, 0);
}

// A host time jump is taken as the longest frame step, 1/15 s: every piece
// ages by exactly that step and the debris clock advances by it.
TEST(DebrisFrame, HostTimeJumpIsOneFifteenth) {
    FieldsRig rig(debrisRig());
    FieldsInput in(kW, kH);
    ASSERT_NO_FATAL_FAILURE(breakSolidPieces(rig, in));
    const fx::Debris& d = rig.fx().debris();
    const Slots before = readSlots(d);
    const float clock = d.clock();
    fillDisc(in, 12, 3.0f);
    ASSERT_TRUE(rig.frame(in, 12.0 / kFps + 5.0));
    const Slots after = readSlots(d);
    EXPECT_FLOAT_EQ(d.clock(), clock + 1.0f / 15.0f);
    const float mLife = fx::kDebrisMaterials[1].record.mLife;
    int checked = 0;
    for (int i = 0; i < 96; ++i) {
        if (before.life(i) <= 0.2f || after.life(i) <= 0.0f) continue;
        ++checked;
        const float want = before.life(i) - (1.0f / 15.0f) / (mLife * before.s[2].at(i, 0, 3));
        EXPECT_NEAR(after.life(i), want, 1e-5f) << "slot " << i;
        const float travel = std::hypot(before.s[0].at(i, 0, 2), before.s[0].at(i, 0, 3)) / 15.0f;
        const float moved = std::hypot(after.s[0].at(i, 0, 0) - before.s[0].at(i, 0, 0),
                                       after.s[0].at(i, 0, 1) - before.s[0].at(i, 0, 1));
        // Gravity over 1/15 s adds at most g t^2 / 2 (about 0.013 for "Solid");
        // a body contact pushes out by at most 0.02.
        EXPECT_LE(moved, travel + 0.035f) << "slot " << i;
    }
    EXPECT_GT(checked, 0);
}

// GL clean-up frees every debris object and the shared effect target; the
// next set-up starts with every slot free.
TEST(DebrisFrame, CleanUpFreesEverythingAndStartsFree) {
    const size_t shared = fx::sharedTargetCount();
    FieldsRig rig(debrisRig());
    FieldsInput in(kW, kH);
    ASSERT_NO_FATAL_FAILURE(breakSolidPieces(rig, in));
    ASSERT_GT(readSlots(rig.fx().debris()).live(), 0);
    rig.deinit();
    const fx::Debris& d = rig.fx().debris();
    EXPECT_FALSE(d.targetsExist());
    for (int k = 0; k < 4; ++k) EXPECT_FALSE(d.state(k).IsAllocated());
    EXPECT_EQ(d.storedSize(), fx::Size{});
    EXPECT_EQ(d.effectTarget(), nullptr);
    EXPECT_EQ(fx::sharedTargetCount(), shared);

    rig.init();
    ASSERT_TRUE(rig.ready());
    run(rig, in, 12, 1);
    const Slots s = readSlots(d);
    for (int i = 0; i < 96; ++i) {
        // After one frame a slot is either free or has just broken off.
        const float life = s.life(i);
        EXPECT_TRUE(life == 0.0f || (life == 1.0f && s.s[2].at(i, 0, 2) == 1.0f)) << "slot " << i << " life " << life;
    }
}

// When a debris target cannot be made, the frame is drawn without debris and
// no half-made set is kept; a later frame makes the whole set again, cleared.
TEST(DebrisFrame, CreationFailureRecovers) {
    // Creations run s0..s3 and the atlas for the front members, then the back.
    for (int madeBeforeFailure : {0, 2, 4, 5, 9}) {
        SCOPED_TRACE(std::to_string(madeBeforeFailure) + " made before the failure");
        FieldsRig rig(debrisRig()), plain(debrisRig());
        ASSERT_TRUE(rig.ready() && plain.ready());
        FieldsInput in(kW, kH);
        rig.set("Material", 3.0f);
        rig.set("Debris", 1.0f);
        rig.fx().debris().failCreationsAfter(madeBeforeFailure);
        run(rig, in, 0, 2);
        run(plain, in, 0, 2);
        const fx::Debris& d = rig.fx().debris();
        EXPECT_EQ(d.frameCount(), 0u);
        EXPECT_FALSE(d.targetsExist());
        for (int k = 0; k < 4; ++k) EXPECT_FALSE(d.state(k).IsAllocated());
        EXPECT_EQ(rig.output().size(), plain.output().size());
        const std::vector<RGBA> a = rig.output(), b = plain.output();
        int differing = 0;
        for (size_t i = 0; i < a.size(); ++i)
            differing += std::fabs(a[i].r - b[i].r) + std::fabs(a[i].a - b[i].a) > 1e-6f ? 1 : 0;
        EXPECT_EQ(differing, 0) << "drawn like a frame without debris";

        rig.fx().debris().failCreationsAfter(-1);
        run(rig, in, 2, 1);
        EXPECT_EQ(d.frameCount(), 1u);
        EXPECT_TRUE(d.targetsExist());
        const Slots s = readSlots(d);
        for (int i = 0; i < 96; ++i) EXPECT_TRUE(s.life(i) == 0.0f || s.life(i) == 1.0f) << "slot " << i;
    }
}

// Debris frames leave the host's context as they found it.
TEST(DebrisFrame, KeepsTheContextContract) {
    FieldsRig rig(debrisRig());
    ASSERT_TRUE(rig.ready());
    FieldsInput in(kW, kH);
    rig.set("Material", 9.0f);  // "Sparks"
    rig.set("Debris", 1.0f);
    rig.set("Render_Scale", 3.0f);
    orutest::ContractGuard guard;
    for (int n = 0; n < 8; ++n) {
        fillDisc(in, n, 3.0f);
        guard.setHost(rig.host());
        rig.fx().SetTime(static_cast<double>(n) / kFps);
        guard.around("debris frame " + std::to_string(n), [&] { EXPECT_EQ(rig.process(in), ffgl::kSuccess); });
    }
    EXPECT_EQ(rig.fx().debris().frameCount(), 8u);
}

}  // namespace
