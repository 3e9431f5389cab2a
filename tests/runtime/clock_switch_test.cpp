// Runs twice under CTest: with and without FX_DEMO_CLOCK in the environment.
// Whatever the process started with holds for its whole life.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/FrameClock.h"

namespace {

void setVariable(bool present) {
#if defined(_WIN32)
    _putenv_s("FX_DEMO_CLOCK", present ? "1" : "");
#else
    if (present)
        setenv("FX_DEMO_CLOCK", "1", 1);
    else
        unsetenv("FX_DEMO_CLOCK");
#endif
}

TEST(DemoClockSwitch, ReadOncePerProcess) {
    const bool atStart = std::getenv("FX_DEMO_CLOCK") != nullptr;
    runtime::FrameClock first;
    first.setHostTime(1000.25);
    first.update();  // the first update reads the switch
    EXPECT_EQ(runtime::demoClockEnabled(), atStart);

    setVariable(!atStart);
    EXPECT_EQ(runtime::demoClockEnabled(), atStart);

    // A new instance after the change still follows the first answer.
    runtime::FrameClock second;
    second.setHostTime(1000.25);
    second.update();
    if (atStart) {
        EXPECT_FLOAT_EQ(first.time(), 1000.25f);
        EXPECT_FLOAT_EQ(second.time(), 1000.25f);
    } else {
        EXPECT_LT(first.time(), 60.0f);
        EXPECT_LT(second.time(), 60.0f);
    }
}

}  // namespace
