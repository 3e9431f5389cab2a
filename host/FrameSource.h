// Pictures for a live host, decoded off the render thread: a video file
// (looped), a numbered picture sequence (looped), a still, or a camera
// through ffmpeg's v4l2 input. A decoder thread fills a small ring of frames
// allocated once; the render thread takes the frame that is due and never
// waits for a slow decode. Linux only.
#pragma once

#include "HostImage.h"
#include "HostText.h"
#include "VideoPipe.h"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace oruhost {

// Frames numbered from 0 in decoding order, each slot allocated once.
class FrameRing {
public:
    static constexpr size_t kSlots = 4;

    FrameRing(int width, int height);

    // Producer: a slot to decode into; waits while every slot is full, or,
    // with `dropOldest` (a camera, which cannot wait), takes the oldest
    // frame not yet shown. Null once stopped.
    Image* acquire(bool dropOldest);
    void publish(Image* slot, long long index);
    // A slot acquired but not filled.
    void giveBack(Image* slot);

    // Render thread: the newest frame numbered at most `due`, the frames
    // before it dropped; the frame held before when none is due yet. Null
    // until a frame has come.
    const Image* takeDue(long long due);
    // The next frame in order, waiting for it; null once stopped or when
    // `failed` holds a reason (the decoder's).
    const Image* takeNext();
    long long heldIndex() const { return heldIndex_; }

    // Waits up to `seconds` for any frame; false on a timeout or failure.
    bool waitAny(double seconds);
    void stop();
    // The decoder's reason to end; wakes a waiting takeNext.
    void fail(const std::string& reason);
    std::string failure();

private:
    enum class State { Free, Writing, Ready, Held };
    struct Slot {
        Image image;
        State state = State::Free;
        long long index = 0;
    };
    Slot* slotOf(const Image* image);
    void hold(Slot& slot);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<Slot, kSlots> slots_;
    Slot* held_ = nullptr;
    long long heldIndex_ = -1;
    bool stopped_ = false;
    std::string failure_;
};

struct SourceInfo {
    enum class Kind { TestCard, Still, Sequence, Video, Camera };
    Kind kind = Kind::TestCard;
    int width = 0;
    int height = 0;
    FrameRate rate{60, 1};  // video and camera; pictures change at the host's rate
};

class FrameSource {
public:
    // Probes the input now, so a missing camera or a broken file is one line
    // before any window opens, then starts decoding. An empty path is the
    // host's test card at `cardWidth` x `cardHeight`; `first` is the first
    // picture's number of a sequence, or 1-based frame of a video. A video
    // is resampled to `rate` when given; a sequence's pictures follow at
    // `rate`, else 60 a second.
    static std::unique_ptr<FrameSource> open(const std::string& path, long long first, int cardWidth,
                                             int cardHeight, const std::optional<FrameRate>& rate,
                                             std::string& error);
    ~FrameSource();
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    const SourceInfo& info() const { return info_; }
    // A camera shows its newest frame; files play at their rate.
    bool live() const { return info_.kind == SourceInfo::Kind::Camera; }
    bool still() const { return info_.kind == SourceInfo::Kind::Still || info_.kind == SourceInfo::Kind::TestCard; }

    // The frame due at `seconds` on the host clock (a camera's newest),
    // without waiting; null only before the first frame came.
    const Image* frameAt(double seconds);
    // Every frame in turn, waiting for each: a deterministic run.
    const Image* nextFrame();
    // Waits up to `seconds` for the first frame.
    bool waitFirst(double seconds);
    // Set once the decoder gave up; the last frame stays on show.
    std::string failure() { return ring_->failure(); }

private:
    FrameSource() = default;
    void decodeVideo();
    void decodeSequence();

    SourceInfo info_;
    std::string path_;
    long long first_ = 0;
    std::unique_ptr<OutputPattern> sequence_;
    std::unique_ptr<FrameRing> ring_;
    std::thread thread_;
};

}  // namespace oruhost
