/*
 * Drives FrameClock and BarCounter with chosen times and phases, so results don't depend on when
 * the test runs. A FrameClock has two sources: update(true, 0) uses the value last given to
 * setHostTime, while update(false, ns) uses the stamp, counted from startStampNs(). Both classes
 * carry the previous reading into the next call, so the order of calls matters and each case
 * builds its own object.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "runtime/FrameClock.h"

namespace {

// Host clock: each case sets a previous host time, updates, then sets the
// host time under test and updates again.
struct HostClockCase {
    const char* name;
    double before;
    double now;
    float time;
    float deltaTime;
};

const HostClockCase kHostClockCases[] = {
    {"steady step", 10.0, 10.016, 10.016f, 0.016f},
    {"wrap at 4096 keeps the remainder", 0.0, 4096.0 + 1.5, 1.5f, 0.25f},
    {"negative time keeps its sign", 0.0, -3.0, -3.0f, 0.0f},
    {"across the wrap: time restarts, delta 0", 4096.0 - 0.1, 4096.0 + 0.1, 0.1f, 0.0f},
    {"forward jump clamps to a quarter second", 5.0, 7.0, 7.0f, 0.25f},
    {"standing still", 5.0, 5.0, 5.0f, 0.0f},
    {"going back", 5.0, 4.0, 4.0f, 0.0f},
    {"exactly a quarter second", 1.0, 1.25, 1.25f, 0.25f},
};

class HostClock : public testing::TestWithParam<HostClockCase> {};

TEST_P(HostClock, TimeAndDelta) {
    const HostClockCase& c = GetParam();
    runtime::FrameClock clock;
    clock.setHostTime(c.before);
    // This update only supplies the previous time; the delta checked below belongs to the second
    // one.
    clock.update(true, 0);
    clock.setHostTime(c.now);
    clock.update(true, 0);
    EXPECT_NEAR(clock.time(), c.time, 1e-3f);
    EXPECT_NEAR(clock.deltaTime(), c.deltaTime, 1e-3f);
    EXPECT_EQ(clock.frame(), 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostClock, testing::ValuesIn(kHostClockCases),
                         [](const testing::TestParamInfo<HostClockCase>& p) {
                             // gtest accepts only letters, digits and underscores in a parameter
                             // name, and names must stay unique after the replacement.
                             std::string n = p.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(HostClock, NotANumberGivesZeroDelta) {
    runtime::FrameClock clock;
    clock.setHostTime(std::numeric_limits<double>::quiet_NaN());
    clock.update(true, 0);
    EXPECT_EQ(clock.deltaTime(), 0.0f);
}

TEST(SystemClock, FirstFrameCountsFromConstruction) {
    runtime::FrameClock clock;
    const int64_t start = clock.startStampNs();
    clock.update(false, start + 2'500'000'000);
    EXPECT_EQ(clock.frame(), 1);
    EXPECT_FLOAT_EQ(clock.time(), 2.5f);
    // The first delta runs from construction and is not cut to a quarter second, unlike on the
    // host path.
    EXPECT_FLOAT_EQ(clock.deltaTime(), 2.5f);
    clock.update(false, start + 2'600'000'000);
    EXPECT_EQ(clock.frame(), 2);
    EXPECT_NEAR(clock.deltaTime(), 0.1f, 1e-6f);
}

TEST(SystemClock, ClockSetBackShowsAsNegativeDelta) {
    // The calendar clock is not monotonic and deltaTime is not clamped.
    runtime::FrameClock clock;
    const int64_t start = clock.startStampNs();
    clock.update(false, start + 5'000'000'000);
    clock.update(false, start + 4'000'000'000);
    EXPECT_NEAR(clock.deltaTime(), -1.0f, 1e-6f);
}

// An installation left running for days: at 60 frames a second "time"
// advances by the true step at every frame, sub-millisecond precise, and
// wraps at 4096 s with "deltaTime" the true step across the wrap.
TEST(SystemClock, DaysOfUptimeKeepFrameSteps) {
    struct Case {
        const char* name;
        double startSeconds;
    };
    const Case cases[] = {
        {"first minutes", 0.0},
        {"a day in, over a wrap", 21 * 4096.0 - 1.0},
        {"four days in", 4.0 * 86400.0},
        {"ten days in, over a wrap", 211 * 4096.0 - 0.5},
    };
    // 180 such steps last 3 s, so a start 1 s or 0.5 s before a multiple of 4096 crosses it
    // exactly once.
    const int64_t frameNs = 16'666'667;  // 1/60 s, rounded as a host's clock would
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::FrameClock clock;
        const int64_t start = clock.startStampNs() + static_cast<int64_t>(c.startSeconds * 1e9);
        // This delta spans the whole simulated uptime, so checking starts with the next frame.
        clock.update(false, start);
        int wraps = 0;
        for (int n = 1; n <= 180; ++n) {
            const float before = clock.time();
            const int64_t now = start + n * frameNs;
            clock.update(false, now);
            const double trueTime = std::fmod(static_cast<double>(now - clock.startStampNs()) * 1e-9, 4096.0);
            // Floats just below 4096 lie about 0.00024 apart, so a delta taken from two float
            // times would miss this tolerance.
            ASSERT_NEAR(clock.deltaTime(), 1.0 / 60.0, 1e-6) << "frame " << n;
            ASSERT_NEAR(clock.time(), trueTime, 3e-4) << "frame " << n;
            ASSERT_GE(clock.time(), 0.0f);
            ASSERT_LT(clock.time(), 4096.0f);
            // Time falls only at a wrap, where the plain difference would be near -4096 and can't
            // be compared with the delta.
            if (clock.time() < before) {
                ++wraps;
            } else {
                ASSERT_NEAR(clock.time() - before, clock.deltaTime(), 6e-4) << "frame " << n;
            }
        }
        // The expected count is read from the case's name: renaming a case can change what it
        // checks.
        const bool overWrap = std::string(c.name).find("wrap") != std::string::npos;
        EXPECT_EQ(wraps, overWrap ? 1 : 0);
    }
}

TEST(SystemClock, HostTimeIsIgnored) {
    runtime::FrameClock clock;
    clock.setHostTime(1000.0);
    clock.update(false, clock.startStampNs() + 1'000'000);
    EXPECT_NEAR(clock.time(), 0.001f, 1e-6f);
}

TEST(FrameClock, DefaultsBeforeAnyHostInformation) {
    runtime::FrameClock clock;
    EXPECT_EQ(clock.bpm(), 120.0f);
    EXPECT_EQ(clock.phase(), 0.0f);
    EXPECT_EQ(clock.frame(), 0);
    EXPECT_EQ(clock.time(), 0.0f);
}

struct BarCase {
    const char* name;
    std::vector<float> phases;
    // Whole bars counted plus the last phase: three drops over a half, then phase 0.1, give 3.1.
    float beatClock;  // after the last phase
};

TEST(BarCounter, Table) {
    const BarCase cases[] = {
        {"no beat information", {0.0f, 0.0f, 0.0f}, 0.0f},
        {"wrap 0.9 to 0.1 adds a bar", {0.9f, 0.1f}, 1.1f},
        {"drop just over a half adds a bar", {0.7f, 0.15f}, 1.15f},
        {"drop below a half adds nothing", {0.6f, 0.2f}, 0.2f},
        {"rising phase adds nothing", {0.1f, 0.5f, 0.9f}, 0.9f},
        {"three wraps", {0.8f, 0.1f, 0.9f, 0.05f, 0.7f, 0.1f}, 3.1f},
    };
    for (const BarCase& c : cases) {
        runtime::BarCounter bars;
        float clock = 0.0f;
        for (float p : c.phases) clock = bars.advance(p);
        EXPECT_NEAR(clock, c.beatClock, 1e-6f) << c.name;
    }
}

// Days of beats: the count wraps at 1024 bars, on a bar, and the bar's
// fraction stays precise; below the wrap it counts as before.
TEST(BarCounter, WrapsAfter1024BarsKeepingThePhase) {
    runtime::BarCounter bars;
    float clock = 0.0f;
    int wraps = 0;
    for (int bar = 0; bar < 300000; ++bar) {  // about four days at 120 bpm
        // From the second pass on, the drop from 0.85 to 0.1 adds the bar; the first pass has no
        // such drop and stays at bar 0.
        for (const float phase : {0.1f, 0.35f, 0.6f, 0.85f}) {
            const float before = clock;
            clock = bars.advance(phase);
            ASSERT_LT(clock, 1024.0f);
            // The tolerance is just over the float spacing below 1024, about 0.00006.
            ASSERT_NEAR(clock - bars.bars(), phase, 7e-5f) << "bar " << bar;
            if (clock < before) ++wraps;
        }
        ASSERT_EQ(bars.bars(), static_cast<float>(bar % 1024)) << "bar " << bar;
    }
    // Integer division: 292 full rounds of 1024, the last one left unfinished.
    EXPECT_EQ(wraps, 300000 / 1024);
}

TEST(BarCounter, PeekDoesNotAdvance) {
    runtime::BarCounter bars;
    bars.advance(0.9f);
    EXPECT_NEAR(bars.peek(0.1f), 0.1f, 1e-6f);
    EXPECT_NEAR(bars.peek(0.1f), 0.1f, 1e-6f);
    // Still 1.1, because the peeks neither counted the drop nor replaced 0.9 as the previous
    // phase.
    EXPECT_NEAR(bars.advance(0.1f), 1.1f, 1e-6f);
}

}  // namespace
