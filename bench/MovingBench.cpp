// oru_moving_bench: what each setting of a plug-in costs per frame on a
// moving subject, a patterned opaque disc sliding over the host's test card,
// in copies: the frame's wall time over that of the pass-through plug-in
// (OruCopy) measured the same way in the same run. Every (module, setting)
// pair is an instance of its own on one GL context; they and the copy take
// turns frame by frame, the first of each round rotating, so all of them see
// the machine in the same state whatever else runs on it. Several modules
// (two builds of one plug-in) can be compared in one run.
//
// Wall time: from the start of the process call to the end of a glFinish
// after it, the pipe emptied by a glFinish before it (GL timestamps miss
// llvmpipe's deferred work).
//
//   oru_moving_bench --plugin PATH [--plugin PATH ...] [--baseline PATH]
//       [--size WxH[,WxH...]] [--frames N] [--warm N]
//       [--config LABEL=NAME=VALUE[;NAME=VALUE...] ...]
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "HostSession.h"
#include "HostText.h"
#include "Parameters.h"
#include "PluginModule.h"

namespace {

using oruhost::HostInstance;
using oruhost::HostSession;
using oruhost::Image;
using oruhost::InputTexture;

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Times the process call alone, as the host's contract checks see it.
class WallObserver : public oruhost::CallObserver {
public:
    explicit WallObserver(oruhost::CallObserver& monitor) : monitor_(monitor) {}
    void beforeCall(uint32_t code) override {
        monitor_.beforeCall(code);
        if (code != ffgl::FF_PROCESS_OPENGL) return;
        glFinish();
        start_ = std::chrono::steady_clock::now();
    }
    void afterCall(uint32_t code) override {
        if (code == ffgl::FF_PROCESS_OPENGL) {
            glFinish();
            last_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        }
        monitor_.afterCall(code);
    }
    double last() const { return last_; }

private:
    oruhost::CallObserver& monitor_;
    std::chrono::steady_clock::time_point start_;
    double last_ = 0.0;
};

// The test card with a disc of rings and spokes sliding left and right over
// it, about 12 pixels a frame at 1080p at its fastest; straight alpha, top
// row first, as files hold pictures.
class MovingCard {
public:
    MovingCard(int w, int h) : card_(oruhost::makeTestCard(w, h)), frame_(card_) {}
    const Image& at(long long n) {
        const int w = card_.width, h = card_.height;
        // Undo the last disc.
        for (int y = y0_; y < y1_; ++y) {
            const size_t row = static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
            std::copy(card_.rgba.begin() + static_cast<long>(row + static_cast<size_t>(x0_) * 4),
                      card_.rgba.begin() + static_cast<long>(row + static_cast<size_t>(x1_) * 4),
                      frame_.rgba.begin() + static_cast<long>(row + static_cast<size_t>(x0_) * 4));
        }
        const double t = static_cast<double>(n) / 60.0;
        const double r = 0.2 * h;
        const double cx = w * (0.5 + 0.3 * std::sin(t * 1.3));
        const double cy = h * (0.45 + 0.08 * std::cos(t * 0.9));
        x0_ = std::clamp(static_cast<int>(cx - r) - 1, 0, w);
        x1_ = std::clamp(static_cast<int>(cx + r) + 2, 0, w);
        y0_ = std::clamp(static_cast<int>(cy - r) - 1, 0, h);
        y1_ = std::clamp(static_cast<int>(cy + r) + 2, 0, h);
        for (int y = y0_; y < y1_; ++y)
            for (int x = x0_; x < x1_; ++x) {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy, d = std::hypot(dx, dy);
                const double cover = std::clamp(r - d, 0.0, 1.0);
                if (cover <= 0.0) continue;
                const bool ring = static_cast<int>(d / (0.035 * h)) % 2 == 0;
                const bool spoke = static_cast<int>((std::atan2(dy, dx) + 3.14159265) / 0.3926991) % 2 == 0;
                const double shade = ring != spoke ? 0.9 : 0.25;
                uint8_t* p = &frame_.rgba[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
                const double base[3] = {shade, 0.35 + 0.4 * (d / r), 1.0 - shade * 0.8};
                for (int i = 0; i < 3; ++i) {
                    const double under = p[i] / 255.0 * (p[3] / 255.0);
                    p[i] = static_cast<uint8_t>(std::lround(255.0 * (base[i] * cover + under * (1.0 - cover))));
                }
                p[3] = static_cast<uint8_t>(std::lround(255.0 * (cover + p[3] / 255.0 * (1.0 - cover))));
            }
        return frame_;
    }

private:
    Image card_, frame_;
    int x0_ = 0, x1_ = 0, y0_ = 0, y1_ = 0;
};

struct Config {
    std::string label;
    std::vector<std::string> settings;
};

struct Subject {
    std::unique_ptr<HostSession> session;
    std::unique_ptr<HostInstance> instance;
    std::unique_ptr<WallObserver> observer;
    std::string module, config;
    std::vector<double> wall;
};

bool parseSizes(const std::string& text, std::vector<oruhost::Size>& out) {
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(',', start), text.size());
        int w = 0, h = 0;
        char tail = 0;
        if (std::sscanf(text.substr(start, end - start).c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 16 || h < 16 ||
            w > 8192 || h > 8192)
            return false;
        out.push_back(oruhost::Size{w, h});
        start = end + 1;
    }
    return !out.empty();
}

// "LABEL=NAME=VALUE;NAME=VALUE"; a label alone is the defaults.
bool parseConfig(const std::string& text, Config& out) {
    const size_t eq = text.find('=');
    out.label = text.substr(0, eq);
    if (out.label.empty()) return false;
    if (eq == std::string::npos) return true;
    size_t start = eq + 1;
    while (start < text.size()) {
        const size_t end = std::min(text.find(';', start), text.size());
        if (end > start) out.settings.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int fail(const std::string& why) {
    std::fprintf(stderr, "oru_moving_bench: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> plugins;
    std::string baseline;
    std::vector<oruhost::Size> sizes;
    std::vector<Config> configs;
    int frames = 20, warm = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--plugin" && hasValue) {
            plugins.push_back(argv[++i]);
        } else if (a == "--baseline" && hasValue) {
            baseline = argv[++i];
        } else if (a == "--size" && hasValue) {
            if (!parseSizes(argv[++i], sizes)) return fail("--size wants WxH[,WxH...], each side 16..8192");
        } else if (a == "--frames" && hasValue) {
            frames = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--warm" && hasValue) {
            warm = std::max(0, std::atoi(argv[++i]));
        } else if (a == "--config" && hasValue) {
            Config c;
            if (!parseConfig(argv[++i], c)) return fail("--config wants LABEL or LABEL=NAME=VALUE[;NAME=VALUE...]");
            configs.push_back(c);
        } else {
            std::fprintf(stderr,
                         "usage: oru_moving_bench --plugin PATH [--plugin PATH ...] [--baseline PATH] "
                         "[--size WxH[,WxH...]] [--frames N] [--warm N] [--config LABEL[=NAME=VALUE;...] ...]\n");
            return 2;
        }
    }
    if (plugins.empty()) return fail("no --plugin");
    if (baseline.empty()) {
        const size_t slash = plugins[0].find_last_of('/');
        baseline = (slash == std::string::npos ? std::string(".") : plugins[0].substr(0, slash)) + "/OruCopy.so";
    }
    if (sizes.empty()) sizes = {{1920, 1080}, {3840, 2160}};
    if (configs.empty()) configs = {{"defaults", {}}, {"3D finish", {"Studio_3D=1", "Volume_3D=1"}}};

    std::printf("wall time to glFinish of the process call, median of %d frames after %d warm-up frames,\n"
                "on a disc sliding over the test card; copies = that time over %s's in the same run\n",
                frames, warm, baseName(baseline).c_str());
    for (const oruhost::Size& size : sizes) {
        std::string error;
        // The copy owns the context; every other module borrows it.
        std::vector<Subject> subjects(1 + plugins.size() * configs.size());
        auto open = [&](Subject& s, const std::string& path, const Config* config) {
            s.module = baseName(path);
            s.config = config ? config->label : "";
            s.session = HostSession::open(path, std::cerr, error, subjects[0].session.get());
            if (!s.session || !s.session->start(error)) return false;
            s.instance = std::make_unique<HostInstance>(*s.session, oruhost::HostTarget::Format::RGBA8);
            if (!s.instance->create(size.width, size.height, error)) return false;
            s.instance->bind();
            if (config) {
                const auto parameters = oruhost::queryParameters(s.session->module(), s.instance->handle());
                for (const std::string& assignment : config->settings) {
                    const auto setting = oruhost::resolveSetting(parameters, assignment, error);
                    if (!setting || !s.instance->apply(*setting)) {
                        if (error.empty()) error = "refused " + assignment;
                        return false;
                    }
                }
            }
            s.observer = std::make_unique<WallObserver>(s.session->monitor());
            s.session->module().setObserver(s.observer.get());
            return true;
        };
        if (!open(subjects[0], baseline, nullptr)) return fail(baseline + ": " + error);
        size_t k = 1;
        for (const std::string& p : plugins)
            for (const Config& c : configs)
                if (!open(subjects[k++], p, &c)) return fail(p + " (" + c.label + "): " + error);

        MovingCard card(size.width, size.height);
        InputTexture input;
        std::vector<InputTexture*> inputs{&input};
        const size_t count = subjects.size();
        for (long long n = 0; n < warm + frames; ++n) {
            if (!input.upload(card.at(n), error)) return fail(error);
            for (size_t t = 0; t < count; ++t) {
                Subject& s = subjects[(t + static_cast<size_t>(n)) % count];
                if (!s.instance->renderFrame(oruhost::timingForFrame(n, 60.0, 120.0f), inputs))
                    return fail(s.module + " (" + s.config + ") failed frame " + std::to_string(n));
                if (n >= warm) s.wall.push_back(s.observer->last());
            }
        }
        const double copy = median(subjects[0].wall);
        std::printf("\n%dx%d   %s %.2f ms a frame\n", size.width, size.height, subjects[0].module.c_str(), copy);
        std::printf("  %-22s %-16s %10s %8s\n", "module", "setting", "ms", "copies");
        for (size_t i = 1; i < count; ++i) {
            const double m = median(subjects[i].wall);
            std::printf("  %-22s %-16s %10.2f %8.2f\n", subjects[i].module.c_str(), subjects[i].config.c_str(), m,
                        copy > 0.0 ? m / copy : 0.0);
        }
        std::fflush(stdout);
        for (size_t i = count; i-- > 0;) {
            Subject& s = subjects[i];
            s.session->module().setObserver(&s.session->monitor());
            if (!s.session->close(*s.instance, error)) return fail(s.module + ": " + error);
            s.instance.reset();
            s.session.reset();
        }
    }
    return 0;
}
