// oruhost render: draws frames through a plug-in as a host would and writes
// the last one, every one when the output path has a frame number, or a
// video; the input is a picture, a numbered sequence or a video, and so is
// what the output may be composited over.
#include "Commands.h"
#include "CrashLine.h"
#include "HostSession.h"
#include "HostText.h"
#include "Parameters.h"
#include "ProgressLine.h"
#include "StopCleanup.h"
#include "VideoPipe.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <iostream>
#include <optional>
#include <thread>

namespace oruhost {

namespace {

constexpr long long kMaxFrames = 1000000;
constexpr int kMaxSizeSyntax = 65536;  // the context's own limit is checked once it exists
constexpr double kDefaultFps = 60.0;

// What a layer stack has under the plug-in's output: a picture, a numbered
// sequence or a video, at the output size, a frame for each output frame.
class Background {
public:
    // Reads what needs no GL, so a missing or broken file costs nothing.
    // `first` counts as --first does: a picture's number, a video's frame from 1.
    bool probe(const std::string& path, long long first, std::string& error) {
        path_ = path;
        first_ = first;
        video_ = isVideoPath(path);
        if (video_) {
            VideoInfo info;
            return probeVideo(path, info, error);
        }
        sequence_ = OutputPattern::parse(path, error);
        return sequence_ && load(first, error);
    }
    bool start(long long count, int width, int height, const FrameRate& rate, std::string& error) {
        width_ = width;
        height_ = height;
        if (video_) return reader_.open(path_, rate, std::max(first_, 1LL) - 1, count, width, height, error);
        fit(still_);
        return true;
    }
    // The picture under output frame `frame`; a video that ends keeps its last frame.
    bool advance(long long frame, std::string& error) {
        if (video_) {
            if (reader_.read(decoded_, error)) {
                picture_ = premultiply(decoded_);
                return true;
            }
            if (!error.empty()) return false;
            if (frame == 0) {
                error = "the video " + printable(path_) + " under the output has no frame " +
                        std::to_string(std::max(first_, 1LL));
                return false;
            }
            return true;
        }
        if (sequence_->perFrame() && frame > 0) {
            if (!load(first_ + frame, error)) return false;
            fit(still_);
        }
        return true;
    }
    const PremultipliedImage& picture() const { return picture_; }
    void close() { reader_.close(); }

private:
    bool load(long long number, std::string& error) {
        Image image;
        if (!loadImage(sequence_->path(number), image, error)) return false;
        still_ = premultiply(image);
        return true;
    }
    void fit(const PremultipliedImage& image) {
        picture_ = image.width == width_ && image.height == height_ ? image : resized(image, width_, height_);
    }

    std::string path_;
    bool video_ = false;
    std::optional<OutputPattern> sequence_;
    long long first_ = 1;
    int width_ = 0;
    int height_ = 0;
    VideoReader reader_;
    Image decoded_;
    PremultipliedImage still_;
    PremultipliedImage picture_;
};

// A mixer's second input (--in2): a picture, a numbered sequence or a video,
// frame for frame with the first from the same --first, at its own size, as
// a host hands a second layer over; a video that ends keeps its last frame.
class SecondInput {
public:
    bool probe(const std::string& path, long long first, std::string& error) {
        path_ = path;
        first_ = first;
        if (isVideoPath(path)) {
            VideoInfo info;
            if (!probeVideo(path, info, error)) return false;
            video_ = true;
            width_ = info.width;
            height_ = info.height;
            picture_ = Image{width_, height_, std::vector<uint8_t>(static_cast<size_t>(width_) * height_ * 4)};
            return true;
        }
        sequence_ = OutputPattern::parse(path, error);
        if (!sequence_ || !loadImage(sequence_->path(first), picture_, error)) return false;
        width_ = picture_.width;
        height_ = picture_.height;
        return true;
    }
    bool start(long long count, const FrameRate& rate, std::string& error) {
        return !video_ || reader_.open(path_, rate, std::max(first_, 1LL) - 1, count, width_, height_, error);
    }
    // The picture for frame `frame`; false with a reason.
    bool advance(long long frame, std::string& error) {
        if (video_) {
            if (reader_.read(decoded_, error)) {
                picture_.rgba.swap(decoded_.rgba);
                return true;
            }
            if (!error.empty()) return false;
            if (frame == 0) {
                error = "the video " + printable(path_) + " given as --in2 has no frame " + std::to_string(first_);
                return false;
            }
            return true;
        }
        if (!sequence_->perFrame() || frame == 0) return true;
        const std::string path = sequence_->path(first_ + frame);
        if (!loadImage(path, picture_, error)) return false;
        if (picture_.width != width_ || picture_.height != height_) {
            error = path + " is " + std::to_string(picture_.width) + "x" + std::to_string(picture_.height) +
                    ", unlike the --in2 sequence's first picture";
            return false;
        }
        return true;
    }
    bool changes() const { return video_ || sequence_->perFrame(); }
    const Image& picture() const { return picture_; }
    void close() { reader_.close(); }

private:
    std::string path_;
    long long first_ = 1;
    bool video_ = false;
    std::optional<OutputPattern> sequence_;
    int width_ = 0;
    int height_ = 0;
    VideoReader reader_;
    Image decoded_;
    Image picture_;
};

// The plug-in's output as the host shows it: premultiplied, over the
// background when there is one.
PremultipliedImage layered(HostInstance& instance, const Background* background) {
    PremultipliedImage image = instance.shown();
    if (background) compositeOver(image, background->picture());
    return image;
}

// The output as a picture file keeps it, straight: a straight source's own
// values when nothing is under it, so colour survives where alpha is low.
Image pictureOf(HostInstance& instance, const Background* background) {
    if (!background) return toStraightImage(instance.target().read(), instance.session().colour().output);
    return unpremultiply(layered(instance, background));
}

std::optional<double> parseRateOption(const std::string& text, std::string& error) {
    const std::optional<double> fps = parseNumber(text);
    if (!fps || *fps <= 0.0 || *fps > 1000.0) {
        error = "bad --fps '" + printable(text) + "': expected a number above 0, at most 1000";
        return std::nullopt;
    }
    return fps;
}

// A rate given on the command line, as ffmpeg takes it: thousandths suffice.
FrameRate rateFromNumber(double fps) { return FrameRate{std::llround(fps * 1000.0), 1000}; }

}  // namespace

int runRender(const RenderOptions& options) {
    // Everything that needs no GL is checked first, so a typo costs nothing.
    std::string error;
    const std::optional<OutputPattern> output = OutputPattern::parse(options.outputPattern, error);
    if (!output) return reportError(error, kExitUsage);
    const bool videoOut = isVideoPath(options.outputPattern);
    if (videoOut && output->perFrame())
        return reportError("a video output takes no frame number: " + printable(options.outputPattern), kExitUsage);
    std::optional<Size> size;
    if (!options.size.empty()) {
        size = parseSize(options.size, kMaxSizeSyntax, error);
        if (!size) return reportError(error, kExitUsage);
    }
    std::optional<long long> frames;
    if (!options.frames.empty()) {
        frames = parseInteger(options.frames);
        if (!frames || *frames < 1 || *frames > kMaxFrames)
            return reportError("bad --frames '" + printable(options.frames) + "': expected 1.." +
                                   std::to_string(kMaxFrames),
                               kExitUsage);
    }
    std::optional<double> fps;
    if (!options.fps.empty()) {
        fps = parseRateOption(options.fps, error);
        if (!fps) return reportError(error, kExitUsage);
    }
    const std::optional<double> bpm = parseNumber(options.bpm);
    if (!bpm || *bpm <= 0.0 || *bpm > 1000.0)
        return reportError("bad --bpm '" + printable(options.bpm) + "': expected a number above 0, at most 1000",
                           kExitUsage);
    const bool haveInput = !options.inputPath.empty();
    const bool videoIn = haveInput && isVideoPath(options.inputPath);
    std::optional<OutputPattern> inputSequence;
    long long first = 1;
    if (haveInput) {
        inputSequence = OutputPattern::parse(options.inputPath, error);
        if (!inputSequence) return reportError(error, kExitUsage);
        const std::optional<long long> n = parseInteger(options.first);
        const long long lowest = videoIn ? 1 : 0;  // a video's frames count from 1
        if (!n || *n < lowest || *n > kMaxFrames)
            return reportError("bad --first '" + printable(options.first) + "': expected " + std::to_string(lowest) +
                                   ".." + std::to_string(kMaxFrames),
                               kExitUsage);
        first = *n;
    }
    const auto inputPathAt = [&](long long frame) {
        return inputSequence->perFrame() ? inputSequence->path(first + frame) : options.inputPath;
    };
    Image picture;
    VideoInfo video;
    if (videoIn) {
        if (!probeVideo(options.inputPath, video, error)) return reportError(error, kExitUsage);
        picture = Image{video.width, video.height, std::vector<uint8_t>(static_cast<size_t>(video.width) * video.height * 4)};
        if (!fps) fps = video.rate.value();
    } else if (haveInput && !loadImage(inputPathAt(0), picture, error)) {
        return reportError(error, kExitUsage);
    }
    if (!size && !haveInput) return reportError("--size is needed when there is no --in image", kExitUsage);
    std::optional<SecondInput> second;
    if (!options.inputPath2.empty()) {
        if (!haveInput) return reportError("--in2 is a mixer's second input: give the first with --in", kExitUsage);
        second.emplace();
        if (!second->probe(options.inputPath2, first, error)) return reportError("--in2: " + error, kExitUsage);
    }
    std::optional<Background> background;
    if (!options.overPath.empty()) {
        background.emplace();
        if (!background->probe(options.overPath, first, error)) return reportError("--over: " + error, kExitUsage);
    }
    // Without --in, effects and mixers draw the host's test card at the output size.
    const Size outSize = size ? *size : Size{picture.width, picture.height};
    if (!fps) fps = kDefaultFps;
    const FrameRate rate = videoIn && options.fps.empty() ? video.rate : rateFromNumber(*fps);
    // A video plays to its end unless told otherwise; pictures draw one frame.
    const long long available = videoIn && video.frames > 0 ? std::max(video.frames - (first - 1), 1LL) : 0;
    const long long frameCount = frames ? *frames : videoIn ? kMaxFrames : 1;
    // For the progress line; 0 when a video does not say how long it is.
    const long long expected = available > 0 ? std::min(frameCount, available) : (videoIn && !frames ? 0 : frameCount);

    // A video is rendered offline: the OruFX effects then take their time from
    // the host clock, the video's, rather than the wall clock.
    if ((videoIn || videoOut) && !std::getenv("FX_DEMO_CLOCK")) {
#if defined(_WIN32)
        _putenv("FX_DEMO_CLOCK=1");
#else
        setenv("FX_DEMO_CLOCK", "1", 0);
#endif
    }
    crashline::install("render");
    stopcleanup::install("render");
    std::unique_ptr<HostSession> session = HostSession::open(options.pluginPath, std::cerr, error);
    if (!session) return reportError(error, kExitFailure);
    if (outSize.width > session->maxSide() || outSize.height > session->maxSide())
        return reportError("bad size " + std::to_string(outSize.width) + "x" + std::to_string(outSize.height) +
                               ": this GL context takes at most " + std::to_string(session->maxSide()) + " a side",
                           kExitUsage);
    if (!session->start(error)) return reportError(error, kExitFailure);
    const uint32_t inputCount = session->inputCount();

    if (second && inputCount < 2) return reportError(secondInputMisfit(inputCount), kExitUsage);
    std::vector<std::unique_ptr<InputTexture>> textures;
    if (haveInput) {
        for (uint32_t i = 0; i < inputCount; ++i) {
            textures.push_back(std::make_unique<InputTexture>());
            if (!textures.back()->upload(i == 1 && second ? second->picture() : picture, error))
                return reportError(error, kExitUsage);
        }
    } else if (!uploadTestCards(inputCount, outSize.width, outSize.height, textures, error)) {
        return reportError(error, kExitFailure);
    }
    std::vector<InputTexture*> inputs;
    for (auto& texture : textures) inputs.push_back(texture.get());

    HostInstance instance(*session, HostTarget::Format::RGBA8);
    if (!instance.create(outSize.width, outSize.height, error)) return reportError(error, kExitFailure);
    instance.bind();
    const std::vector<ParameterInfo> parameters = queryParameters(session->module(), instance.handle());
    std::vector<ParameterSetting> settings;
    for (const std::string& assignment : options.settings) {
        const std::optional<ParameterSetting> setting = resolveSetting(parameters, assignment, error);
        if (!setting) return reportError(error, kExitUsage);
        settings.push_back(*setting);
    }
    session->module().setHostInfo(instance.handle(), "oruhost", "1.0");
    for (const ParameterSetting& s : settings) {
        if (!instance.apply(s))
            return reportError("the plug-in refused SET_PARAMETER " + s.description, kExitFailure);
    }

    VideoReader reader;
    if (videoIn && !reader.open(options.inputPath, rate, first - 1, frameCount, video.width, video.height, error))
        return reportError(error, kExitFailure);
    VideoWriter writer;
    if (videoOut && !writer.open(options.outputPattern, outSize.width, outSize.height, rate, error))
        return reportError(error, kExitFailure);
    if (background && !background->start(frameCount, outSize.width, outSize.height, rate, error))
        return reportError(error, kExitFailure);
    if (second && !second->start(frameCount, rate, error)) return reportError(error, kExitFailure);
    const Background* under = background ? &*background : nullptr;
    // The clock follows the video's own frame times, from its start.
    const long long clockOffset = videoIn ? first - 1 : 0;

    ProgressLine progress(expected, ProgressLine::stderrIsTerminal() && (videoIn || videoOut || expected > 1));
    const auto fail = [&progress](const std::string& message, int code) {
        progress.end();
        return reportError(message, code);
    };
    const auto started = std::chrono::steady_clock::now();
    long long rendered = 0;
    for (long long frame = 0; frame < frameCount; ++frame) {
        crashline::setFrame(frame);
        if (options.realtime)
            std::this_thread::sleep_until(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        std::chrono::duration<double>(static_cast<double>(frame) / *fps)));
        if (videoIn) {
            if (!reader.read(picture, error)) {
                if (!error.empty()) return fail(error, kExitFailure);
                if (frame == 0)
                    return fail("the video " + printable(options.inputPath) + " has no frame " +
                                           std::to_string(first),
                                       kExitUsage);
                break;
            }
            for (size_t i = 0; i < textures.size(); ++i)
                if ((i != 1 || !second) && !textures[i]->upload(picture, error)) return fail(error, kExitFailure);
        } else if (frame > 0 && haveInput && inputSequence->perFrame() && !textures.empty()) {
            // Each picture of a sequence in turn; all of one size, as a video's frames are.
            const std::string path = inputPathAt(frame);
            if (!loadImage(path, picture, error)) return fail(error, kExitUsage);
            if (static_cast<uint32_t>(picture.width) != textures[0]->record().Width ||
                static_cast<uint32_t>(picture.height) != textures[0]->record().Height)
                return fail(path + " is " + std::to_string(picture.width) + "x" +
                                       std::to_string(picture.height) + ", unlike the sequence's first picture",
                                   kExitUsage);
            for (size_t i = 0; i < textures.size(); ++i)
                if ((i != 1 || !second) && !textures[i]->upload(picture, error)) return fail(error, kExitUsage);
        }
        if (second && second->changes()) {
            if (!second->advance(frame, error)) return fail(error, kExitFailure);
            if (!textures[1]->upload(second->picture(), error)) return fail(error, kExitFailure);
        }
        const FrameTiming timing = timingForFrame(clockOffset + frame, *fps, static_cast<float>(*bpm));
        if (!instance.renderFrame(timing, inputs))
            return fail("the plug-in answered PROCESS_OPENGL with failure at frame " + std::to_string(frame),
                               kExitFailure);
        if (background && !background->advance(frame, error)) return fail(error, kExitFailure);
        if (videoOut) {
            if (!writer.write(layered(instance, under), error)) return fail(error, kExitFailure);
        } else if (output->perFrame()) {
            if (!writePng(output->path(frame), pictureOf(instance, under), error))
                return fail(error, kExitFailure);
        }
        rendered = frame + 1;
        progress.update(rendered);
    }
    crashline::setFrame(-1);
    reader.close();
    if (background) background->close();
    if (second) second->close();
    if (videoOut && !writer.finish(error)) return fail(error, kExitFailure);
    if (!videoOut && !output->perFrame() &&
        !writePng(output->path(rendered - 1), pictureOf(instance, under), error))
        return fail(error, kExitFailure);

    if (!session->close(instance, error)) return reportError(error, kExitFailure);
    return 0;
}

}  // namespace oruhost
