// The parameter panel of oruhost play (Dear ImGui), built from what the
// plug-in reports. It only shows state and says what the user changed; the
// host session sends the changes to the plug-in. Linux only.
#pragma once

#include "Parameters.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct GLFWwindow;

namespace oruhost {

// What the panel shows; it edits the values in place.
struct PanelState {
    std::string title;
    std::vector<ParameterInfo> parameters;
    std::vector<float> values;        // numbers; a buffer's first element
    std::vector<std::string> texts;   // text and file parameters
    double bpm = 120.0;
    float barPhase = 0.0f;
    bool finishTiming = false;        // time the plug-in to glFinish
    double fps = 0.0;
    double pluginMs = 0.0;
    int outputWidth = 0;
    int outputHeight = 0;
    std::string source;
    std::vector<std::string> problems;  // contract violations, a source that stopped
};

// What the user did this frame.
struct PanelActions {
    std::vector<ParameterSetting> settings;
    bool reset = false;
    bool tap = false;
    std::optional<double> bpm;
};

class PlayPanel {
public:
    static constexpr int kWidth = 360;

    // Null with the reason when ImGui cannot draw on this context.
    static std::unique_ptr<PlayPanel> create(GLFWwindow* window, std::string& error);
    ~PlayPanel();
    PlayPanel(const PlayPanel&) = delete;
    PlayPanel& operator=(const PlayPanel&) = delete;

    // Builds the panel along the right edge of the framebuffer bound now and
    // draws it.
    PanelActions draw(PanelState& state, int framebufferWidth, int framebufferHeight);
    // A text field has the keyboard: keys are not the host's.
    bool typing() const;

private:
    PlayPanel() = default;
    bool started_ = false;
};

}  // namespace oruhost
