/*
 * Builds and draws the parameter panel with Dear ImGui, one frame for each call of draw(), and
 * gathers what the user changed. draw() fills one window from PanelState: statistics, tempo, the
 * parameters without a group, then a section for each group. Widgets write new parameter values
 * straight into PanelState, and each such change is also pushed as a ParameterSetting into the
 * PanelActions that draw() returns; nothing here calls the plug-in. An index means the same
 * parameter in parameters, values and texts, so these must stay in step. create() has to succeed
 * first, as draw() and typing() use the ImGui context it makes.
 */
#include "PlayPanel.h"

#include "HostText.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_stdlib.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>

namespace oruhost {

using namespace ffgl;

namespace {

// An empty display name counts as none and falls back to the label.
std::string shownName(const ParameterInfo& p) {
    if (p.displayName && !p.displayName->empty()) return printable(*p.displayName);
    return printable(p.label());
}

// Takes the smaller end, so a range given as 1 to 0 still yields low 0 and high 1 for the sliders
// and the colour scaling.
float lowOf(const ParameterInfo& p) { return std::min(p.hostRange().min, p.hostRange().max); }
float highOf(const ParameterInfo& p) { return std::max(p.hostRange().min, p.hostRange().max); }

// A parameter without a type is handled as a standard one and so gets the plain slider.
uint32_t typeOf(const ParameterInfo& p) { return p.type.value_or(FF_TYPE_STANDARD); }

// Parameters from `first` that make one colour: red, green, blue or hue,
// saturation, brightness, each perhaps followed by alpha, in one group.
size_t colourRun(const std::vector<ParameterInfo>& ps, size_t first, bool& hsv) {
    const uint32_t rgb[] = {FF_TYPE_RED, FF_TYPE_GREEN, FF_TYPE_BLUE};
    const uint32_t hsb[] = {FF_TYPE_HUE, FF_TYPE_SATURATION, FF_TYPE_BRIGHTNESS};
    for (int kind = 0; kind < 2; ++kind) {
        const uint32_t* want = kind == 0 ? rgb : hsb;
        // The bound is the same for both kinds, so too few parameters ends the search: with 5 in
        // the list, first = 3 would need 6.
        if (first + 3 > ps.size()) return 0;
        bool match = true;
        for (size_t k = 0; k < 3; ++k) {
            const ParameterInfo& p = ps[first + k];
            match = match && typeOf(p) == want[k] && !p.hidden && p.group == ps[first].group;
        }
        if (!match) continue;
        // Written only on a match, so the caller must give hsv a value beforehand.
        hsv = kind == 1;
        // Alpha is optional; the size test comes first because ps[first + 3] may lie past the end.
        const bool alpha = first + 3 < ps.size() && typeOf(ps[first + 3]) == FF_TYPE_ALPHA &&
                           !ps[first + 3].hidden && ps[first + 3].group == ps[first].group;
        return alpha ? 4 : 3;
    }
    return 0;
}

// Scales each component from its own range to 0..1 for ImGui and back again. With a range of 0 to
// 255, a value of 51 shows as 0.2, and picking 0.5 stores 127.5.
void colourEditor(PanelState& s, size_t first, size_t count, bool hsv, PanelActions& out) {
    float colour[4] = {0, 0, 0, 1};
    for (size_t k = 0; k < count; ++k) {
        const ParameterInfo& p = s.parameters[first + k];
        const float span = highOf(p) - lowOf(p);
        // A range with equal ends has no span to divide by, so the component shows as 0.
        colour[k] = span > 0.0f ? (s.values[first + k] - lowOf(p)) / span : 0.0f;
    }
    std::string label = shownName(s.parameters[first]);
    for (size_t k = 1; k < count; ++k) label += ", " + shownName(s.parameters[first + k]);
    ImGuiColorEditFlags flags = ImGuiColorEditFlags_Float;
    if (hsv) flags |= ImGuiColorEditFlags_InputHSV | ImGuiColorEditFlags_DisplayHSV;
    // ImGui tells widgets apart by label and ID stack; the index keeps two colours with the same
    // names separate.
    ImGui::PushID(static_cast<int>(first));
    const bool changed = count == 4 ? ImGui::ColorEdit4(label.c_str(), colour, flags | ImGuiColorEditFlags_AlphaBar)
                                    : ImGui::ColorEdit3(label.c_str(), colour, flags);
    ImGui::PopID();
    if (!changed) return;
    for (size_t k = 0; k < count; ++k) {
        const ParameterInfo& p = s.parameters[first + k];
        // The clamp keeps the stored value inside the parameter's range whatever number the editor
        // hands back.
        const float value = lowOf(p) + std::clamp(colour[k], 0.0f, 1.0f) * (highOf(p) - lowOf(p));
        // Moving one component need not resend the others. The comparison is exact, so a rounding
        // difference from the two scalings counts as a change.
        if (value == s.values[first + k]) continue;
        s.values[first + k] = value;
        out.settings.push_back(settingFor(p, value, ""));
    }
}

void optionMenu(PanelState& s, size_t i, const std::string& label, PanelActions& out) {
    const ParameterInfo& p = s.parameters[i];
    // The number itself is shown when no element has the current value.
    std::string current = fixedText(s.values[i]);
    for (const ParameterElement& e : p.elements) {
        // The loop runs to the end, so of several elements with this value the last one names it.
        if (e.value && *e.value == s.values[i]) current = printable(e.label);
    }
    // BeginCombo() is false while the list is closed, and EndCombo() may only follow a true
    // result.
    if (!ImGui::BeginCombo(label.c_str(), current.c_str())) return;
    for (size_t e = 0; e < p.elements.size(); ++e) {
        // separators holds element indices, and the line goes above that element. This comes
        // before the value test, so the line is drawn even if the element itself is left out.
        if (std::count(p.separators.begin(), p.separators.end(), e)) ImGui::Separator();
        const ParameterElement& element = p.elements[e];
        // Without a value there is nothing to send, so the element is not offered.
        if (!element.value) continue;
        ImGui::PushID(static_cast<int>(e));
        if (ImGui::Selectable(printable(element.label).c_str(), *element.value == s.values[i])) {
            s.values[i] = *element.value;
            ParameterSetting setting = settingFor(p, *element.value, "");
            // Names the choice by its label, as in "Mode = Soft", rather than by its number.
            setting.description = printable(p.label()) + " = " + printable(element.label);
            out.settings.push_back(setting);
        }
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

// One control for one parameter; a change goes into `out`.
void control(PanelState& s, size_t i, PanelActions& out) {
    const ParameterInfo& p = s.parameters[i];
    const std::string label = shownName(p);
    const uint32_t type = typeOf(p);
    // A reference into the state, so a widget's edit is kept for the next frame without copying
    // back.
    float& value = s.values[i];
    ImGui::PushID(static_cast<int>(i));
    bool changed = false;
    switch (type) {
    case FF_TYPE_BOOLEAN: {
        // From 0.5 up counts as on: 0.7 shows ticked, and the first click then stores exactly 0.
        bool on = value >= 0.5f;
        if (ImGui::Checkbox(label.c_str(), &on)) {
            value = on ? 1.0f : 0.0f;
            changed = true;
        }
        break;
    }
    case FF_TYPE_EVENT:
        // The host puts it back to 0 after the frame that saw it.
        if (ImGui::Button(label.c_str())) {
            value = 1.0f;
            changed = true;
        }
        break;
    // optionMenu() pushes its own setting, so changed stays false and the choice is not reported
    // twice.
    case FF_TYPE_OPTION: optionMenu(s, i, label, out); break;
    case FF_TYPE_INTEGER: {
        int n = static_cast<int>(std::lround(value));
        // The ends are rounded inwards so that each whole number on the slider is in range: 0.5 to
        // 4.2 gives 1 to 4.
        if (ImGui::SliderInt(label.c_str(), &n, static_cast<int>(std::ceil(lowOf(p))),
                             static_cast<int>(std::floor(highOf(p))))) {
            value = static_cast<float>(n);
            changed = true;
        }
        break;
    }
    case FF_TYPE_TEXT:
        // Text goes out on each edit, unlike a file path. It travels in the string argument, and
        // the number is just 0.
        if (ImGui::InputText(label.c_str(), &s.texts[i])) out.settings.push_back(settingFor(p, 0.0f, s.texts[i]));
        break;
    case FF_TYPE_FILE: {
        // A file loads on Enter, not on every key.
        const std::string hint = p.extensions.empty() ? "path, then Enter" : join(p.extensions, ", ") + " file, then Enter";
        if (ImGui::InputTextWithHint(label.c_str(), hint.c_str(), &s.texts[i], ImGuiInputTextFlags_EnterReturnsTrue))
            out.settings.push_back(settingFor(p, 0.0f, s.texts[i]));
        break;
    }
    default:
        // A type the host does not know is listed by name with no widget, so it can't be changed
        // here.
        if (!knownType(type)) {
            ImGui::TextDisabled("%s (%s)", label.c_str(), typeName(type).c_str());
            break;
        }
        // Buffers: one value for every element.
        changed = ImGui::SliderFloat(type == FF_TYPE_BUFFER ? (label + " (all)").c_str() : label.c_str(), &value,
                                     lowOf(p), highOf(p), "%.3f");
        break;
    }
    // Only the cases that edit value get here with changed set; text, file and option have already
    // pushed theirs.
    if (changed) out.settings.push_back(settingFor(p, value, ""));
    ImGui::PopID();
}

// Shows one group's visible parameters in plug-in order; an unset group counts as "".
void parameterList(PanelState& s, const std::string& group, PanelActions& out) {
    for (size_t i = 0; i < s.parameters.size();) {
        const ParameterInfo& p = s.parameters[i];
        if (p.hidden || p.group.value_or("") != group) {
            ++i;
            continue;
        }
        bool hsv = false;
        // colourRun() accepts only visible parameters of one group, so jumping over 3 or 4 entries
        // passes nothing that belongs elsewhere.
        if (const size_t run = colourRun(s.parameters, i, hsv)) {
            colourEditor(s, i, run, hsv, out);
            i += run;
            continue;
        }
        control(s, i, out);
        ++i;
    }
}

void tempo(PanelState& s, PanelActions& out) {
    // A copy is edited: a new tempo leaves only through out.bpm, and s.bpm stays as the host set
    // it.
    double bpm = s.bpm;
    ImGui::SetNextItemWidth(120.0f);
    if (ImGui::InputDouble("BPM", &bpm, 1.0, 10.0, "%.1f", ImGuiInputTextFlags_EnterReturnsTrue))
        out.bpm = std::clamp(bpm, 1.0, 1000.0);
    ImGui::SameLine();
    if (ImGui::Button("Tap")) out.tap = true;
    // A phase of 0.6 gives 2.4, cut to 2 and shown as beat 3. The min keeps a phase of 1.0 on beat
    // 4 instead of a fifth.
    const int beat = std::min(3, static_cast<int>(s.barPhase * 4.0f));
    const std::string text = "beat " + std::to_string(beat + 1) + " of 4";
    ImGui::ProgressBar(s.barPhase, ImVec2(-1.0f, 0.0f), text.c_str());
}

void statistics(PanelState& s) {
    if (s.fps > 0.0)
        ImGui::Text("%.1f fps, output %dx%d", s.fps, s.outputWidth, s.outputHeight);
    else
        ImGui::Text("fps after a second, output %dx%d", s.outputWidth, s.outputHeight);
    ImGui::Text("plug-in %.2f ms a frame%s", s.pluginMs, s.finishTiming ? " (to glFinish)" : " (CPU side)");
    // Written straight into the state with no entry in PanelActions, so the host has to read it
    // back from there.
    ImGui::Checkbox("Time to glFinish (slows the view)", &s.finishTiming);
    // Passed through "%s" so that a percent sign in the text is not read as a format.
    ImGui::TextDisabled("%s", s.source.c_str());
    ImGui::TextDisabled("H hides this panel");
    for (const std::string& problem : s.problems) ImGui::TextColored(ImVec4(1.0f, 0.35f, 0.3f, 1.0f), "%s", problem.c_str());
}

}  // namespace

std::unique_ptr<PlayPanel> PlayPanel::create(GLFWwindow* window, std::string& error) {
    std::unique_ptr<PlayPanel> panel(new PlayPanel());
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // Set as soon as the context exists: if a later step fails, dropping the panel still makes the
    // destructor clean up.
    panel->started_ = true;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no imgui.ini left in the user's folder
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    // The order matters, and || stops at the first failure. Passing true lets ImGui install its
    // own GLFW input callbacks. The device objects are made now, not at the first frame, so that a
    // failure can be returned as an error.
    if (!ImGui_ImplGlfw_InitForOpenGL(window, true) || !ImGui_ImplOpenGL3_Init("#version 410 core") ||
        !ImGui_ImplOpenGL3_CreateDeviceObjects()) {
        error = "cannot set up the parameter panel on this OpenGL context";
        return nullptr;
    }
    // One empty frame binds the panel's buffers, which only then count as GL
    // objects: the host counts what the plug-in leaves, not what the panel made.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    return panel;
}

PlayPanel::~PlayPanel() {
    if (!started_) return;
    // Each backend sets its pointer when it starts, so one that never started is not shut down.
    // Both must go before the context that holds these pointers.
    if (ImGui::GetIO().BackendRendererUserData) ImGui_ImplOpenGL3_Shutdown();
    if (ImGui::GetIO().BackendPlatformUserData) ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
}

// ImGui updates this flag in NewFrame(), so the answer dates from the last draw().
bool PlayPanel::typing() const { return ImGui::GetIO().WantTextInput; }

PanelActions PlayPanel::draw(PanelState& state, int framebufferWidth, int framebufferHeight) {
    PanelActions out;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    // A framebuffer narrower than kWidth is covered whole: 1280 puts the panel at x = 920, while
    // 300 gives x = 0 and a width of 300.
    const float width = static_cast<float>(std::min(kWidth, framebufferWidth));
    ImGui::SetNextWindowPos(ImVec2(static_cast<float>(framebufferWidth) - width, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(width, static_cast<float>(framebufferHeight)));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse;
    // ImGui takes the window's identity from "###panel" alone, so the title can change without
    // making a new window.
    if (ImGui::Begin((state.title + "###panel").c_str(), nullptr, flags)) {
        // A negative width leaves that many pixels at the right edge for the labels.
        ImGui::PushItemWidth(-150.0f);
        statistics(state);
        ImGui::Separator();
        tempo(state, out);
        ImGui::Separator();
        if (ImGui::Button("Reset to defaults")) out.reset = true;
        parameterList(state, "", out);
        // A vector with a search, not a set, keeps the groups in the order in which the plug-in
        // first names them.
        std::vector<std::string> groups;
        for (const ParameterInfo& p : state.parameters) {
            const std::string g = p.group.value_or("");
            if (!g.empty() && std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
        }
        for (const std::string& g : groups) {
            if (ImGui::CollapsingHeader(printable(g).c_str(), ImGuiTreeNodeFlags_DefaultOpen)) parameterList(state, g, out);
        }
        ImGui::PopItemWidth();
    }
    // Needed whatever Begin() returned, so it stands outside the if.
    ImGui::End();
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    return out;
}

}  // namespace oruhost
