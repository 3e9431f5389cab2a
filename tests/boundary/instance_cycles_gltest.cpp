// A host that makes an instance each time a clip is triggered: instances
// made, drawn once and deleted again and again must leave no memory behind,
// on every driver the suite runs on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HostSession.h"
#include "SoakContexts.h"
#include "support/GLTest.h"

namespace {

// ORU_CYCLES takes a longer run by hand (150 shows a slow leak plainly);
// the figures are printed either way.
int cycleCount() {
    const char* text = std::getenv("ORU_CYCLES");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 40;
}

struct Figures {
    size_t heap = 0;
    size_t resident = 0;
};

Figures measure() {
    glFinish();
    oruhost::releaseFreeHeap();
    return {oruhost::heapBytesInUse(), oruhost::residentBytes()};
}

double mib(size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

struct CycleCase {
    const char* plugin;
    const char* name;
    // Another instance stays alive on the context through the cycles, so
    // the programs the instances share are not built again each time.
    bool beside;
};

class InstanceCycles : public ::testing::TestWithParam<CycleCase> {};

// After a warm-up (the driver's pools filled), the heap in use and resident
// memory may not grow with the cycles. Each cycle's frame is finished, as a
// host that shows it waits for it. One instance's field targets alone
// (eleven 480 x 270 half-float targets, 11 MiB) pass the tolerance in three
// cycles.
TEST_P(InstanceCycles, LeaveNoMemoryBehind) {
    const CycleCase& c = GetParam();
    orutest::requireGL();
    std::ostringstream log;
    std::string error;
    auto session = oruhost::HostSession::openOnCurrentContext(c.plugin, log, error);
    ASSERT_TRUE(session) << error;
    ASSERT_TRUE(session->start(error)) << error;
    std::vector<std::unique_ptr<oruhost::InputTexture>> inputs;
    ASSERT_TRUE(oruhost::uploadTestCards(session->inputCount(), 96, 54, inputs, error)) << error;
    std::vector<oruhost::InputTexture*> inputList;
    for (auto& t : inputs) inputList.push_back(t.get());

    std::unique_ptr<oruhost::HostInstance> beside;
    if (c.beside) {
        beside = std::make_unique<oruhost::HostInstance>(*session, oruhost::HostTarget::Format::RGBA8);
        ASSERT_TRUE(beside->create(96, 54, error)) << error;
    }
    const auto cycle = [&](int i) {
        oruhost::HostInstance instance(*session, oruhost::HostTarget::Format::RGBA8);
        ASSERT_TRUE(instance.create(96, 54, error)) << error;
        ASSERT_TRUE(instance.renderFrame(oruhost::timingForFrame(i, 60.0, 120.0f), inputList)) << log.str();
        ASSERT_TRUE(instance.destroy());
        glFinish();
    };
    // zink's resident memory (not its heap) climbs once over the first few
    // dozen cycles of Oru Print at this size, by 23 MiB, and then stays: 217
    // MiB after 8 cycles, 238 after 40, 240 from 68 to 200. Measured from
    // there, a leak still shows as it did.
    constexpr int kWarmup = 48;
    for (int i = 0; i < kWarmup; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
    const Figures before = measure();
    const int cycles = cycleCount();
    for (int i = 0; i < cycles; ++i) ASSERT_NO_FATAL_FAILURE(cycle(kWarmup + i));
    const Figures after = measure();
    std::cout << c.name << (c.beside ? " beside a live instance" : " alone") << ", " << cycles << " cycles after "
              << kWarmup << ": heap in use " << mib(before.heap) << " -> " << mib(after.heap) << " MiB, resident "
              << mib(before.resident) << " -> " << mib(after.resident) << " MiB\n";
    constexpr double kToleranceMiB = 24.0;
    EXPECT_LT(mib(after.heap), mib(before.heap) + kToleranceMiB);
    EXPECT_LT(mib(after.resident), mib(before.resident) + kToleranceMiB);
    if (beside) {
        ASSERT_TRUE(beside->destroy());
    }
    session->finish();
}

const CycleCase kCases[] = {
    {ORU_PRINT_MODULE, "OruPrint", false},
    {ORU_PRINT_MODULE, "OruPrintBeside", true},
    {ORU_COPY_MODULE, "OruCopy", false},
};

INSTANTIATE_TEST_SUITE_P(Plugins, InstanceCycles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CycleCase>& param) { return std::string(param.param.name); });

}  // namespace
