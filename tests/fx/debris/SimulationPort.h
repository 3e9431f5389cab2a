// The debris simulation written out on the CPU, formula by formula in float,
// so the program's output can be checked slot by slot. The port also records
// which branches a slot took and how near any decision came to its threshold,
// so a test can tell a fixture that sits on a threshold from a fault.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>
#include <vector>

#include "fx/debris/DebrisMaterials.h"

namespace simport {

struct Vec2 {
    float x = 0.0f, y = 0.0f;
};
inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(Vec2 a, Vec2 b) { return {a.x * b.x, a.y * b.y}; }
inline Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
inline Vec2 operator/(Vec2 a, float s) { return {a.x / s, a.y / s}; }
inline float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline float length(Vec2 a) { return std::sqrt(dot(a, a)); }

struct Vec4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
};

inline float fract(float v) { return v - std::floor(v); }
inline float mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }
inline float smoothstep(float e0, float e1, float v) {
    const float t = std::clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The programs' rolls (rolls.glsl), bit for bit: slot, stream and step (the
// frame of the cycle, or the blink's fifteenth of a second) in one key, an
// integer hash, the top 24 bits as a float in [0, 1).
enum Stream : uint32_t { kSpawn = 0, kTurbX = 1, kTurbY = 2, kDrip = 3, kPiece = 4, kCandidate = 8, kBlink = 63 };

inline uint32_t mixBits(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}
inline float roll(uint32_t slot, uint32_t stream, uint32_t step) {
    const uint32_t key = (slot & 127u) | ((stream & 63u) << 7) | (step << 13);
    return static_cast<float>(mixBits(mixBits(key)) >> 8) * (1.0f / 16777216.0f);
}
// Candidate k's point in uv.
inline Vec2 candidate(uint32_t slot, uint32_t k, uint32_t cycleFrame) {
    return {roll(slot, kCandidate + 2 * k, cycleFrame), roll(slot, kCandidate + 2 * k + 1, cycleFrame)};
}

// A texture as the program samples it: bilinear, clamped to the edge.
struct Grid {
    int w = 1, h = 1;
    std::vector<Vec4> texels{Vec4{}};  // row by row from the bottom

    const Vec4& at(int x, int y) const {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return texels[static_cast<size_t>(y * w + x)];
    }
    Vec4 sample(Vec2 uv) const {
        const float x = uv.x * static_cast<float>(w) - 0.5f, y = uv.y * static_cast<float>(h) - 0.5f;
        const float fx = std::floor(x), fy = std::floor(y);
        const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
        const float tx = x - fx, ty = y - fy;
        const Vec4 &a = at(x0, y0), &b = at(x0 + 1, y0), &c = at(x0, y0 + 1), &d = at(x0 + 1, y0 + 1);
        const auto lerp2 = [&](float va, float vb, float vc, float vd) {
            return mix(mix(va, vb, tx), mix(vc, vd, tx), ty);
        };
        return {lerp2(a.x, b.x, c.x, d.x), lerp2(a.y, b.y, c.y, d.y), lerp2(a.z, b.z, c.z, d.z),
                lerp2(a.w, b.w, c.w, d.w)};
    }
};

// One slot: the four state texels s0..s3.
struct Slot {
    Vec2 pos, vel;
    float life = 0.0f, grav = 0.0f, angle = 0.0f, spin = 0.0f;
    float size = 0.0f, phase = 0.0f, spawned = 0.0f, lifeS = 0.0f;
    float z = 0.0f, zv = 0.0f, tilt = 0.0f, tiltv = 0.0f;

    Vec4 texel(int stage) const {
        switch (stage) {
            case 0:
                return {pos.x, pos.y, vel.x, vel.y};
            case 1:
                return {life, grav, angle, spin};
            case 2:
                return {size, phase, spawned, lifeS};
            default:
                return {z, zv, tilt, tiltv};
        }
    }
    static Slot fromTexels(const Vec4 (&t)[4]) {
        Slot s;
        s.pos = {t[0].x, t[0].y};
        s.vel = {t[0].z, t[0].w};
        s.life = t[1].x, s.grav = t[1].y, s.angle = t[1].z, s.spin = t[1].w;
        s.size = t[2].x, s.phase = t[2].y, s.spawned = t[2].z, s.lifeS = t[2].w;
        s.z = t[3].x, s.zv = t[3].y, s.tilt = t[3].z, s.tiltv = t[3].w;
        return s;
    }
};
constexpr int kSlots = 96;

// The frame's own inputs, besides the material and the parameters.
struct Frame {
    float dt = 1.0f / 60.0f;
    uint32_t cycleFrame = 1;  // the debris frame's number in the cycle of 9973
    float aspect = 16.0f / 9.0f;
    float useMotion = 0.0f;
};

struct Uniforms {
    Frame frame;
    float amount = 0.0f, inertia = 1.0f;
    float mG = 0.0f, mTau = 1.0f, mInherit = 0.0f, mPop = 0.0f, mSpin = 0.0f, mLife = 1.0f;
    float mSizeMin = 0.01f, mSizeMax = 0.02f, mSpawn = 1.0f, mDrip = 0.0f, mTurb = 0.0f, mSizeBy = 0.0f;
    float mRest = 0.0f, mFric = 0.0f, mCollide = 0.0f, mFloor = 0.0f;
};

// What the program receives for a material record and the parameters.
inline Uniforms uniformsFor(const fx::DebrisMaterial& m, const fx::DebrisControls& c, const Frame& f) {
    Uniforms u;
    u.frame = f;
    u.amount = c.amount;
    u.inertia = c.inertia;
    u.mG = m.mG, u.mTau = m.mTau, u.mInherit = m.mInherit, u.mPop = m.mPop, u.mSpin = m.mSpin;
    u.mLife = m.mLife, u.mSizeMin = m.mSizeMin, u.mSizeMax = m.mSizeMax, u.mSpawn = m.mSpawn;
    u.mDrip = m.mDrip, u.mTurb = m.mTurb, u.mSizeBy = m.mSizeBy, u.mRest = m.mRest, u.mFric = m.mFric;
    u.mCollide = m.mCollide * c.collide;
    u.mFloor = c.ground;
    return u;
}

// The pictures the program samples.
struct Scene {
    Grid fx;      // effect picture, premultiplied; holds what an 8-bit texture holds
    Grid phys;    // xy body velocity before the factor 1.6
    Grid field;   // x mask, y small blur, z large blur, w luma
    Grid motion;  // x trail
};

// Branches a slot took, and the smallest distance of any value that decided
// a branch from its threshold.
struct Trace {
    bool collided = false, pushed = false;
    bool floor = false, bounced = false, settled = false;
    bool wall = false, died = false;
    bool tried = false;  // a free slot that passed the spawn probability
    int candidate = -1;  // the candidate that broke off
    bool drip = false;
    float margin = std::numeric_limits<float>::infinity();

    // A quantity that is exactly zero stays exactly zero on both sides (a
    // still piece, a flat blur), so it decides nothing by rounding.
    void near(float value, float threshold) {
        if (value == 0.0f && threshold == 0.0f) return;
        margin = std::min(margin, std::fabs(value - threshold));
    }
};

namespace detail {

inline Vec2 blurSlope(const Grid& field, Vec2 q) {
    const auto b = [&](Vec2 p) { return field.sample(p).z; };
    return {b(q + Vec2{0.004f, 0.0f}) - b(q - Vec2{0.004f, 0.0f}),
            b(q + Vec2{0.0f, 0.004f}) - b(q - Vec2{0.0f, 0.004f})};
}

inline void live(Slot& s, uint32_t i, const Uniforms& u, const Scene& in, Trace& tr) {
    const float dt = u.frame.dt, aspect = u.frame.aspect;
    const uint32_t f = u.frame.cycleFrame;

    const float sizeMid = 0.5f * (u.mSizeMin + u.mSizeMax);
    const float tau = u.mTau * std::clamp(s.size / std::max(sizeMid, 1e-4f), 0.35f, 2.8f);
    const float k = std::exp(-dt / tau);
    const Vec2 gv{0.0f, -s.grav * tau};
    const Vec2 vOld = s.vel;
    s.vel = gv + (vOld - gv) * k;
    s.vel = s.vel + Vec2{roll(i, kTurbX, f) - 0.5f, roll(i, kTurbY, f) - 0.5f} * u.mTurb * Vec2{1.0f / aspect, 1.0f} *
                        std::sqrt(dt) * 4.0f;
    s.pos = s.pos + gv * dt + (vOld - gv) * tau * (1.0f - k);

    const float age = (1.0f - s.life) * u.mLife;
    if (u.mCollide > 0.0f) {
        tr.near(age, 0.08f);
        tr.near(std::fabs(s.z), 0.28f);
    }
    if (u.mCollide > 0.0f && age > 0.08f && std::fabs(s.z) < 0.28f) {
        const Vec4 fc = in.field.sample(s.pos);
        tr.near(fc.x, 0.5f);
        if (fc.x > 0.5f) {
            const Vec2 gn = blurSlope(in.field, s.pos);
            const Vec2 gP{gn.x / aspect, gn.y};
            const float gl = length(gP);
            if (gl > 1e-6f) {
                const Vec2 n = Vec2{-gP.x, -gP.y} / gl;
                Vec2 vP{s.vel.x * aspect, s.vel.y};
                const Vec4 body = in.phys.sample(s.pos);
                Vec2 bP = Vec2{body.x, body.y} * 1.6f;
                bP.x *= aspect;
                Vec2 vr = vP - bP;
                const float vn = dot(vr, n);
                tr.near(vn, 0.0f);
                if (vn < 0.0f) {
                    const Vec2 vt = vr - n * vn;
                    const float r = u.mRest * u.mCollide;
                    const float fr = u.mFric * u.mCollide;
                    vr = n * (-r * vn) + vt * (1.0f - fr);
                    s.spin += (vt.x * n.y - vt.y * n.x) * 40.0f * fr;
                    s.tiltv += std::fabs(vn) * 6.0f * fr;
                    vP = bP + vr;
                    s.vel = {vP.x / aspect, vP.y};
                    tr.collided = true;
                }
                const float pen = std::max((fc.y - 0.5f) * 0.03f, 0.0f) + 0.004f;
                s.pos = s.pos + Vec2{n.x / aspect, n.y} * pen * u.mCollide;
                tr.pushed = true;
            }
        }
    }

    if (u.mFloor > 0.5f && u.mCollide > 0.0f) {
        tr.near(s.grav, 0.05f);
        if (s.grav > 0.05f) {
            const float fy = 0.03f + s.size * 0.5f;
            tr.near(s.pos.y, fy);
            if (s.pos.y < fy) {
                tr.floor = true;
                s.pos.y = fy;
                tr.near(s.vel.y, 0.0f);
                if (s.vel.y < 0.0f) {
                    // A piece that lay still has fallen only what one frame of
                    // gravity gives, and stays down: its bounce, about mRest x
                    // gravity x dt, tops 0.06 for "Solid" at 30 fps and below,
                    // and it would hop on the floor for ever.
                    const float oneFrame = s.grav * tau * (1.0f - k) * 1.001f + 1e-5f;
                    tr.near(-s.vel.y, oneFrame);
                    const bool lay = -s.vel.y <= oneFrame;
                    tr.bounced = true;
                    s.vel.y = -s.vel.y * u.mRest;
                    tr.near(s.vel.y, 0.06f);
                    if (s.vel.y < 0.06f || lay) {
                        s.vel.y = 0.0f;
                        tr.settled = true;
                    }
                    s.vel.x *= 1.0f - u.mFric * 0.7f;
                    s.spin *= 0.4f;
                    s.tiltv *= 0.3f;
                }
                s.vel.x *= std::exp(-dt * 6.0f * u.mFric);
                s.tilt = mix(s.tilt, std::floor(s.tilt / 3.14159f + 0.5f) * 3.14159f, 0.25f);
            }
        }
    }

    if (u.mCollide > 0.0f) {
        tr.near(s.pos.x, 0.0f);
        tr.near(s.pos.x, 1.0f);
        if (s.pos.x < 0.0f || s.pos.x > 1.0f) tr.near(s.vel.x, 0.0f);
        if (s.pos.x < 0.0f && s.vel.x < 0.0f) {
            s.pos.x = 0.0f;
            s.vel.x = -s.vel.x * u.mRest;
            tr.wall = true;
        }
        if (s.pos.x > 1.0f && s.vel.x > 0.0f) {
            s.pos.x = 1.0f;
            s.vel.x = -s.vel.x * u.mRest;
            tr.wall = true;
        }
    }

    s.zv *= k;
    s.z = std::clamp(s.z + s.zv * dt, -1.1f, 3.0f);
    s.angle += s.spin * dt;
    s.spin *= std::exp(-dt / 1.5f);
    s.tilt += s.tiltv * dt;
    s.tiltv *= std::exp(-dt / 2.0f);
    s.life -= dt / (u.mLife * s.lifeS);

    for (const float edge : {-0.2f, 1.2f}) tr.near(s.pos.x, edge);
    for (const float edge : {-0.2f, 1.35f}) tr.near(s.pos.y, edge);
    if (s.pos.x < -0.2f || s.pos.x > 1.2f || s.pos.y < -0.2f || s.pos.y > 1.35f) {
        s.life = 0.0f;
        tr.died = true;
    }
}

// A rejection test of several conditions decides robustly when one true
// condition is clear of its threshold, or when every condition is.
struct Reject {
    bool any = false;
    float clearTrue = -1.0f;
    float leastFalse = std::numeric_limits<float>::infinity();
    void test(bool cond, float value, float threshold) {
        const float m = std::fabs(value - threshold);
        if (cond) {
            any = true;
            clearTrue = std::max(clearTrue, m);
        } else {
            leastFalse = std::min(leastFalse, m);
        }
    }
    float margin() const { return any ? clearTrue : leastFalse; }
};

inline void breakOff(Slot& s, uint32_t i, const Uniforms& u, const Scene& in, Trace& tr) {
    const float aspect = u.frame.aspect;
    const uint32_t f = u.frame.cycleFrame;
    const float chance = std::min(u.amount * 0.6f * u.mSpawn, 0.95f);
    const float spawnRoll = roll(i, kSpawn, f);
    tr.near(spawnRoll, chance);
    if (!(spawnRoll < chance)) return;
    tr.tried = true;

    for (uint32_t n = 0; n < 24; ++n) {
        const Vec2 c = candidate(i, n, f);
        const Vec4 body = in.phys.sample(c);
        const Vec2 bv = Vec2{body.x, body.y} * 1.6f;
        const float spd = length(bv * Vec2{aspect, 1.0f});
        const float edge = 1.0f - std::fabs(in.field.sample(c).z - 0.5f) * 2.0f;
        const float mot = u.frame.useMotion > 0.5f ? in.motion.sample(c).x : 1.0f;
        const float alpha = in.fx.sample(c).w;

        Reject reject;
        reject.test(edge < 0.35f, edge, 0.35f);
        reject.test(mot < 0.3f, mot, 0.3f);
        reject.test(alpha < 0.6f, alpha, 0.6f);
        tr.margin = std::min(tr.margin, reject.margin());
        if (reject.any) continue;

        const Vec2 gn = blurSlope(in.field, c);
        const float gl = length(gn);
        if (gl != 0.0f) tr.near(gl, 1e-5f);
        const Vec2 nout = gl > 1e-5f ? Vec2{-gn.x, -gn.y} / gl : Vec2{};
        tr.near(spd, 0.15f);
        if (u.mDrip > 0.0f && spd < 0.15f) tr.near(nout.y, -0.55f);
        const bool drip = u.mDrip > 0.0f && nout.y < -0.55f && spd < 0.15f;
        if (spd < 0.15f && !drip) continue;
        if (drip) {
            const float dripRoll = roll(i, kDrip, f);
            tr.near(dripRoll, 0.25f);
            if (dripRoll > 0.25f) continue;
        }

        const Vec4 hh{roll(i, kPiece, f), roll(i, kPiece + 1, f), roll(i, kPiece + 2, f), roll(i, kPiece + 3, f)};
        const float strong = smoothstep(0.15f, 1.2f, spd);
        s.pos = c;
        const Vec2 inherited = bv * u.mInherit * u.inertia;
        if (drip) {
            s.vel = {0.0f, -0.05f};
        } else {
            s.vel = inherited +
                    nout * (u.mPop * (0.6f + 0.8f * hh.z) * (0.5f + strong)) * Vec2{1.0f / aspect, 1.0f} * u.inertia +
                    Vec2{hh.x - 0.5f, hh.y - 0.5f} * Vec2{0.14f / aspect, 0.14f} * (0.5f + strong);
        }
        s.z = 0.0f;
        s.zv = drip ? 0.0f : (hh.w - 0.5f) * 2.0f * (u.mPop * 1.8f + 0.15f) * (0.4f + strong) * u.inertia;
        s.life = 1.0f;
        s.grav = (u.mG >= 0.0f && u.mG < 0.5f) ? 0.02f + 0.12f * hh.x : u.mG * (0.8f + 0.4f * hh.x);
        s.angle = 0.0f;
        s.spin = (hh.y - 0.5f) * 2.0f * u.mSpin * (0.5f + strong);
        s.tilt = 0.0f;
        s.tiltv = (hh.z - 0.5f) * 2.0f * (u.mSpin * 1.2f + 0.4f) * (0.4f + strong);

        const float sMid = 0.5f * (u.mSizeMin + u.mSizeMax);
        const float target = u.mSizeBy >= 0.0f ? u.mSizeMax : u.mSizeMin;
        float size = mix(sMid, target, strong * std::fabs(u.mSizeBy)) * (0.65f + 0.7f * hh.z);
        size *= std::exp((hh.w - 0.5f) * 1.9f);
        s.size = std::clamp(size, u.mSizeMin * 0.4f, u.mSizeMax * 2.0f);

        const float massK = std::clamp(s.size / std::max(sMid, 1e-4f), 0.4f, 2.5f);
        if (!drip) s.vel = (s.vel - inherited) / std::sqrt(massK) + inherited * (0.7f + 0.6f * fract(hh.y * 5.3f));

        s.lifeS = 0.6f + 0.8f * fract(hh.x * 7.31f + hh.w);
        s.phase = hh.x * 97.0f;
        s.spawned = 1.0f;
        tr.candidate = static_cast<int>(n);
        tr.drip = drip;
        return;
    }
}

}  // namespace detail

// Slot `slot` one frame on: what the four stages of the program write.
inline Slot step(const Slot& in, int slot, const Uniforms& u, const Scene& scene, Trace* trace = nullptr) {
    Trace local;
    Trace& tr = trace != nullptr ? *trace : local;
    Slot s = in;
    const uint32_t i = static_cast<uint32_t>(slot);
    s.spawned = 0.0f;
    s.lifeS = in.lifeS > 0.1f ? in.lifeS : 1.0f;
    if (s.life > 0.0f)
        detail::live(s, i, u, scene, tr);
    else
        detail::breakOff(s, i, u, scene, tr);
    s.life = std::max(s.life, 0.0f);
    return s;
}

}  // namespace simport
