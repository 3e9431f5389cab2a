// oru_debris_bench: what debris costs per frame. Print runs on a synthetic
// dance (keyed discs swinging on a textured ground) at each output size,
// with "Material" "None" and with each material at "Debris" 1, one instance
// each, taking turns frame by frame; and the
// debris passes are also timed alone: the simulation and atlas step, and the
// drawing of the pieces. Every figure is wall time from the start of the work
// to the end of a glFinish (GL timestamps miss llvmpipe's deferred work),
// median over the frames, beside a plain full-screen copy of the input
// measured the same way.
//
//   oru_debris_bench [--size WxH[,WxH...]] [--frames N] [--warm N] [--material LABEL ...]
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Figures.h"
#include "HeadlessGL.h"
#include "HostText.h"
#include "OutputShaders.h"
#include "PassShaders.h"
#include "effects/print/Print.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/FFGLShader.h"
#include "ffgl/ffglex/GLLoader.h"
#include "ffgl/ffglex/Scoped.h"

namespace {

struct Size {
    int w, h;
};

using oruhost::median;

// Milliseconds on the steady clock. The first glFinish drains work queued earlier, so it isn't
// charged to this call; the second holds the clock until the work's own commands have executed,
// not merely been issued.
double msOf(const std::function<void()>& work) {
    glFinish();
    const auto t0 = std::chrono::steady_clock::now();
    work();
    glFinish();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The host's side: an input texture refilled each frame and an RGBA8 output.
class Stage {
public:
    // Allocates the RGBA byte buffer once for dance() to refill. The constructor leaves the
    // framebuffer bound and the viewport at full size; copyCost() sets no viewport of its own and
    // draws with this one.
    explicit Stage(Size s) : size_(s), pixels_(static_cast<size_t>(s.w) * static_cast<size_t>(s.h) * 4) {
        glGenTextures(1, &input_);
        glBindTexture(GL_TEXTURE_2D, input_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s.w, s.h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // Both textures have a single level. The default minifying filter expects mipmaps, which
        // would leave the input incomplete and sample as black, so a filter without mipmaps is set
        // on the one that gets sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenTextures(1, &outTex_);
        glBindTexture(GL_TEXTURE_2D, outTex_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s.w, s.h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outTex_, 0);
        glViewport(0, 0, s.w, s.h);
    }
    // Needs the context still current, which main() ensures by creating the context before any
    // Stage. Unbinding comes first so that the framebuffer being deleted is not the bound one.
    ~Stage() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo_);
        glDeleteTextures(1, &outTex_);
        glDeleteTextures(1, &input_);
    }
    // Three keyed dancers swinging across a checked ground, premultiplied.
    void dance(int frame) {
        // The picture depends on the frame number alone, so a given frame is the same in every run
        // at the same size.
        const float t = static_cast<float>(frame) / 60.0f;
        const float h = static_cast<float>(size_.h);
        float cx[3], cy[3];
        for (int k = 0; k < 3; ++k) {
            // At 1920x1080 the discs centre on x = 480, 960 and 1440, swing 129.6 pixels either
            // way and have a radius of 172.8, so neighbours can overlap.
            cx[k] = static_cast<float>(size_.w) * (0.25f + 0.25f * static_cast<float>(k)) + 0.12f * h * std::sin(t * 5.0f + static_cast<float>(k) * 2.0f);
            cy[k] = h * 0.5f + 0.1f * h * std::cos(t * 4.0f + static_cast<float>(k));
        }
        const float r = 0.16f * h;
        for (int y = 0; y < size_.h; ++y)
            for (int x = 0; x < size_.w; ++x) {
                float a = 0.0f;
                for (int k = 0; k < 3; ++k) {
                    const float d = std::hypot(static_cast<float>(x) - cx[k], static_cast<float>(y) - cy[k]);
                    // Coverage falls from 1 to 0 over the last pixel inside the radius: 0.4 pixels
                    // inside gives 0.4. Taking the maximum rather than the sum keeps overlapping
                    // discs at 1 or below.
                    a = std::max(a, std::clamp(r - d, 0.0f, 1.0f));
                }
                // The checks are 24 pixels wide at any output size, so a larger frame holds more
                // of them. Pixel (30, 10) lies in cell (1, 0), an odd sum, and takes the second
                // colour.
                const bool check = ((x / 24) + (y / 24)) % 2 == 0;
                uint8_t* p = &pixels_[(static_cast<size_t>(y) * static_cast<size_t>(size_.w) + static_cast<size_t>(x)) * 4];
                const float c[3] = {check ? 0.8f : 0.3f, 0.55f, check ? 0.3f : 0.7f};
                // Colour is multiplied by coverage before rounding: 0.8 at half coverage is stored
                // as 102 beside an alpha of 128. Both factors stay within 0 to 1, so the byte
                // can't overflow.
                for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(std::lround(c[i] * a * 255.0f));
                p[3] = static_cast<uint8_t>(std::lround(a * 255.0f));
            }
        glBindTexture(GL_TEXTURE_2D, input_);
        // Reuses the storage from the constructor. The callers do this outside msOf(), whose
        // opening glFinish absorbs the upload.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size_.w, size_.h, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    GLuint input() const { return input_; }
    GLuint fbo() const { return fbo_; }
    Size size() const { return size_; }

private:
    Size size_;
    std::vector<uint8_t> pixels_;
    GLuint input_ = 0, outTex_ = 0, fbo_ = 0;
};

class BenchPrint : public Print {
public:
    // The name must be one that Print registers, because the looked-up parameter is used directly.
    void set(const char* name, float v) { GetParam(std::string(name))->SetValue(v); }
    const ffglex::FFGLScreenQuad& quad() const { return Quad(); }
};

// Times are medians in milliseconds. A configuration whose debris has run no frame keeps zeros in
// step, draw and live.
struct Figures {
    double frame = 0.0, step = 0.0, draw = 0.0;
    int live = 0;
};

// Reads one row of 96 float texels and counts those whose first channel is above zero; i * 4 steps
// over the other three. It leaves the read framebuffer bound to the debris state, so the caller
// has to bind its own again.
int liveSlots(const fx::Debris& d) {
    float s1[96 * 4];
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.state(1).GetGLID());
    glReadPixels(0, 0, 96, 1, GL_RGBA, GL_FLOAT, s1);
    int n = 0;
    for (int i = 0; i < 96; ++i) n += s1[i * 4] > 0.0f ? 1 : 0;
    return n;
}

// Every configuration has its own instance; they take turns frame by frame,
// the first of each round rotating, so all see the machine in the same state.
std::vector<Figures> measure(Stage& stage, const std::vector<float>& materials, int warm, int frames) {
    const Size s = stage.size();
    std::vector<std::unique_ptr<BenchPrint>> fxs;
    for (float material : materials) {
        fxs.push_back(std::make_unique<BenchPrint>());
        glBindFramebuffer(GL_FRAMEBUFFER, stage.fbo());
        glViewport(0, 0, s.w, s.h);
        if (fxs.back()->InitGL({0, 0, static_cast<uint32_t>(s.w), static_cast<uint32_t>(s.h)}) != ffgl::kSuccess) {
            std::fprintf(stderr, "oru_debris_bench: Print did not initialise\n");
            std::exit(1);
        }
        fxs.back()->set("Material", material);
        // Set for material 0 as well, so the material is the one setting that differs between
        // configurations.
        fxs.back()->set("Debris", 1.0f);
    }
    // The texture's allocated size equals its used size, so there is no padding for the effect to
    // scale around.
    ffgl::FFGLTextureStruct tex{static_cast<uint32_t>(s.w), static_cast<uint32_t>(s.h), static_cast<uint32_t>(s.w),
                                static_cast<uint32_t>(s.h), stage.input()};
    ffgl::FFGLTextureStruct* list[] = {&tex};
    const ffgl::ProcessOpenGLStruct rec{1, list, stage.fbo()};
    const size_t count = fxs.size();
    std::vector<std::vector<double>> times(count);
    for (int n = 0; n < warm + frames; ++n) {
        stage.dance(n);
        for (size_t k = 0; k < count; ++k) {
            // With four configurations, frame 1 runs them in the order 1, 2, 3, 0. The time below
            // must be filed under this same index, not under k.
            BenchPrint& fx = *fxs[(k + static_cast<size_t>(n)) % count];
            // Effect time follows the frame number at 60 frames a second, the clock dance() uses,
            // so a slow machine simulates the same motion as a fast one.
            fx.SetTime(static_cast<double>(n) / 60.0);
            // The previous instance may have left another framebuffer or viewport set, so both are
            // restored before the clock starts.
            glBindFramebuffer(GL_FRAMEBUFFER, stage.fbo());
            glViewport(0, 0, s.w, s.h);
            const double ms = msOf([&] { fx.ProcessOpenGL(rec); });
            if (n >= warm) times[(k + static_cast<size_t>(n)) % count].push_back(ms);
        }
    }
    std::vector<Figures> out(count);
    for (size_t k = 0; k < count; ++k) {
        BenchPrint& fx = *fxs[k];
        out[k].frame = median(times[k]);
        fx::Debris& d = fx.debris();
        if (d.frameCount() > 0) {
            // Counted before the separate timing below, which steps the simulation further; the
            // figure therefore belongs to the last full frame.
            out[k].live = liveSlots(d);
            fx::DebrisFrame f;
            f.hostFramebuffer = stage.fbo();
            f.viewport[2] = s.w;
            f.viewport[3] = s.h;
            f.record = fx::debrisMaterialRecord(materials[k], fx.GetAutomaticMaterial());
            f.controls.amount = 1.0f;
            f.physField = fx.fieldStage().body().current().GetTextureID();
            f.maskField = fx.fieldStage().mask().current().GetTextureID();
            // The motion texture is asked for only when the effect uses that field; otherwise 0
            // stands for no texture.
            f.motionField = fx.UsesMotionField() ? fx.fieldStage().motion().current().GetTextureID() : 0;
            std::vector<double> steps, draws;
            // Step and draw alternate, so each draw shows freshly stepped pieces. The field
            // textures stay those of the last full frame, and the passes are timed without the
            // rest of Print.
            for (int n = 0; n < frames; ++n) {
                // Binding GL_FRAMEBUFFER sets both the draw and read targets, which also undoes
                // the read binding left by liveSlots().
                glBindFramebuffer(GL_FRAMEBUFFER, stage.fbo());
                steps.push_back(msOf([&] { d.step(f, fx.quad()); }));
                draws.push_back(msOf([&] { d.draw(f, fx.quad()); }));
            }
            out[k].step = median(steps);
            out[k].draw = median(draws);
        }
        // GL resources are released here, while the context is current and before the instances
        // are destroyed on return.
        fx.DeInitGL();
    }
    return out;
}

double copyCost(Stage& stage, int frames) {
    ffglex::FFGLShader copy;
    ffglex::FFGLScreenQuad quad;
    if (!copy.Compile(kPassVS, kCopyFS) || !quad.Initialise()) return 0.0;
    std::vector<double> times;
    // Two extra passes run first and are dropped, which leaves exactly the requested number of
    // samples.
    for (int n = 0; n < frames + 2; ++n) {
        glBindFramebuffer(GL_FRAMEBUFFER, stage.fbo());
        const double ms = msOf([&] {
            ffglex::ScopedShaderBinding bind(copy.GetGLID());
            glBindTexture(GL_TEXTURE_2D, stage.input());
            // The sampler reads texture unit 0, so unit 0 has to be the active one when the input
            // is bound above.
            copy.Set("src", 0);
            quad.Draw();
            glBindTexture(GL_TEXTURE_2D, 0);
        });
        if (n >= 2) times.push_back(ms);
    }
    copy.FreeGLResources();
    quad.Release();
    return median(times);
}

struct Material {
    const char* label;
    float index;
};
// Labels must match --material exactly, spaces and capitals included; the number is the value
// given to the "Material" parameter. The longest label has ten characters, the width of the
// table's first column.
constexpr Material kMaterials[] = {{"Fragment", 2}, {"Solid", 3},  {"Leaf Paper", 4}, {"Water", 5},
                                   {"Viscous", 6},  {"Gas Fire", 7}, {"Light", 8},    {"Sparks", 9},
                                   {"Sand Dust", 10}, {"Digital", 11}};

}  // namespace

int main(int argc, char** argv) {
    std::vector<Size> sizes;
    int frames = 12, warm = 90;
    std::vector<Material> materials;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last without its value matches no branch below and ends in the usage
        // message with exit code 2.
        const bool hasValue = i + 1 < argc;
        if (a == "--size" && hasValue) {
            std::string error;
            const auto list = oruhost::parseSizeList(argv[++i], 8192, error);
            if (!list) {
                std::fprintf(stderr, "oru_debris_bench: %s\n", error.c_str());
                return 2;
            }
            for (const oruhost::Size& s : *list) sizes.push_back({s.width, s.height});
        } else if (a == "--frames" && hasValue) {
            // atoi gives 0 for text that is not a number, so "--frames abc" measures one frame.
            // The lower bound keeps the medians from being taken over nothing.
            frames = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--warm" && hasValue) {
            warm = std::max(0, std::atoi(argv[++i]));
        } else if (a == "--material" && hasValue) {
            const std::string label = argv[++i];
            bool found = false;
            for (const Material& m : kMaterials)
                if (label == m.label) {
                    materials.push_back(m);
                    found = true;
                }
            if (!found) {
                std::fprintf(stderr, "oru_debris_bench: no material \"%s\"\n", label.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: oru_debris_bench [--size WxH[,WxH...]] [--frames N] [--warm N] [--material LABEL ...]\n");
            return 2;
        }
    }
    if (sizes.empty()) sizes = {{1920, 1080}, {3840, 2160}};
    if (materials.empty()) materials = {{"Leaf Paper", 4}, {"Gas Fire", 7}, {"Sparks", 9}};

    std::string error;
    // Must outlive every Stage and effect made below. The loader runs second because it needs a
    // current context to look up functions.
    auto gl = oruhost::HeadlessGL::create(error);
    if (!gl || !ffglex::initGLLoader()) {
        std::fprintf(stderr, "oru_debris_bench: no GL context: %s\n", error.c_str());
        return 1;
    }
    std::printf("wall time to glFinish, median of %d frames after %d warm-up frames; %s\n", frames, warm,
                gl->versionText().c_str());
    for (const Size& s : sizes) {
        Stage stage(s);
        // Fills the input before the copy is timed; until then the texture's contents are
        // undefined.
        stage.dance(0);
        const double copy = copyCost(stage, frames);
        // Material 0 goes first as the reference, so the result for materials[k] is figures[k +
        // 1].
        std::vector<float> configs{0.0f};
        for (const Material& m : materials) configs.push_back(m.index);
        const std::vector<Figures> figures = measure(stage, configs, warm, frames);
        const Figures& none = figures[0];
        std::printf("\n%dx%d   copy %.2f ms   Print, Material None %.1f ms (%.1f copies)\n", s.w, s.h, copy, none.frame,
                    none.frame / copy);
        std::printf("  %-10s %9s %7s %12s %13s %11s %5s\n", "material", "frame ms", "x None", "sim+atlas ms",
                    "% of frame", "pieces ms", "live");
        for (size_t k = 0; k < materials.size(); ++k) {
            const Figures& f = figures[k + 1];
            // The ratio is against the None frame, the percentage against this material's own
            // frame: a step of 1.5 ms in a 60 ms frame prints 2.50%.
            std::printf("  %-10s %9.1f %7.3f %12.3f %12.2f%% %11.2f %5d\n", materials[k].label, f.frame,
                        f.frame / none.frame, f.step, 100.0 * f.step / f.frame, f.draw, f.live);
        }
    }
    return 0;
}
