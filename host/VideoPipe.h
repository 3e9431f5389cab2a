// Video files in and out through ffmpeg: a decoder child writes raw RGBA
// frames into a pipe, an encoder child reads them from one. The encoder
// writes a temporary file beside the output, renamed over it only once the
// video is complete, so a failed run never leaves a truncated video under
// the output's name.
#pragma once

#include "HostImage.h"

#include "ChildProcess.h"

#include <string>

namespace oruhost {

// By extension, case-insensitively: .mp4, .mov, .mkv, .webm, .avi and the like.
bool isVideoPath(const std::string& path);

// A camera device, /dev/videoN, read through ffmpeg's v4l2 input.
bool isCameraPath(const std::string& path);

// A path for ffmpeg's argument list that it can only take as a local file,
// whatever the name: no option, no protocol.
std::string ffmpegFileArgument(const std::string& path);
// ffmpeg's message without its leading "file:PATH: ".
std::string withoutFileName(const std::string& message, const std::string& path);

// A frame rate both as ffmpeg takes it ("30000/1001") and as a number.
struct FrameRate {
    long long numerator = 0;
    long long denominator = 1;
    double value() const { return static_cast<double>(numerator) / static_cast<double>(denominator); }
    std::string text() const;
};

struct VideoInfo {
    int width = 0;   // as decoded, after the stream's rotation
    int height = 0;
    FrameRate rate;
    long long frames = 0;  // an estimate from the container; 0 when unknown
};

// ffprobe's view of the first video stream (or a camera's). False with one
// line on failure.
bool probeVideo(const std::string& path, VideoInfo& info, std::string& error);

class VideoReader {
public:
    // Frames resampled to `rate`, from the 0-based frame `first` on, at most
    // `count`, each at width x height. A camera's frames come as it sends
    // them, from the newest on.
    bool open(const std::string& path, const FrameRate& rate, long long first, long long count, int width,
              int height, std::string& error);
    // False at the end: `error` is empty at the video's end, else the reason.
    bool read(Image& frame, std::string& error);
    // Stops the decoder if it is still going.
    void close();

private:
    std::string path_;
    int width_ = 0;
    int height_ = 0;
    ChildProcess decoder_;
};

class VideoWriter {
public:
    ~VideoWriter();  // a writer not finished is abandoned
    // H.264 (4:2:0, so even sides) for .mp4, .m4v, .mov and .mkv; ffmpeg's
    // choice for the container otherwise.
    bool open(const std::string& path, int width, int height, const FrameRate& rate, std::string& error);
    // Premultiplied frames, top row first, composited over black: video has no alpha.
    bool write(const PremultipliedImage& frame, std::string& error);
    // Ends the video and renames it to its path.
    bool finish(std::string& error);
    // Stops the encoder and removes the temporary file.
    void abandon();

private:
    bool encoderFailed(const std::string& what, std::string& error);
    std::string path_;
    std::string temporary_;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> bytes_;
    ChildProcess encoder_;
};

}  // namespace oruhost
