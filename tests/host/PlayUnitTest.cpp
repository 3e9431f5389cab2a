// oruhost play's pieces without a window: the script of timed changes, the
// camera device names, and the ring of frames between the decoder thread
// and the render thread.
#include "FrameSource.h"
#include "PlayScript.h"
#include "VideoPipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace oruhost {
namespace {

// Drives the pieces with hand-picked times and frame numbers, so the expected values can be worked
// out on paper. Script text goes through parseScript into a list of steps, and a ScriptClock built
// on that list names the steps that have come due by their index in it. Tempo turns seconds into a
// bar phase and can change its speed midway. The ring tests keep one order: acquire a slot, fill
// it, publish it under a frame index, then take it on the other side. Only the last two tests
// start a second thread, because there the waiting itself is tested.
TEST(PlayScript, ReadsFramesSecondsAndComments) {
    std::string error;
    const auto steps = parseScript("# a show\n\n  0 Red=0.5\n12 Mode=Soft Light  # an option label\n2.5s Caption=a b\n",
                                   error);
    ASSERT_TRUE(steps) << error;
    ASSERT_EQ(steps->size(), 3u);
    EXPECT_FALSE((*steps)[0].seconds);
    EXPECT_EQ((*steps)[0].at, 0.0);
    EXPECT_EQ((*steps)[0].assignment, "Red=0.5");
    EXPECT_EQ((*steps)[0].line, 3);
    EXPECT_EQ((*steps)[1].at, 12.0);
    EXPECT_EQ((*steps)[1].assignment, "Mode=Soft Light");
    EXPECT_TRUE((*steps)[2].seconds);
    EXPECT_EQ((*steps)[2].at, 2.5);
    EXPECT_EQ((*steps)[2].assignment, "Caption=a b");
}

TEST(PlayScript, RefusesLinesItCannotTime) {
    const struct {
        const char* text;
        const char* mentions;
    } cases[] = {
        {"Red=0\n", "script line 1: expected FRAME NAME=VALUE"},
        {"\nsoon Red=0\n", "script line 2: bad frame 'soon'"},
        {"-3 Red=0\n", "bad frame '-3'"},
        {"1.5 Red=0\n", "bad frame '1.5'"},
        {"xs Red=0\n", "bad time 'xs'"},
        {"-1s Red=0\n", "bad time '-1s'"},
        {"3 Red\n", "expected NAME=VALUE after the time"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parseScript(c.text, error)) << c.text;
        // The mention may stand anywhere in the message, so cases without the "script line" prefix
        // check the reason alone.
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.text << ": " << error;
    }
}

TEST(PlayScript, GivesEachStepOnceWhenItsTimeHasCome) {
    std::string error;
    const auto steps = parseScript("5 A=1\n0.2s B=1\n1 C=1\n", error);
    ASSERT_TRUE(steps) << error;
    // The clock reports indexes into the parsed list, which keeps the file's order: A is 0, B is 1
    // and C is 2, although C comes due first.
    ScriptClock clock(*steps);
    EXPECT_EQ(clock.due(0, 0.0), std::vector<size_t>{});
    EXPECT_EQ(clock.due(1, 0.1), std::vector<size_t>{2});
    // Asking again at the same moment gives nothing, or a step would be applied twice when a frame
    // is drawn again.
    EXPECT_EQ(clock.due(1, 0.1), std::vector<size_t>{});
    // A frame skipped past several steps gives them all, in the file's order.
    EXPECT_EQ(clock.due(9, 0.9), (std::vector<size_t>{0, 1}));
    EXPECT_TRUE(clock.done());
}

TEST(Tempo, UnchangedItIsRendersClock) {
    const Tempo tempo(133.0);
    for (long long frame : {0LL, 1LL, 17LL, 250LL, 9999LL}) {
        const FrameTiming live = tempo.at(static_cast<double>(frame) / 25.0);
        const FrameTiming rendered = timingForFrame(frame, 25.0, 133.0f);
        // Exact equality on purpose: live playing and rendering must agree to the last bit, even
        // at frame 9999, which is 399.96 s.
        EXPECT_EQ(live.time, rendered.time) << frame;
        EXPECT_EQ(live.barPhase, rendered.barPhase) << frame;
        EXPECT_EQ(live.bpm, rendered.bpm) << frame;
    }
}

TEST(Tempo, ANewTempoKeepsThePhaseAndTapsSetTheBeat) {
    Tempo tempo(120.0);  // a bar every 2 s
    EXPECT_FLOAT_EQ(tempo.at(1.0).barPhase, 0.5f);
    tempo.set(60.0, 1.0);  // from here a bar every 4 s
    EXPECT_FLOAT_EQ(tempo.at(1.0).barPhase, 0.5f);
    // One second at 4 s a bar adds 0.25 to the 0.5 kept from before the change.
    EXPECT_FLOAT_EQ(tempo.at(2.0).barPhase, 0.75f);
    // Four taps 0.4 s apart: 150 BPM, and each tap on a beat.
    for (int i = 0; i < 4; ++i) tempo.tap(10.0 + 0.4 * i, 3.1 + 0.4 * i);
    EXPECT_NEAR(tempo.bpm(), 150.0, 1e-9);
    // The last tap fell at 3.1 + 3 * 0.4 = 4.3 on the clock that at() reads. With four beats to a
    // bar, phase * 4 must be a whole number there.
    const float phase = tempo.at(4.3).barPhase;
    EXPECT_NEAR(phase * 4.0f, std::round(phase * 4.0f), 1e-4f);
    // A long pause starts counting again: one tap keeps the tempo.
    tempo.tap(20.0, 9.0);
    EXPECT_NEAR(tempo.bpm(), 150.0, 1e-9);
    tempo.tap(20.25, 9.25);
    // Only the new pair counts: 60 / 0.25 = 240. The pause since the tap at 11.2 must not enter
    // the interval.
    EXPECT_NEAR(tempo.bpm(), 240.0, 1e-9);
}

TEST(CameraPath, OnlyVideoDevicesByNumber) {
    EXPECT_TRUE(isCameraPath("/dev/video0"));
    EXPECT_TRUE(isCameraPath("/dev/video12"));
    // In turn: no number, a letter after it, a sign before it, another folder, a relative path,
    // another device.
    for (const char* path : {"/dev/video", "/dev/video0x", "/dev/video-1", "/dev/videos/a", "dev/video0", "/dev/sda"})
        EXPECT_FALSE(isCameraPath(path)) << path;
}

TEST(FrameRing, TheRenderThreadTakesTheFrameDueAndDropsOlderOnes) {
    FrameRing ring(2, 2);
    for (long long i = 0; i < 3; ++i) {
        Image* slot = ring.acquire(false);
        ASSERT_NE(slot, nullptr);
        slot->rgba[0] = static_cast<uint8_t>(10 + i);
        ring.publish(slot, i);
    }
    EXPECT_EQ(ring.takeDue(-1), nullptr);  // nothing due yet, nothing held
    // Frames 0, 1 and 2 are waiting. The newest one not past index 1 wins, so byte 10 + 1 comes
    // back and frame 0 is skipped.
    const Image* shown = ring.takeDue(1);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->rgba[0], 11);
    EXPECT_EQ(ring.heldIndex(), 1);
    // Nothing newer due: the same frame stays on show.
    EXPECT_EQ(ring.takeDue(1), shown);
    EXPECT_EQ(ring.takeDue(5)->rgba[0], 12);
    // Frame 0 was dropped, 1 freed when 2 came: three slots free again, one held.
    for (int i = 0; i < 3; ++i) ASSERT_NE(ring.acquire(false), nullptr);
}

TEST(FrameRing, ACameraOverwritesTheOldestFrameNotShown) {
    FrameRing ring(1, 1);
    for (long long i = 0; i < static_cast<long long>(FrameRing::kSlots) + 2; ++i) {
        // With true, a full ring hands out the slot of its oldest waiting frame, so this loop can
        // publish more frames than there are slots with nobody taking them.
        Image* slot = ring.acquire(true);
        ASSERT_NE(slot, nullptr) << i;
        slot->rgba[0] = static_cast<uint8_t>(i);
        ring.publish(slot, i);
    }
    EXPECT_EQ(ring.takeNext()->rgba[0], 2);  // 0 and 1 were overwritten
}

TEST(FrameRing, FramesCrossThreadsInOrderWithoutLoss) {
    FrameRing ring(4, 4);
    constexpr int kFrames = 500;
    std::thread decoder([&ring] {
        for (int i = 0; i < kFrames; ++i) {
            Image* slot = ring.acquire(false);
            if (!slot) return;
            // The value wraps at 256, so frame 300 is filled with 44. The reader casts its own
            // count the same way.
            std::fill(slot->rgba.begin(), slot->rgba.end(), static_cast<uint8_t>(i));
            ring.publish(slot, i);
        }
        // The failure is reported behind the queued frames: takeNext must still hand out all 500
        // before it returns null and ends the loop below.
        ring.fail("end");
    });
    int next = 0;
    while (const Image* frame = ring.takeNext()) {
        ASSERT_EQ(ring.heldIndex(), next);
        // Checking every byte while the frame is held would show a decoder writing into the slot
        // on show.
        for (uint8_t v : frame->rgba) ASSERT_EQ(v, static_cast<uint8_t>(next));
        ++next;
    }
    decoder.join();
    EXPECT_EQ(next, kFrames);
    EXPECT_EQ(ring.failure(), "end");
}

TEST(FrameRing, StopWakesAWaitingDecoder) {
    FrameRing ring(1, 1);
    // Fills every slot, so acquire(false) finds none free and nobody here ever takes one.
    for (size_t i = 0; i < FrameRing::kSlots; ++i) ring.publish(ring.acquire(false), static_cast<long long>(i));
    std::atomic<bool> woke{false};
    std::thread decoder([&] {
        EXPECT_EQ(ring.acquire(false), nullptr);
        woke = true;
    });
    // This may run before the thread reaches acquire, so a stop has to last and not only wake a
    // thread that already waits.
    ring.stop();
    decoder.join();
    EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace oruhost
