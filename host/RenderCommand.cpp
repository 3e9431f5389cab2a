// oruhost render: draws frames through a plug-in as a host would and writes
// the last one, or every one when the output path has a frame number.
#include "Commands.h"
#include "HostSession.h"
#include "HostText.h"
#include "Parameters.h"

#include <chrono>
#include <iostream>
#include <thread>

namespace oruhost {

namespace {

constexpr long long kMaxFrames = 1000000;
constexpr int kMaxSizeSyntax = 65536;  // the context's own limit is checked once it exists

bool writeFrame(HostTarget& target, const std::string& path, std::string& error) {
    return writePng(path, unpremultiply(target.read()), error);
}

}  // namespace

int runRender(const RenderOptions& options) {
    // Everything that needs no GL is checked first, so a typo costs nothing.
    std::string error;
    const std::optional<OutputPattern> output = OutputPattern::parse(options.outputPattern, error);
    if (!output) return reportError(error, kExitUsage);
    std::optional<Size> size;
    if (!options.size.empty()) {
        size = parseSize(options.size, kMaxSizeSyntax, error);
        if (!size) return reportError(error, kExitUsage);
    }
    const std::optional<long long> frames = parseInteger(options.frames);
    if (!frames || *frames < 1 || *frames > kMaxFrames)
        return reportError("bad --frames '" + printable(options.frames) + "': expected 1.." +
                               std::to_string(kMaxFrames),
                           kExitUsage);
    const std::optional<double> fps = parseNumber(options.fps);
    if (!fps || *fps <= 0.0 || *fps > 1000.0)
        return reportError("bad --fps '" + printable(options.fps) + "': expected a number above 0, at most 1000",
                           kExitUsage);
    const std::optional<double> bpm = parseNumber(options.bpm);
    if (!bpm || *bpm <= 0.0 || *bpm > 1000.0)
        return reportError("bad --bpm '" + printable(options.bpm) + "': expected a number above 0, at most 1000",
                           kExitUsage);
    const bool haveInput = !options.inputPath.empty();
    std::optional<OutputPattern> inputSequence;
    long long first = 1;
    if (haveInput) {
        inputSequence = OutputPattern::parse(options.inputPath, error);
        if (!inputSequence) return reportError(error, kExitUsage);
        const std::optional<long long> n = parseInteger(options.first);
        if (!n || *n < 0 || *n > kMaxFrames)
            return reportError("bad --first '" + printable(options.first) + "': expected 0.." +
                                   std::to_string(kMaxFrames),
                               kExitUsage);
        first = *n;
    }
    const auto inputPathAt = [&](long long frame) {
        return inputSequence->perFrame() ? inputSequence->path(first + frame) : options.inputPath;
    };
    Image picture;
    if (haveInput && !loadImage(inputPathAt(0), picture, error)) return reportError(error, kExitUsage);
    if (!size && !haveInput) return reportError("--size is needed when there is no --in image", kExitUsage);
    // Without --in, effects and mixers draw the host's test card at the output size.
    const Size outSize = size ? *size : Size{picture.width, picture.height};

    std::unique_ptr<HostSession> session = HostSession::open(options.pluginPath, std::cerr, error);
    if (!session) return reportError(error, kExitFailure);
    if (outSize.width > session->maxSide() || outSize.height > session->maxSide())
        return reportError("bad size " + std::to_string(outSize.width) + "x" + std::to_string(outSize.height) +
                               ": this GL context takes at most " + std::to_string(session->maxSide()) + " a side",
                           kExitUsage);
    if (!session->start(error)) return reportError(error, kExitFailure);
    const uint32_t inputCount = session->inputCount();

    std::vector<std::unique_ptr<InputTexture>> textures;
    if (haveInput) {
        for (uint32_t i = 0; i < inputCount; ++i) {
            textures.push_back(std::make_unique<InputTexture>());
            if (!textures.back()->upload(picture, error)) return reportError(error, kExitUsage);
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

    const auto started = std::chrono::steady_clock::now();
    for (long long frame = 0; frame < *frames; ++frame) {
        if (options.realtime)
            std::this_thread::sleep_until(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        std::chrono::duration<double>(static_cast<double>(frame) / *fps)));
        if (frame > 0 && haveInput && inputSequence->perFrame() && !textures.empty()) {
            // Each picture of a sequence in turn; all of one size, as a video's frames are.
            const std::string path = inputPathAt(frame);
            if (!loadImage(path, picture, error)) return reportError(error, kExitUsage);
            if (static_cast<uint32_t>(picture.width) != textures[0]->record().Width ||
                static_cast<uint32_t>(picture.height) != textures[0]->record().Height)
                return reportError(path + " is " + std::to_string(picture.width) + "x" +
                                       std::to_string(picture.height) + ", unlike the sequence's first picture",
                                   kExitUsage);
            for (auto& texture : textures)
                if (!texture->upload(picture, error)) return reportError(error, kExitUsage);
        }
        const FrameTiming timing = timingForFrame(frame, *fps, static_cast<float>(*bpm));
        if (!instance.renderFrame(timing, inputs))
            return reportError("the plug-in answered PROCESS_OPENGL with failure at frame " + std::to_string(frame),
                               kExitFailure);
        if (output->perFrame() || frame + 1 == *frames) {
            if (!writeFrame(instance.target(), output->path(frame), error)) return reportError(error, kExitFailure);
        }
    }

    if (!session->close(instance, error)) return reportError(error, kExitFailure);
    return 0;
}

}  // namespace oruhost
