/*
 * Supplies pictures from a test card, still, numbered sequence, video or camera through a small
 * ring of reusable slots. open() settles the kind and size, then either fills one slot itself or
 * starts a thread that decodes into the ring. A slot goes from Free to Writing, Ready and Held,
 * then back to Free, with the mutex guarding each change of state and changed_ waking whoever
 * waits. The consumer takes pictures by time with frameAt() or in order with nextFrame(), and a
 * returned picture stays valid until a later take holds another slot.
 */
#include "FrameSource.h"

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cmath>

namespace oruhost {

namespace {

// Enough for a video of any length, restarted at its end.
constexpr long long kVideoFrames = 1000000000LL;

// stat follows symbolic links, so a link to a device counts; a missing path gives false.
bool isCharacterDevice(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

FrameRing::FrameRing(int width, int height) {
    for (Slot& slot : slots_) {
        slot.image.width = width;
        slot.image.height = height;
        // All slots are allocated up front, four bytes a pixel: 1920x1080 takes 8,294,400 bytes
        // each.
        slot.image.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
    }
}

// Matches by address. publish() and giveBack() use the result unchecked, so they must be given a
// pointer that acquire() returned.
FrameRing::Slot* FrameRing::slotOf(const Image* image) {
    for (Slot& slot : slots_) {
        if (&slot.image == image) return &slot;
    }
    return nullptr;
}

// Prefers a free slot and otherwise waits for one; null means the ring was stopped. The caller
// fills the picture without the lock, as no other method touches a slot in Writing.
Image* FrameRing::acquire(bool dropOldest) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopped_) {
        for (Slot& slot : slots_) {
            if (slot.state != State::Free) continue;
            slot.state = State::Writing;
            return &slot.image;
        }
        // For a live source, where waiting would only add delay: with frames 7 and 8 ready and
        // nothing free, 7 is overwritten. The held picture is never taken.
        if (dropOldest) {
            Slot* oldest = nullptr;
            for (Slot& slot : slots_) {
                if (slot.state == State::Ready && (!oldest || slot.index < oldest->index)) oldest = &slot;
            }
            if (oldest) {
                oldest->state = State::Writing;
                return &oldest->image;
            }
        }
        changed_.wait(lock);
    }
    return nullptr;
}

void FrameRing::publish(Image* image, long long index) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot* slot = slotOf(image);
        slot->state = State::Ready;
        slot->index = index;
    }
    changed_.notify_all();
}

// Returns a slot that was acquired but got no picture, without making it visible to the consumer.
void FrameRing::giveBack(Image* image) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slotOf(image)->state = State::Free;
    }
    changed_.notify_all();
}

// The caller must have locked mutex_. The slot held before becomes free for the decoder, so the
// picture handed out earlier may be overwritten from here on.
void FrameRing::hold(Slot& slot) {
    if (held_) held_->state = State::Free;
    slot.state = State::Held;
    held_ = &slot;
    heldIndex_ = slot.index;
}

// Never waits for a picture. With due 5 and frames 3, 4 and 6 ready, it takes 4, frees 3 and
// leaves 6. When nothing new is due it returns the held picture again, or null before the first.
const Image* FrameRing::takeDue(long long due) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot* newest = nullptr;
        for (Slot& slot : slots_) {
            if (slot.state == State::Ready && slot.index <= due && (!newest || slot.index > newest->index))
                newest = &slot;
        }
        if (newest) {
            for (Slot& slot : slots_) {
                if (slot.state == State::Ready && slot.index < newest->index) slot.state = State::Free;
            }
            hold(*newest);
        }
    }
    changed_.notify_all();
    // Read without the lock, which works because only the take methods change held_; they must all
    // be called from one thread.
    return held_ ? &held_->image : nullptr;
}

// Takes the lowest index and skips nothing, waiting if none is ready. Pictures already decoded are
// still handed out after a stop or failure; null comes only once they are used up.
const Image* FrameRing::takeNext() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        Slot* next = nullptr;
        for (Slot& slot : slots_) {
            if (slot.state == State::Ready && (!next || slot.index < next->index)) next = &slot;
        }
        if (next) {
            hold(*next);
            lock.unlock();
            changed_.notify_all();
            return &held_->image;
        }
        if (stopped_ || !failure_.empty()) return nullptr;
        changed_.wait(lock);
    }
}

// True when a picture is ready or already held. A failure ends the wait early but gives false,
// even if pictures are ready.
bool FrameRing::waitAny(double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [this] {
        if (held_ || !failure_.empty()) return true;
        for (const Slot& slot : slots_) {
            if (slot.state == State::Ready) return true;
        }
        return false;
    };
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), ready);
    return ready() && failure_.empty();
}

void FrameRing::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

void FrameRing::fail(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first reason is kept; later ones are ignored.
        if (failure_.empty()) failure_ = reason;
    }
    changed_.notify_all();
}

std::string FrameRing::failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

// Returns null with error set on failure. For a sequence or still, the first picture is loaded
// here, so a missing one is reported at once and not by the thread.
std::unique_ptr<FrameSource> FrameSource::open(const std::string& path, long long first, int cardWidth,
                                               int cardHeight, const std::optional<FrameRate>& rate,
                                               std::string& error) {
    std::unique_ptr<FrameSource> source(new FrameSource());
    source->path_ = path;
    source->first_ = first;
    SourceInfo& info = source->info_;
    info.rate = rate.value_or(FrameRate{60, 1});
    Image picture;
    if (path.empty()) {
        info.kind = SourceInfo::Kind::TestCard;
        picture = makeTestCard(cardWidth, cardHeight);
    } else if (isCameraPath(path)) {
        info.kind = SourceInfo::Kind::Camera;
        if (!isCharacterDevice(path)) {
            error = "no camera at " + printable(path);
            return nullptr;
        }
    } else if (isVideoPath(path)) {
        info.kind = SourceInfo::Kind::Video;
    } else {
        std::optional<OutputPattern> pattern = OutputPattern::parse(path, error);
        if (!pattern) return nullptr;
        info.kind = pattern->perFrame() ? SourceInfo::Kind::Sequence : SourceInfo::Kind::Still;
        if (!loadImage(pattern->path(first), picture, error)) return nullptr;
        source->sequence_ = std::make_unique<OutputPattern>(*pattern);
    }
    if (info.kind == SourceInfo::Kind::Camera || info.kind == SourceInfo::Kind::Video) {
        VideoInfo video;
        if (!probeVideo(path, video, error)) {
            if (info.kind == SourceInfo::Kind::Camera) error = "cannot open the camera " + printable(path) + ": " + error;
            return nullptr;
        }
        info.width = video.width;
        info.height = video.height;
        // A given rate replaces a video's own, but a camera keeps the rate it was probed with.
        info.rate = rate && info.kind == SourceInfo::Kind::Video ? *rate : video.rate;
    } else {
        info.width = picture.width;
        info.height = picture.height;
    }
    source->ring_ = std::make_unique<FrameRing>(info.width, info.height);
    switch (info.kind) {
    case SourceInfo::Kind::TestCard:
    case SourceInfo::Kind::Still: {
        // The ring is new and has free slots, so this doesn't wait. The one picture, index 0,
        // serves for the whole run.
        Image* slot = source->ring_->acquire(false);
        slot->rgba = picture.rgba;
        source->ring_->publish(slot, 0);
        break;
    }
    // The thread keeps a plain pointer: the object stays at its heap address when the unique_ptr
    // is returned, and the destructor joins the thread before the members go.
    case SourceInfo::Kind::Sequence: source->thread_ = std::thread([s = source.get()] { s->decodeSequence(); }); break;
    case SourceInfo::Kind::Video:
    case SourceInfo::Kind::Camera: source->thread_ = std::thread([s = source.get()] { s->decodeVideo(); }); break;
    }
    return source;
}

FrameSource::~FrameSource() {
    if (!ring_) return;  // failed to open
    // Must come before the join, as the thread may be waiting in acquire() for a slot that nobody
    // will free.
    ring_->stop();
    if (thread_.joinable()) thread_.join();
}

void FrameSource::decodeVideo() {
    const bool camera = info_.kind == SourceInfo::Kind::Camera;
    long long index = 0;
    std::string error;
    while (true) {
        VideoReader reader;
        // A video restarts from its first frame at its end.
        if (!reader.open(path_, info_.rate, camera ? 0 : first_ - 1, kVideoFrames, info_.width, info_.height, error)) {
            ring_->fail(error);
            return;
        }
        long long decoded = 0;
        while (true) {
            Image* slot = ring_->acquire(camera);
            if (!slot) return;  // stopped; the reader kills its decoder
            if (!reader.read(*slot, error)) {
                ring_->giveBack(slot);
                break;
            }
            // The index runs on across restarts: a 300-frame video shows its first frame again as
            // index 300. Starting over at 0 would make new frames look older than those already
            // shown.
            ring_->publish(slot, index++);
            ++decoded;
        }
        reader.close();
        // A read that ends with an empty error is the end of the stream; a message is a real
        // failure.
        if (!error.empty()) {
            ring_->fail(error);
            return;
        }
        // A camera has no start to return to. A video that gave no frame at all would be reopened
        // forever.
        if (camera || decoded == 0) {
            ring_->fail(camera ? "the camera " + printable(path_) + " stopped sending frames"
                               : "the video " + printable(path_) + " has no frame " + std::to_string(first_));
            return;
        }
    }
}

void FrameSource::decodeSequence() {
    long long index = 0;
    long long number = first_;
    Image picture;
    std::string error;
    while (true) {
        // Up to the first number missing, then from the start again.
        if (!loadImage(sequence_->path(number), picture, error)) {
            // The first picture itself can't be loaded, so going back to it would loop forever.
            // Otherwise, with pictures 1 to 3, number 4 fails and the sequence goes on from 1 with
            // the next index.
            if (number == first_) {
                ring_->fail(error);
                return;
            }
            number = first_;
            continue;
        }
        // The slots were sized for the first picture, and a larger one would be copied past their
        // end.
        if (picture.width != info_.width || picture.height != info_.height) {
            ring_->fail(sequence_->path(number) + " is " + std::to_string(picture.width) + "x" +
                        std::to_string(picture.height) + ", unlike the sequence's first picture");
            return;
        }
        Image* slot = ring_->acquire(false);
        if (!slot) return;
        std::copy(picture.rgba.begin(), picture.rgba.end(), slot->rgba.begin());
        ring_->publish(slot, index++);
        ++number;
    }
}

const Image* FrameSource::frameAt(double seconds) {
    // With this limit every ready picture is due, so the newest one is taken.
    if (still() || live()) return ring_->takeDue(LLONG_MAX);
    // The small addition absorbs rounding: a product of 2.9999999 counts as frame 3 instead of 2.
    const double due = std::floor(seconds * info_.rate.value() + 1e-6);
    // Capped before the conversion, since a double too large for long long has no defined result.
    return ring_->takeDue(static_cast<long long>(std::min(due, static_cast<double>(LLONG_MAX / 2))));
}

const Image* FrameSource::nextFrame() {
    // A still publishes just one picture, so takeNext() would wait forever on the second call.
    if (still()) return ring_->takeDue(LLONG_MAX);
    return ring_->takeNext();
}

// open() returns before its thread has decoded anything, so this gives the first picture time to
// arrive. False means the time ran out or decoding failed.
bool FrameSource::waitFirst(double seconds) { return ring_->waitAny(seconds); }

}  // namespace oruhost
