// The built modules as a host sees them: loaded with dlopen and spoken to only
// through plugMain and SetLogCallback, with the GL context contract checked
// after every call.
#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <limits>
#include <string>
#include <vector>

#include "ffgl/FFGLAbi.h"
#include "support/GLTest.h"

using namespace ffgl;
using orutest::RGBA;

namespace {

// Filled by the log callbacks below and shared by the tests of this process, so a test that counts
// lines clears it first. It has no lock; the test that runs two threads sets a null callback
// instead of logging here.
std::vector<std::string> gLog;
// Copies the text into a string, so an entry does not depend on how long the module keeps its
// buffer.
void hostLog(char* text) { gLog.emplace_back(text); }
// The prefix tells which of two callbacks got a line, which is how the replacement test sees that
// the later one took over.
void otherLog(char* text) { gLog.emplace_back(std::string("other: ") + text); }

// Counts entries equal to the whole line, so text logged through otherLog, with its prefix, does
// not count as the plain line.
size_t countLog(const std::string& line) {
    size_t n = 0;
    for (const auto& l : gLog) n += l == line;
    return n;
}

// Owns one loaded module and turns its single entry point into typed helpers. Tests check loaded()
// before anything else, since the helpers call through the function pointers unchecked. Pointers
// the module returns may point into it, so they are read while the Module is in scope.
class Module {
public:
    explicit Module(const char* path) {
        // RTLD_NOW resolves the symbols here, so a missing one fails the load and not some later
        // call. RTLD_LOCAL keeps the exports out of the global scope, which matters because both
        // modules export the same two names.
        handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            // Records the failure and goes on: both entry points stay null, loaded() answers
            // false, and the test's own assertion stops it.
            ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
            return;
        }
        // dlsym gives null for a missing export; that too shows up in loaded() and not as a crash
        // at the first call.
        plugMain_ = reinterpret_cast<PlugMainFn>(dlsym(handle_, "plugMain"));
        setLog_ = reinterpret_cast<SetLogCallbackFn>(dlsym(handle_, "SetLogCallback"));
    }
    ~Module() {
        // Skipped after a failed load, when there is no handle to give back.
        if (handle_) dlclose(handle_);
    }
    bool loaded() const { return plugMain_ && setLog_; }
    void setLogCallback(LogFn f) { setLog_(f); }

    // Every call is watched for what it leaves behind in the context.
    FFMixed call(uint32_t code, FFMixed in, void* instance = nullptr) {
        // The guard runs the call inside a lambda, so the answer comes out through this captured
        // variable. The code number is passed along as the label of the call.
        FFMixed r{};
        guard_.around("code " + std::to_string(code), [&] { r = plugMain_(code, in, instance); });
        return r;
    }
    uint32_t callU(uint32_t code, FFMixed in, void* instance = nullptr) { return call(code, in, instance).UIntValue; }
    // Floats travel as their bit pattern in the integer field: 1.0f arrives as 0x3F800000. A
    // failure answer would be turned into a float as well, so tests that expect failure use callU.
    float callF(uint32_t code, FFMixed in, void* instance = nullptr) {
        return bitsFloat(call(code, in, instance).UIntValue);
    }

    // process names the host's target to the guard itself; tests that instantiate first do it
    // through here.
    orutest::ContractGuard& guard() { return guard_; }
    // The entry point itself, for calls from a thread without a context.
    PlugMainFn entry() const { return plugMain_; }

    // The viewport record lives on this stack frame, so it is valid for the length of the call. A
    // failure becomes null; otherwise the pointer is the id that later calls pass back, and the
    // caller ends it with deinstantiate.
    void* instantiate(uint32_t w, uint32_t h) {
        FFGLViewportStruct vp{0, 0, w, h};
        FFMixed r = call(FF_INSTANTIATE_GL, mixedPtr(&vp));
        return r.UIntValue == kFailure ? nullptr : r.PointerValue;
    }
    bool deinstantiate(void* instance) { return callU(FF_DEINSTANTIATE_GL, mixedUInt(0), instance) == kSuccess; }
    // True means the call was accepted, not that the value was kept as given: for the copy
    // effect's Gain, 9 is accepted and reads back as 4.
    bool setParam(void* instance, uint32_t index, float v) {
        SetParameterStruct s{index, mixedFloat(v)};
        return callU(FF_SET_PARAMETER, mixedPtr(&s), instance) == kSuccess;
    }
    float getParam(void* instance, uint32_t index) { return callF(FF_GET_PARAMETER, mixedUInt(index), instance); }
    // Draws one frame from a single input into the target's framebuffer. The texture, list and
    // frame records are locals that end with the call. The guard learns of the target before the
    // call it watches.
    bool process(void* instance, const orutest::HostTexture& in, const orutest::HostTarget& out) {
        // Picture size and storage size are passed apart. A 6 x 4 picture in 16 x 8 storage fills
        // 6/16 = 0.375 of the width and 4/8 = 0.5 of the height, and an effect has to scale its
        // texture coordinates by that.
        FFGLTextureStruct tex{static_cast<uint32_t>(in.width()), static_cast<uint32_t>(in.height()),
                              static_cast<uint32_t>(in.hwWidth()), static_cast<uint32_t>(in.hwHeight()), in.name()};
        FFGLTextureStruct* list[] = {&tex};
        ProcessOpenGLStruct rec{1, list, out.fbo()};
        guard_.setHost(out);
        return callU(FF_PROCESS_OPENGL, mixedPtr(&rec), instance) == kSuccess;
    }

private:
    void* handle_ = nullptr;
    PlugMainFn plugMain_ = nullptr;
    SetLogCallbackFn setLog_ = nullptr;
    orutest::ContractGuard guard_;
};

// A 6 x 4 picture of distinct premultiplied colours, some transparent.
std::vector<RGBA> testPicture() {
    // Filled row by row, so texel i lies at x = i % 6, y = i / 6; expectPicture reports that same
    // i.
    std::vector<RGBA> p;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            // Alpha is 0 where x + y divides by 3, else 0.5 in the last column, else 1. At x = 5,
            // y = 2 the sum is 7, so alpha is 0.5 and the texel is (0.5, 0.333, 0.125, 0.5):
            // colour is already multiplied by alpha, and transparent texels are zero throughout.
            const float a = (x + y) % 3 == 0 ? 0.0f : (x == 5 ? 0.5f : 1.0f);
            p.push_back({a * static_cast<float>(x) / 5.0f, a * static_cast<float>(y) / 3.0f, a * 0.25f, a});
        }
    return p;
}

// Compares channel by channel; the default tolerance is one step of an 8-bit channel. A failure
// names the texel: "texel 17" in a 6 x 4 picture is x = 5, y = 2.
void expectPicture(const std::vector<RGBA>& got, const std::vector<RGBA>& want, float tol = 1.0f / 255.0f) {
    // Must stop here on a mismatch, since the loop indexes both vectors by the size of the first.
    // The assertion leaves this helper only; the calling test carries on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].r, want[i].r, tol) << "texel " << i;
        EXPECT_NEAR(got[i].g, want[i].g, tol) << "texel " << i;
        EXPECT_NEAR(got[i].b, want[i].b, tol) << "texel " << i;
        EXPECT_NEAR(got[i].a, want[i].a, tol) << "texel " << i;
    }
}

// Compares raw memory and not struct fields, so a change of field order, width or padding in the
// record fails here even if the code still compiles.
TEST(PrintBoundary, InformationRecordByteForByte) {
    Module m(ORU_PRINT_MODULE);
    ASSERT_TRUE(m.loaded());
    const auto* info = static_cast<const unsigned char*>(m.call(FF_GET_INFO, mixedUInt(0)).PointerValue);
    ASSERT_NE(info, nullptr);
    // Starts as zeros, which supply the unused end of the name and the type field in the last four
    // bytes: 4 + 4 + 4 + 16 + 4 = 32.
    unsigned char want[32] = {};
    want[0] = 2;  // API major, little-endian
    want[4] = 1;  // API minor
    // Four characters without a terminator: the name starts directly behind them, at byte 12, and
    // its nine characters end at byte 20.
    std::memcpy(want + 8, "ORPT", 4);
    std::memcpy(want + 12, "Oru Print", 9);  // the rest of the 16 bytes stays zero
    // type: effect, 0
    EXPECT_EQ(std::memcmp(info, want, sizeof(want)), 0);
}

TEST(PrintBoundary, ExtendedRecordAndCapabilities) {
    Module m(ORU_PRINT_MODULE);
    ASSERT_TRUE(m.loaded());
    const auto* ext =
        static_cast<const PluginExtendedInfoStruct*>(m.call(FF_GET_EXTENDED_INFO, mixedUInt(0)).PointerValue);
    ASSERT_NE(ext, nullptr);
    // The plug-in takes its version from the project's build settings, so raising the version
    // there means changing these two numbers as well.
    EXPECT_EQ(ext->PluginMajorVersion, 1u);
    EXPECT_EQ(ext->PluginMinorVersion, 0u);
    ASSERT_NE(ext->Description, nullptr);
    ASSERT_NE(ext->About, nullptr);
    EXPECT_STREQ(ext->Description, "");
    EXPECT_STREQ(ext->About, "");
    EXPECT_EQ(ext->FreeFrameExtendedDataSize, 0u);
    EXPECT_EQ(ext->FreeFrameExtendedDataBlock, nullptr);

    EXPECT_EQ(m.callU(FF_INITIALISE_V2, mixedUInt(0)), kSuccess);
    // The two input-frame capabilities answer with a count, here exactly one input; the others
    // answer supported or not. The last row is a number the module does not know, which has to
    // answer unsupported.
    const struct {
        uint32_t cap;
        uint32_t answer;
    } caps[] = {{FF_CAP_MINIMUM_INPUT_FRAMES, 1}, {FF_CAP_MAXIMUM_INPUT_FRAMES, 1}, {FF_CAP_SET_TIME, kSupported},
                {FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION, kUnsupported}, {999, kUnsupported}};
    for (const auto& c : caps) EXPECT_EQ(m.callU(FF_GET_PLUGIN_CAPS, mixedUInt(c.cap)), c.answer) << c.cap;
    EXPECT_EQ(m.callU(FF_ENABLE_PLUGIN_CAP, mixedUInt(FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION)), kFailure);
    EXPECT_EQ(m.call(FF_GET_PLUGIN_SHORT_NAME, mixedUInt(0)).PointerValue, nullptr);
    EXPECT_EQ(m.callU(FF_DEINITIALISE, mixedUInt(0)), kSuccess);
}

TEST(PrintBoundary, ProcessesAndDeinstantiates) {
    Module m(ORU_PRINT_MODULE);
    ASSERT_TRUE(m.loaded());
    // The storage is larger than the picture on both sides, so an effect that samples the whole
    // texture gives a wrong picture.
    orutest::HostTexture in(6, 4, 16, 8, testPicture());
    orutest::HostTarget out(6, 4);
    // Magenta shows up any texel the effect leaves undrawn: its blue is 1, while the brightest
    // blue expected below is 0.25 * 0.95 = 0.2375.
    out.clear({1, 0, 1, 1});
    m.guard().setHost(out);
    void* a = m.instantiate(6, 4);
    ASSERT_NE(a, nullptr);
    // Every block keeps the warmed photograph, over the whole frame, without
    // gutters: a picture worked out from the input alone.
    const struct {
        // Indices follow the host order in the parameter table of the next test: 8 is Keep, 7
        // Gutter, 20 Inertia, and 21 Scope, where 0 means Full Frame. Inserting or moving a
        // parameter means changing them here.
        uint32_t index;
        float value;
    } settings[] = {{8, 1.0f}, {7, 0.0f}, {20, 0.0f}, {21, 0.0f}};
    for (const auto& s : settings) ASSERT_TRUE(m.setParam(a, s.index, s.value));
    ASSERT_TRUE(m.process(a, in, out));
    std::vector<RGBA> want;
    for (const RGBA& t : testPicture()) {
        // Undoes the premultiplication. Transparent texels take factor 0, which avoids dividing by
        // zero and makes them black in a picture that is opaque throughout.
        const float k = t.a > 0.0f ? 1.0f / t.a : 0.0f;
        // The factors are the warm tint, clamped as the framebuffer would clamp. For the texel
        // (0.5, 0.333, 0.125, 0.5), k is 2: red 1.025 becomes 1, green is 0.66 and blue 0.2375.
        want.push_back({std::fmin(t.r * k * 1.025f, 1.0f), std::fmin(t.g * k * 0.99f, 1.0f),
                        std::fmin(t.b * k * 0.95f, 1.0f), 1.0f});
    }
    expectPicture(out.read(), want, 3.0f / 255.0f);
    EXPECT_TRUE(m.deinstantiate(a));
    EXPECT_EQ(m.callU(FF_DEINITIALISE, mixedUInt(0)), kSuccess);
}

// The host's view of the parameter list: names, display names, kinds,
// ranges, defaults and option labels, in host order.
TEST(PrintBoundary, TwentyFiveParameters) {
    Module m(ORU_PRINT_MODULE);
    ASSERT_TRUE(m.loaded());
    const std::vector<std::string> noLabels;
    // One row per parameter, and the row number is the host's index. Saved host settings may hang
    // on names and order, so a change here is a change to what hosts see.
    const struct Row {
        const char* name;
        const char* display;
        uint32_t type;
        // The order is min, max, default; the copy effect's table further down puts the default
        // first. For options the maximum is the last label's index: five palettes give 0 to 4.
        float min, max, def;
        std::vector<std::string> labels;
    } rows[] = {
        {"Palette", "Palette", FF_TYPE_OPTION, 0, 4, 0, {"Riso", "CMYK", "Newsprint", "Neon", "Blueprint"}},
        {"Block_Size", "Block Size", FF_TYPE_STANDARD, 0.03f, 0.6f, 0.22f, noLabels},
        {"Cell_Size", "Cell Size", FF_TYPE_STANDARD, 3, 30, 7, noLabels},
        {"Shuffle", "Shuffle", FF_TYPE_STANDARD, 0, 4, 0.6f, noLabels},
        {"Beat_Sync", "Beat Sync", FF_TYPE_BOOLEAN, 0, 1, 0, noLabels},
        {"Contrast", "Contrast", FF_TYPE_STANDARD, 0, 1, 0.4f, noLabels},
        {"Blocky_Edge", "Blocky Edge", FF_TYPE_STANDARD, 0, 1, 0.7f, noLabels},
        {"Gutter", "Gutter", FF_TYPE_STANDARD, 0, 1, 0.6f, noLabels},
        {"Keep", "Keep", FF_TYPE_STANDARD, 0, 1, 0.38f, noLabels},
        {"Volume_3D", "Volume 3D", FF_TYPE_STANDARD, 0, 1, 0, noLabels},
        {"Motion_Mode", "Motion Mode", FF_TYPE_OPTION, 0, 1, 0, {"No Motion", "Motion"}},
        {"Motion", "Motion", FF_TYPE_STANDARD, 0, 1, 1, noLabels},
        {"Motion_Sens", "Motion Sens", FF_TYPE_STANDARD, 0, 1, 0.6f, noLabels},
        {"Motion_Decay", "Motion Decay", FF_TYPE_STANDARD, 0, 0.99f, 0.92f, noLabels},
        {"Studio_3D", "Studio 3D", FF_TYPE_STANDARD, 0, 1, 0, noLabels},
        {"Debris", "Debris", FF_TYPE_STANDARD, 0, 1, 0.35f, noLabels},
        {"Collide", "Collide", FF_TYPE_STANDARD, 0, 1, 1, noLabels},
        {"Ground", "Ground", FF_TYPE_STANDARD, 0, 1, 1, noLabels},
        {"Material", "Material", FF_TYPE_OPTION, 0, 11, 0,
         {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks",
          "Sand Dust", "Digital"}},
        {"Edge_Smooth", "Edge Smooth", FF_TYPE_STANDARD, 0, 1, 0.8f, noLabels},
        {"Inertia", "Inertia", FF_TYPE_STANDARD, 0, 2, 1, noLabels},
        {"Scope", "Scope", FF_TYPE_OPTION, 0, 1, 1, {"Full Frame", "Person"}},
        {"Mask_Source", "Mask Source", FF_TYPE_OPTION, 0, 1, 0, {"Alpha (OruAlpha)", "Luma Key"}},
        {"Luma_Key", "Luma Key", FF_TYPE_STANDARD, 0, 1, 0.12f, noLabels},
        {"Render_Scale", "Render Scale", FF_TYPE_OPTION, 0, 3, 0, {"Auto", "Full", "75%", "50%"}},
    };
    // Checked before the loop, which walks the same fixed number of rows. A new parameter needs a
    // new row and both counts raised.
    ASSERT_EQ(m.callU(FF_GET_NUM_PARAMETERS, mixedUInt(0)), 25u);
    // Display names and current values are asked of an instance, so this test needs one, although
    // it draws no frame.
    orutest::HostTarget out(4, 4);
    m.guard().setHost(out);
    void* a = m.instantiate(4, 4);
    ASSERT_NE(a, nullptr);
    for (uint32_t i = 0; i < 25; ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        const char* name = static_cast<const char*>(m.call(FF_GET_PARAMETER_NAME, mixedUInt(i)).PointerValue);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, r.name);
        char display[32];
        // The module writes display names without a terminator. Zeroing the buffer and offering
        // one byte less than its size leaves a final zero, so the string comparison below ends in
        // time.
        std::memset(display, 0, sizeof(display));
        GetParamGroupStruct q{i, {display, sizeof(display) - 1}};
        EXPECT_EQ(m.callU(FF_GET_PARAM_DISPLAY_NAME, mixedPtr(&q), a), kSuccess);
        EXPECT_STREQ(display, r.display);
        EXPECT_EQ(m.callU(FF_GET_PARAMETER_TYPE, mixedUInt(i)), r.type);
        // Starts at -1 on both ends, which is no row's range, so a call that reports success
        // without writing the record is caught.
        GetRangeStruct range{i, {-1, -1}};
        EXPECT_EQ(m.callU(FF_GET_RANGE, mixedPtr(&range)), kSuccess);
        EXPECT_FLOAT_EQ(range.range.min, r.min);
        EXPECT_FLOAT_EQ(range.range.max, r.max);
        EXPECT_FLOAT_EQ(m.callF(FF_GET_PARAMETER_DEFAULT, mixedUInt(i)), r.def);
        // The default above is asked without an instance; the fresh instance must start at that
        // same value. This is read before the option check below changes the setting.
        EXPECT_FLOAT_EQ(m.getParam(a, i), r.def);
        ASSERT_EQ(m.callU(FF_GET_NUM_PARAMETER_ELEMENTS, mixedUInt(i)), r.labels.size());
        for (uint32_t e = 0; e < r.labels.size(); ++e) {
            GetParameterElementNameStruct en{i, e};
            const char* label = static_cast<const char*>(m.call(FF_GET_PARAMETER_ELEMENT_NAME, mixedPtr(&en)).PointerValue);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(r.labels[e], label);
        }
        // An option set past its labels reads back as the first.
        if (r.type == FF_TYPE_OPTION) {
            // The number of labels is one past the last index. For Palette that is 5: the call
            // succeeds, yet the value reads back as 0.
            ASSERT_TRUE(m.setParam(a, i, static_cast<float>(r.labels.size())));
            EXPECT_EQ(m.getParam(a, i), 0.0f);
        }
    }
    EXPECT_TRUE(m.deinstantiate(a));
    m.callU(FF_DEINITIALISE, mixedUInt(0));
}

// The test plug-in reports constructions to the host's log, which shows when
// the prototype and instances are made.
TEST(CopyBoundary, PrototypeMadeOnceAndNotForInformation) {
    Module m(ORU_COPY_MODULE);
    ASSERT_TRUE(m.loaded());
    // Lines from earlier tests would spoil the counts. The callback goes in before the first call,
    // so that no construction passes unseen.
    gLog.clear();
    m.setLogCallback(hostLog);
    ASSERT_NE(m.call(FF_GET_INFO, mixedUInt(0)).PointerValue, nullptr);
    ASSERT_NE(m.call(FF_GET_EXTENDED_INFO, mixedUInt(0)).PointerValue, nullptr);
    // The two information records come from the registration alone; a host that scans plug-ins
    // causes no effect to be constructed.
    EXPECT_EQ(countLog("Oru Copy: constructed"), 0u);
    EXPECT_EQ(m.callU(FF_GET_NUM_PARAMETERS, mixedUInt(0)), 3u);
    EXPECT_EQ(m.callU(FF_GET_NUM_PARAMETERS, mixedUInt(0)), 3u);
    EXPECT_EQ(m.callU(FF_INITIALISE_V2, mixedUInt(0)), kSuccess);
    // Three calls that need the prototype, two counts and one initialise, share a single
    // construction.
    EXPECT_EQ(countLog("Oru Copy: constructed"), 1u);
    EXPECT_EQ(m.callU(FF_DEINITIALISE, mixedUInt(0)), kSuccess);
    EXPECT_EQ(countLog("Oru Copy: destroyed"), 1u);
    // Cleared before the module is unloaded, so an object destroyed on the way out has no callback
    // left to reach.
    m.setLogCallback(nullptr);
}

TEST(CopyBoundary, LogCallbackReplacedAndCleared) {
    Module m(ORU_COPY_MODULE);
    ASSERT_TRUE(m.loaded());
    gLog.clear();
    m.setLogCallback(hostLog);
    m.setLogCallback(otherLog);
    // Makes the prototype, whose constructor logs. Only the callback set last may receive the
    // line, so one prefixed entry is expected and none from hostLog.
    m.callU(FF_INITIALISE_V2, mixedUInt(0));
    m.setLogCallback(nullptr);
    m.callU(FF_DEINITIALISE, mixedUInt(0));  // destroyed, with no one to tell
    ASSERT_EQ(gLog.size(), 1u);
    EXPECT_EQ(gLog[0], "other: Oru Copy: constructed");
}

TEST(CopyBoundary, ParameterTable) {
    Module m(ORU_COPY_MODULE);
    ASSERT_TRUE(m.loaded());
    const struct {
        const char* name;
        uint32_t type;
        // The order here is default, min, max, unlike the table for the print effect above.
        float def, min, max;
        std::vector<std::string> labels;
    } params[] = {
        {"Gain", FF_TYPE_STANDARD, 1.0f, 0.0f, 4.0f, {}},
        {"View", FF_TYPE_OPTION, 0.0f, 0.0f, 1.0f, {"Colour", "Alpha"}},
        {"Invert", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f, {}},
    };
    ASSERT_EQ(m.callU(FF_GET_NUM_PARAMETERS, mixedUInt(0)), 3u);
    // Each turn ends by dropping the prototype, so the next parameter's queries must be answered
    // correctly after a deinitialise too.
    for (uint32_t i = 0; i < 3; ++i) {
        const auto& p = params[i];
        const char* name = static_cast<const char*>(m.call(FF_GET_PARAMETER_NAME, mixedUInt(i)).PointerValue);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, p.name);
        EXPECT_EQ(m.callU(FF_GET_PARAMETER_TYPE, mixedUInt(i)), p.type);
        EXPECT_EQ(m.callF(FF_GET_PARAMETER_DEFAULT, mixedUInt(i)), p.def);
        GetRangeStruct range{i, {-1, -1}};
        EXPECT_EQ(m.callU(FF_GET_RANGE, mixedPtr(&range)), kSuccess);
        EXPECT_EQ(range.range.min, p.min);
        EXPECT_EQ(range.range.max, p.max);
        EXPECT_EQ(m.callU(FF_GET_NUM_PARAMETER_ELEMENTS, mixedUInt(i)), p.labels.size());
        for (uint32_t e = 0; e < p.labels.size(); ++e) {
            GetParameterElementNameStruct q{i, e};
            const char* label = static_cast<const char*>(m.call(FF_GET_PARAMETER_ELEMENT_NAME, mixedPtr(&q)).PointerValue);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label, p.labels[e]);
            GetParameterElementValueStruct v{i, e};
            // Both options of View carry their own index as value, 0 and 1, which is why the
            // expected value can be taken from the loop counter.
            EXPECT_EQ(m.callF(FF_GET_PARAMETER_ELEMENT_VALUE, mixedPtr(&v)), static_cast<float>(e));
        }
        EXPECT_EQ(m.callU(FF_GET_PARAMETER_USAGE, mixedUInt(i)), 0u);
        EXPECT_EQ(m.callU(FF_GET_PARAMETER_VISIBILITY, mixedUInt(i)), 1u);
        // Names stay valid for the life of the process, even after the
        // prototype that answered is gone.
        m.callU(FF_DEINITIALISE, mixedUInt(0));
        EXPECT_STREQ(name, p.name);
    }
}

TEST(CopyBoundary, TwoInstancesStartEqualAndLiveApart) {
    Module m(ORU_COPY_MODULE);
    ASSERT_TRUE(m.loaded());
    gLog.clear();
    m.setLogCallback(hostLog);
    // Storage wider than the picture but equally high: the used part is 6/8 = 0.75 across and 1
    // down.
    orutest::HostTexture in(6, 4, 8, 4, testPicture());
    orutest::HostTarget out(6, 4);
    m.guard().setHost(out);

    void* a = m.instantiate(6, 4);
    ASSERT_NE(a, nullptr);
    // Differs from the default of 1 and lies within 0 to 4, so it is stored unclamped, and a
    // setting leaking into the second instance would show.
    ASSERT_TRUE(m.setParam(a, 0, 3.0f));
    // Made for another viewport size than the 6 x 4 target it draws into later; the picture has to
    // come out right all the same.
    void* b = m.instantiate(640, 360);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a, b);
    // Prototype plus two instances, and a setting of one reaches no other.
    EXPECT_EQ(countLog("Oru Copy: constructed"), 3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(m.getParam(b, i), m.callF(FF_GET_PARAMETER_DEFAULT, mixedUInt(i))) << i;
    EXPECT_EQ(m.getParam(a, 0), 3.0f);

    // Deleting one (it never processed) leaves the other's GL objects intact.
    EXPECT_TRUE(m.deinstantiate(a));
    EXPECT_EQ(countLog("Oru Copy: destroyed"), 1u);
    ASSERT_TRUE(m.process(b, in, out));
    // At its defaults the effect passes the picture through, so this holds only if b kept a gain
    // of 1 and its shader and quad survived the deletion of a.
    expectPicture(out.read(), testPicture());
    EXPECT_TRUE(m.deinstantiate(b));
    m.callU(FF_DEINITIALISE, mixedUInt(0));
    m.setLogCallback(nullptr);
}

TEST(CopyBoundary, ParametersReachTheShader) {
    Module m(ORU_COPY_MODULE);
    ASSERT_TRUE(m.loaded());
    orutest::HostTexture in(6, 4, 6, 4, testPicture());
    orutest::HostTarget out(6, 4);
    m.guard().setHost(out);
    void* a = m.instantiate(6, 4);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(m.setParam(a, 0, 0.5f));  // Gain
    ASSERT_TRUE(m.setParam(a, 2, 1.0f));  // Invert
    ASSERT_TRUE(m.process(a, in, out));
    std::vector<RGBA> want = testPicture();
    // Inversion is taken against alpha, because the colours are premultiplied, and gain leaves
    // alpha alone. The texel (0.5, 0.333, 0.125, 0.5) becomes (0.25, 0.333, 0.4375, 0.5), and
    // transparent texels stay zero.
    for (RGBA& t : want) t = {t.a - t.r * 0.5f, t.a - t.g * 0.5f, t.a - t.b * 0.5f, t.a};
    expectPicture(out.read(), want, 1.5f / 255.0f);
    const char* display = static_cast<const char*>(m.call(FF_GET_PARAMETER_DISPLAY, mixedUInt(2), a).PointerValue);
    ASSERT_NE(display, nullptr);
    EXPECT_STREQ(display, "On");
    EXPECT_TRUE(m.deinstantiate(a));
}

// A display text is the host's to read after the call, also once the
// instance is gone (a host's render thread may delete it meanwhile); texts
// asked of several instances stay apart.
TEST(CopyBoundary, DisplayTextsOutliveTheirInstances) {
    Module m(ORU_COPY_MODULE);
    ASSERT_TRUE(m.loaded());
    orutest::HostTarget out(6, 4);
    m.guard().setHost(out);
    void* a = m.instantiate(6, 4);
    void* b = m.instantiate(6, 4);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(m.setParam(a, 0, 2.5f));  // Gain
    ASSERT_TRUE(m.setParam(a, 2, 1.0f));  // Invert
    // Hands back the module's own pointer without copying the text; the test is about how long
    // that pointer stays readable.
    const auto display = [&m](void* id, uint32_t index) {
        return static_cast<const char*>(m.call(FF_GET_PARAMETER_DISPLAY, mixedUInt(index), id).PointerValue);
    };
    // The four texts are fetched before one is read. If they shared a buffer, the last answer,
    // "Off", would show up in the others.
    const char* gainA = display(a, 0);
    const char* gainB = display(b, 0);
    const char* invertA = display(a, 2);
    const char* invertB = display(b, 2);
    EXPECT_TRUE(m.deinstantiate(a));
    EXPECT_TRUE(m.deinstantiate(b));
    ASSERT_TRUE(gainA && gainB && invertA && invertB);
    EXPECT_STREQ(gainA, "2.50");
    EXPECT_STREQ(gainB, "1.00");
    EXPECT_STREQ(invertA, "On");
    EXPECT_STREQ(invertB, "Off");
    m.callU(FF_DEINITIALISE, mixedUInt(0));
}

// Every malformed call answers failure (or clamps a value), changes nothing
// and leaves the instance working.
TEST(CopyBoundary, BadInputTable) {
    Module m(ORU_COPY_MODULE);
    ASSERT_TRUE(m.loaded());
    orutest::HostTexture in(6, 4, 8, 4, testPicture());
    orutest::HostTarget out(6, 4);
    m.guard().setHost(out);
    void* a = m.instantiate(6, 4);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(m.setParam(a, 0, 2.0f));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const double dnan = std::numeric_limits<double>::quiet_NaN();
    const double dinf = std::numeric_limits<double>::infinity();
    SetParameterStruct setNaN{0, mixedFloat(nan)}, setInf{0, mixedFloat(-inf)}, setBad{99, mixedFloat(1.0f)};
    SetBeatinfoStruct beatNaN{nan, 0.5f}, beatInf{120.0f, inf};
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    // One more than this driver's limit: with a limit of 16384 this is 16385. The boundary is thus
    // tested exactly on whatever machine runs it.
    const uint32_t past = static_cast<uint32_t>(largest) + 1;
    FFGLViewportStruct vpHuge{0, 0, 100000, 100}, vpWide{0, 0, 1u << 31, 1}, vpPastWide{0, 0, past, 1},
        vpPastHigh{0, 0, 1, past};
    GetRangeStruct rangeBad{99, {0, 0}};
    // Parameter 1 is View with elements 0 and 1, so element 7 is out of range; the second record
    // has a parameter that does not exist.
    GetParameterElementNameStruct elemBad{1, 7}, elemParamBad{99, 0};
    char buffer[8] = {};
    GetParamGroupStruct nameBad{99, {buffer, sizeof(buffer)}}, nameNull{0, {nullptr, 8}};
    // The first has no texture name but a plausible size; the second has a real texture but an
    // empty picture. Each breaks one rule only.
    FFGLTextureStruct texZero{6, 4, 8, 4, 0}, texEmpty{0, 0, 8, 4, in.name()};
    // A name the host deleted: binding it would raise an error in the host's queue.
    GLuint gone = 0;
    // A generated name becomes a texture only once it is bound. This one is released unbound, so
    // it is a nonzero number with no texture behind it.
    glGenTextures(1, &gone);
    glDeleteTextures(1, &gone);
    FFGLTextureStruct texGone{6, 4, 8, 4, gone};
    FFGLTextureStruct* listZero[] = {&texZero};
    FFGLTextureStruct* listEmpty[] = {&texEmpty};
    FFGLTextureStruct* listGone[] = {&texGone};
    FFGLTextureStruct* listNull[] = {nullptr};
    // Each record breaks a different link of the chain: the count, the list, the entry, the
    // texture name or size. The count of 0 comes with a non-null list, so the count itself must be
    // checked.
    ProcessOpenGLStruct noInputs{0, listZero, out.fbo()}, nullList{1, nullptr, out.fbo()},
        nullEntry{1, listNull, out.fbo()}, nameZero{1, listZero, out.fbo()}, sizeZero{1, listEmpty, out.fbo()},
        nameGone{1, listGone, out.fbo()};
    double tNaN = dnan, tInf = dinf;
    // A readable address the module never handed out. It has to be refused by looking the id up,
    // not by reading what it points to.
    int notAnInstance = 0;

    struct Case {
        const char* name;
        uint32_t code;
        FFMixed input;
        void* instance;
    };
    // The effect has parameters 0 to 2, so 3 is the first index out of range. The inputs point to
    // the locals above, which must outlive the loop.
    const Case cases[] = {
        {"set parameter, null record", FF_SET_PARAMETER, mixedPtr(nullptr), a},
        {"set parameter, NaN", FF_SET_PARAMETER, mixedPtr(&setNaN), a},
        {"set parameter, infinite", FF_SET_PARAMETER, mixedPtr(&setInf), a},
        {"set parameter, index out of range", FF_SET_PARAMETER, mixedPtr(&setBad), a},
        {"set parameter, no instance", FF_SET_PARAMETER, mixedPtr(&setBad), nullptr},
        {"set parameter, unknown instance", FF_SET_PARAMETER, mixedPtr(&setNaN), &notAnInstance},
        {"get parameter, index out of range", FF_GET_PARAMETER, mixedUInt(3), a},
        {"get parameter, unknown instance", FF_GET_PARAMETER, mixedUInt(0), &notAnInstance},
        {"display, index out of range", FF_GET_PARAMETER_DISPLAY, mixedUInt(3), a},
        {"name, index out of range", FF_GET_PARAMETER_NAME, mixedUInt(3), nullptr},
        {"default, index out of range", FF_GET_PARAMETER_DEFAULT, mixedUInt(1000), nullptr},
        {"type, index out of range", FF_GET_PARAMETER_TYPE, mixedUInt(3), nullptr},
        {"range, null record", FF_GET_RANGE, mixedPtr(nullptr), nullptr},
        {"range, index out of range", FF_GET_RANGE, mixedPtr(&rangeBad), nullptr},
        {"element name, null record", FF_GET_PARAMETER_ELEMENT_NAME, mixedPtr(nullptr), nullptr},
        {"element name, element out of range", FF_GET_PARAMETER_ELEMENT_NAME, mixedPtr(&elemBad), nullptr},
        {"element name, parameter out of range", FF_GET_PARAMETER_ELEMENT_NAME, mixedPtr(&elemParamBad), nullptr},
        {"element value, element out of range", FF_GET_PARAMETER_ELEMENT_VALUE, mixedPtr(&elemBad), nullptr},
        {"display name, index out of range", FF_GET_PARAM_DISPLAY_NAME, mixedPtr(&nameBad), a},
        {"display name, null buffer", FF_GET_PARAM_DISPLAY_NAME, mixedPtr(&nameNull), a},
        {"display name, null record", FF_GET_PARAM_DISPLAY_NAME, mixedPtr(nullptr), a},
        {"set time, null", FF_SET_TIME, mixedPtr(nullptr), a},
        {"set time, NaN", FF_SET_TIME, mixedPtr(&tNaN), a},
        {"set time, infinite", FF_SET_TIME, mixedPtr(&tInf), a},
        {"beat info, null", FF_SET_BEATINFO, mixedPtr(nullptr), a},
        {"beat info, NaN tempo", FF_SET_BEATINFO, mixedPtr(&beatNaN), a},
        {"beat info, infinite phase", FF_SET_BEATINFO, mixedPtr(&beatInf), a},
        {"resize, null", FF_RESIZE, mixedPtr(nullptr), a},
        {"resize, absurd", FF_RESIZE, mixedPtr(&vpHuge), a},
        {"resize, wider than a texture can be", FF_RESIZE, mixedPtr(&vpPastWide), a},
        {"instantiate, null", FF_INSTANTIATE_GL, mixedPtr(nullptr), nullptr},
        {"instantiate, absurd", FF_INSTANTIATE_GL, mixedPtr(&vpWide), nullptr},
        {"instantiate, higher than a texture can be", FF_INSTANTIATE_GL, mixedPtr(&vpPastHigh), nullptr},
        {"process, null record", FF_PROCESS_OPENGL, mixedPtr(nullptr), a},
        {"process, no inputs", FF_PROCESS_OPENGL, mixedPtr(&noInputs), a},
        {"process, null texture list", FF_PROCESS_OPENGL, mixedPtr(&nullList), a},
        {"process, null texture", FF_PROCESS_OPENGL, mixedPtr(&nullEntry), a},
        {"process, texture name 0", FF_PROCESS_OPENGL, mixedPtr(&nameZero), a},
        {"process, picture 0 x 0", FF_PROCESS_OPENGL, mixedPtr(&sizeZero), a},
        {"process, a name that is no texture", FF_PROCESS_OPENGL, mixedPtr(&nameGone), a},
        {"process, no instance", FF_PROCESS_OPENGL, mixedPtr(&nameZero), nullptr},
        {"process, unknown instance", FF_PROCESS_OPENGL, mixedPtr(&nameZero), &notAnInstance},
        {"deinstantiate, unknown instance", FF_DEINSTANTIATE_GL, mixedUInt(0), &notAnInstance},
        {"deinstantiate, no instance", FF_DEINSTANTIATE_GL, mixedUInt(0), nullptr},
        {"input status past the maximum", FF_GET_INPUT_STATUS, mixedUInt(1), a},
        {"old CPU instantiate", FF_INSTANTIATE, mixedUInt(0), nullptr},
        {"old CPU process", FF_PROCESS_FRAME, mixedUInt(0), a},
        {"unknown code", 9999, mixedUInt(0), a},
        {"thumbnail", FF_GET_THUMBNAIL, mixedUInt(0), nullptr},
        {"element value setter", FF_SET_PARAMETER_ELEMENT_VALUE, mixedUInt(0), a},
    };
    for (const Case& c : cases) {
        // A fresh known colour before each call makes drawing by a refused process call visible.
        out.clear({0.25f, 0.5f, 0.75f, 1.0f});
        m.guard().setHost(out);
        const FFMixed r = m.call(c.code, c.input, c.instance);
        EXPECT_EQ(r.UIntValue, kFailure) << c.name;
        // Nothing changed: the setting holds, and a frame still comes out right.
        EXPECT_EQ(m.getParam(a, 0), 2.0f) << c.name;
        if (c.code == FF_PROCESS_OPENGL) {
            const std::vector<RGBA> untouched = out.read();
            // Green alone is enough: the test picture has green 0 in its first row, so a drawn
            // frame could not leave 0.5 everywhere.
            for (const RGBA& t : untouched) ASSERT_NEAR(t.g, 0.5f, 1.0f / 255.0f) << c.name << ": framebuffer drawn";
        }
    }
    // Every failure left the instance working.
    ASSERT_TRUE(m.setParam(a, 0, 1.0f));
    ASSERT_TRUE(m.process(a, in, out));
    expectPicture(out.read(), testPicture());

    // Values outside a parameter's domain are brought into it.
    ASSERT_TRUE(m.setParam(a, 0, 9.0f));
    EXPECT_EQ(m.getParam(a, 0), 4.0f);
    ASSERT_TRUE(m.setParam(a, 1, 5.0f));
    EXPECT_EQ(m.getParam(a, 1), 0.0f);
    ASSERT_TRUE(m.setParam(a, 1, 0.8f));
    EXPECT_EQ(m.getParam(a, 1), 1.0f);
    EXPECT_TRUE(m.deinstantiate(a));
    // A deleted instance is unknown from then on.
    EXPECT_EQ(m.callU(FF_GET_PARAMETER, mixedUInt(0), a), kFailure);
    m.callU(FF_DEINITIALISE, mixedUInt(0));
}

// Some hosts pass 0 x 0 before their output exists: a zero side counts as 1,
// and the instance draws once frames come.
TEST(CopyBoundary, ZeroViewportSidesCountAsOne) {
    Module m(ORU_COPY_MODULE);
    ASSERT_TRUE(m.loaded());
    orutest::HostTarget out(6, 4);
    orutest::HostTexture in(6, 4, 8, 4, testPicture());
    m.guard().setHost(out);
    // Both sides zero, then each side alone. Instantiate and resize take separate paths into the
    // module, so both are tried with every pair.
    const struct {
        uint32_t w, h;
    } sizes[] = {{0, 0}, {0, 4}, {6, 0}};
    for (const auto& c : sizes) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        void* a = m.instantiate(c.w, c.h);
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(m.process(a, in, out));
        expectPicture(out.read(), testPicture());
        FFGLViewportStruct vp{0, 0, c.w, c.h};
        EXPECT_EQ(m.callU(FF_RESIZE, mixedPtr(&vp), a), kSuccess);
        ASSERT_TRUE(m.process(a, in, out));
        expectPicture(out.read(), testPicture());
        EXPECT_TRUE(m.deinstantiate(a));
    }
    m.callU(FF_DEINITIALISE, mixedUInt(0));
}

TEST(CopyBoundary, AnswersOfTheRemainingCodes) {
    Module m(ORU_COPY_MODULE);
    ASSERT_TRUE(m.loaded());
    orutest::HostTarget out(4, 4);
    m.guard().setHost(out);
    void* a = m.instantiate(4, 4);
    ASSERT_NE(a, nullptr);
    // Input 0 is the only one the effect has; asking for input 1 is among the failures in the
    // table above.
    EXPECT_EQ(m.callU(FF_GET_INPUT_STATUS, mixedUInt(0), a), static_cast<uint32_t>(FF_INPUT_IN_USE));
    EXPECT_EQ(m.callU(FF_CONNECT, mixedUInt(0), a), kSuccess);
    EXPECT_EQ(m.callU(FF_DISCONNECT, mixedUInt(0), a), kSuccess);
    EXPECT_EQ(m.callU(FF_SET_SAMPLERATE, mixedUInt(48000), a), kSuccess);
    SetHostinfoStruct host{"oru test", "1.0"};
    EXPECT_EQ(m.callU(FF_SET_HOSTINFO, mixedPtr(&host), a), kSuccess);
    // The count starts at 5, so the 0 expected afterwards proves that the module wrote it.
    GetParamEventsStruct events{5, nullptr};
    EXPECT_EQ(m.callU(FF_GET_PARAMETER_EVENTS, mixedPtr(&events), a), kSuccess);
    EXPECT_EQ(events.numEvents, 0u);
    EXPECT_EQ(m.callU(FF_GET_NUM_ELEMENT_SEPARATORS, mixedUInt(1)), 0u);
    double t = 12.5;
    EXPECT_EQ(m.callU(FF_SET_TIME, mixedPtr(&t), a), kSuccess);
    SetBeatinfoStruct beat{128.0f, 0.25f};
    EXPECT_EQ(m.callU(FF_SET_BEATINFO, mixedPtr(&beat), a), kSuccess);
    FFGLViewportStruct vp{0, 0, 320, 200};
    EXPECT_EQ(m.callU(FF_RESIZE, mixedPtr(&vp), a), kSuccess);

    // Display names are written without a terminator, cut at the buffer size.
    char buffer[4];
    // The filler shows exactly which bytes are written. With a size of 3, "Invert" is cut to "Inv"
    // and the fourth byte stays '#', so neither a terminator nor a further letter was added.
    std::memset(buffer, '#', sizeof(buffer));
    GetParamGroupStruct q{2, {buffer, 3}};
    EXPECT_EQ(m.callU(FF_GET_PARAM_DISPLAY_NAME, mixedPtr(&q), a), kSuccess);
    EXPECT_EQ(std::string(buffer, 4), "Inv#");
    std::memset(buffer, '#', sizeof(buffer));
    // The effect sets no group for its parameters: the call succeeds and leaves the buffer as it
    // was.
    GetParamGroupStruct g{2, {buffer, 4}};
    EXPECT_EQ(m.callU(FF_GET_PARAM_GROUP, mixedPtr(&g)), kSuccess);
    EXPECT_EQ(std::string(buffer, 4), "####");
    EXPECT_TRUE(m.deinstantiate(a));
    m.callU(FF_DEINITIALISE, mixedUInt(0));
}

}  // namespace

namespace {

// What a host's interface thread does while its render thread works: set,
// read and show parameters, pass time and tempo, and ask the prototype, on
// whichever instance handles it last saw (some of them gone by then).
struct InterfaceThread {
    // The first three members are set by the test, in this order; the rest have initial values.
    // The array belongs to the test, which must join the thread before it or this object goes
    // away.
    PlugMainFn plugMain;
    std::atomic<void*>* handles;
    size_t handleCount;
    std::atomic<bool> stop{false};
    std::atomic<long> sets{0}, displays{0}, refused{0};
    std::atomic<bool> badText{false};

    // Calls the entry point directly and not through Module::call, whose guard looks at the GL
    // context; this thread has none. Results are kept in atomics and judged by the test after the
    // join.
    void run() {
        for (uint32_t n = 0; !stop.load(); ++n) {
            // May be null, or an instance the render thread deletes between this load and the
            // calls below. Those calls must then answer with failure.
            void* id = handles[n % handleCount].load();
            const uint32_t index = n % 4;  // 3 is past the end
            // Every seventh value is NaN, the others run from 0 to 4 in halves. The first round
            // has n = 0: parameter 0 of the kept instance gets NaN, which is refused.
            const float value = n % 7 == 0 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(n % 9) * 0.5f;
            SetParameterStruct set{index, mixedFloat(value)};
            if (plugMain(FF_SET_PARAMETER, mixedPtr(&set), id).UIntValue == kSuccess)
                ++sets;
            else
                ++refused;
            plugMain(FF_GET_PARAMETER, mixedUInt(index), id);
            const FFMixed text = plugMain(FF_GET_PARAMETER_DISPLAY, mixedUInt(index), id);
            // A text pointer may share its low 32 bits with the failure code, so an answer counts
            // as failure only when the whole pointer matches too.
            if (text.UIntValue != kFailure || text.PointerValue != mixedUInt(kFailure).PointerValue) {
                ++displays;
                // The bounded length keeps a text without a terminator from being read on and on;
                // reaching 64 marks it as bad.
                if (strnlen(static_cast<const char*>(text.PointerValue), 64) >= 64) badText = true;
            }
            char name[16];
            GetParamGroupStruct display{index, {name, sizeof(name)}};
            plugMain(FF_GET_PARAM_DISPLAY_NAME, mixedPtr(&display), id);
            // Time runs as if each round were a frame at 60 per second, so n = 30 gives 0.5 s; the
            // bar phase below runs from 0 to 0.99.
            const double t = n / 60.0;
            plugMain(FF_SET_TIME, mixedPtr(&t), id);
            SetBeatinfoStruct beat{120.0f, static_cast<float>(n % 100) / 100.0f};
            plugMain(FF_SET_BEATINFO, mixedPtr(&beat), id);
            plugMain(FF_GET_PARAMETER_NAME, mixedUInt(index), nullptr);
            GetRangeStruct range{index, {0.0f, 0.0f}};
            plugMain(FF_GET_RANGE, mixedPtr(&range), nullptr);
            // Drops the prototype now and then while instances are alive and drawing; the next
            // calls without an instance have to be answered all the same.
            if (n % 256 == 255) plugMain(FF_DEINITIALISE, mixedUInt(0), nullptr);
        }
    }
};

}  // namespace

// A host's interface thread calls the parameter codes while the render
// thread draws frames and makes and deletes instances. Every call answers
// (a gone instance with failure), every frame draws, and the instances end
// as the calls left them. Run under ThreadSanitizer too (scripts/test.sh).
TEST(CopyBoundary, ParameterCallsFromAnotherThreadWhileFramesRender) {
    Module m(ORU_COPY_MODULE);
    ASSERT_TRUE(m.loaded());
    // The effect logs when it is made and destroyed, which can now happen on either thread, and
    // the log vector has no lock.
    m.setLogCallback(nullptr);
    orutest::HostTexture in(6, 4, 8, 4, testPicture());
    orutest::HostTarget out(6, 4);
    m.guard().setHost(out);
    void* kept = m.instantiate(6, 4);
    ASSERT_NE(kept, nullptr);
    // Slot 0 holds the instance that lives through the whole test, so some calls hit a live one.
    // Slots 1 and 2 change owners; slot 2 starts null to cover calls without an instance.
    std::atomic<void*> handles[3];
    handles[0] = kept;
    handles[1] = m.instantiate(6, 4);
    handles[2] = nullptr;
    ASSERT_NE(handles[1].load(), nullptr);

    InterfaceThread ui{m.entry(), handles, 3};
    std::thread thread([&ui] { ui.run(); });
    constexpr int kFrames = 90;
    // Also ends on a failure recorded by a non-fatal check or by the guard, so one fault is not
    // repeated for every frame left.
    for (int frame = 0; frame < kFrames && !HasFailure(); ++frame) {
        ASSERT_TRUE(m.process(kept, in, out)) << "frame " << frame;
        if (frame % 3 != 0) continue;
        // An instance comes and one goes, while the other thread may be
        // inside a call on it.
        void* fresh = m.instantiate(6, 4);
        ASSERT_NE(fresh, nullptr);
        ASSERT_TRUE(m.process(fresh, in, out));
        // Frames 0, 3, 6 use slots 1, 2, 1 and so on. The new id is published before the old
        // instance is deleted, but the other thread may still hold the old one. At frame 3 slot 2
        // gives back null, so there is nothing to delete.
        void* old = handles[1 + frame % 2].exchange(fresh);
        if (old) {
            EXPECT_TRUE(m.deinstantiate(old));
        }
    }
    // The thread looks at the flag once per round, so it finishes its current calls first. Joining
    // before the checks below makes the counters final.
    ui.stop = true;
    thread.join();
    EXPECT_GT(ui.sets.load(), 0);
    EXPECT_GT(ui.displays.load(), 0);
    EXPECT_GT(ui.refused.load(), 0);  // NaN and the index past the end at least
    EXPECT_FALSE(ui.badText.load());

    // The kept instance answers with what was set last and still draws.
    for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(m.setParam(kept, i, m.callF(FF_GET_PARAMETER_DEFAULT, mixedUInt(i))));
    // The other thread left arbitrary settings behind; with the defaults restored, the
    // pass-through picture is valid again as the expected result.
    EXPECT_EQ(m.getParam(kept, 0), 1.0f);
    ASSERT_TRUE(m.process(kept, in, out));
    expectPicture(out.read(), testPicture());
    // Ends the kept instance and the last one left in each of the other slots.
    for (std::atomic<void*>& h : handles) {
        if (void* id = h.load()) {
            EXPECT_TRUE(m.deinstantiate(id));
        }
    }
    // A second deletion of the same id has to be refused, not carried out again.
    EXPECT_EQ(m.callU(FF_DEINSTANTIATE_GL, mixedUInt(0), kept), kFailure);  // already gone
    m.callU(FF_DEINITIALISE, mixedUInt(0));
}
