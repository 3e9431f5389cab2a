// A VJ turning a knob sends a new value every frame. A shader that branches
// on such a value alone lets a driver that folds uniforms into the shader
// (zink on a CPU Vulkan device) compile and keep a new shader per value:
// the heap grows by megabytes a frame while the knob turns.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HostSession.h"
#include "SoakContexts.h"
#include "support/GLTest.h"

namespace {

double heapMiB() {
    glFinish();
    oruhost::releaseFreeHeap();
    return static_cast<double>(oruhost::heapBytesInUse()) / (1024.0 * 1024.0);
}

// Every finish on, so that each knob reaches the passes that read it.
const std::pair<const char*, float> kFeaturesOn[] = {
    {"Motion_Mode", 1.0f}, {"Motion", 0.5f}, {"Studio_3D", 0.5f}, {"Volume_3D", 0.5f},
    {"Debris", 0.5f},      {"Material", 4.0f}, {"Inertia", 1.0f},  {"Edge_Smooth", 0.8f},
};

TEST(KnobSweeps, CompileNothingNewPerValue) {
    orutest::requireGL();
    std::ostringstream log;
    std::string error;
    auto session = oruhost::HostSession::openOnCurrentContext(ORU_PRINT_MODULE, log, error);
    ASSERT_TRUE(session) << error;
    ASSERT_TRUE(session->start(error)) << error;
    std::vector<std::unique_ptr<oruhost::InputTexture>> inputs;
    ASSERT_TRUE(oruhost::uploadTestCards(session->inputCount(), 32, 18, inputs, error)) << error;
    std::vector<oruhost::InputTexture*> inputList;
    for (auto& t : inputs) inputList.push_back(t.get());

    oruhost::HostInstance instance(*session, oruhost::HostTarget::Format::RGBA8);
    ASSERT_TRUE(instance.create(32, 18, error)) << error;
    const std::vector<oruhost::ParameterInfo> parameters = oruhost::queryParameters(session->module(), nullptr);
    const auto indexOf = [&](const std::string& name) -> int {
        for (const auto& p : parameters)
            if (p.name == name) return static_cast<int>(p.index);
        return -1;
    };
    for (const auto& [name, value] : kFeaturesOn) {
        const int index = indexOf(name);
        ASSERT_GE(index, 0) << name;
        ASSERT_TRUE(instance.setParameter(static_cast<uint32_t>(index), value)) << name;
    }
    // The knobs: every continuous parameter.
    std::vector<const oruhost::ParameterInfo*> knobs;
    for (const auto& p : parameters)
        if (p.type.value_or(ffgl::FF_TYPE_STANDARD) == ffgl::FF_TYPE_STANDARD) knobs.push_back(&p);
    ASSERT_GE(knobs.size(), 10u);

    long long frame = 0;
    const auto draw = [&] {
        ASSERT_TRUE(instance.renderFrame(oruhost::timingForFrame(frame++, 60.0, 120.0f), inputList)) << log.str();
        glFinish();
    };
    // A turn of each knob, value by value, then back where it was.
    constexpr int kSteps = 8;
    const auto sweep = [&](int turn) {
        for (const oruhost::ParameterInfo* p : knobs) {
            const ffgl::RangeStruct range = p->hostRange();
            for (int k = 0; k < kSteps; ++k) {
                const float t = (static_cast<float>(k) + 0.5f + 0.25f * static_cast<float>(turn)) / kSteps;
                ASSERT_TRUE(instance.setParameter(p->index, range.min + (range.max - range.min) * t));
                ASSERT_NO_FATAL_FAILURE(draw());
            }
            ASSERT_TRUE(instance.setParameter(p->index, p->defaultValue.value_or(range.min)));
        }
        for (const auto& [name, value] : kFeaturesOn)
            ASSERT_TRUE(instance.setParameter(static_cast<uint32_t>(indexOf(name)), value));
    };
    // The first turn meets every version and target once; the second only
    // new values.
    ASSERT_NO_FATAL_FAILURE(sweep(0));
    const double before = heapMiB();
    ASSERT_NO_FATAL_FAILURE(sweep(1));
    const double after = heapMiB();
    std::cout << knobs.size() << " knobs, " << kSteps << " values each: heap in use " << before << " -> " << after
              << " MiB\n";
    constexpr double kToleranceMiB = 8.0;
    EXPECT_LT(after, before + kToleranceMiB);
    ASSERT_TRUE(instance.destroy());
    session->finish();
}

}  // namespace
