// Parameter objects: what the host lists and sets, and what each frame
// uploads as the uniform of the same name.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ffgl/FFGLAbi.h"

namespace ffglex {
class FFGLShader;
}

namespace ffglqs {

class Param {
public:
    virtual ~Param() = default;

    const std::string& GetName() const { return name_; }
    const std::string& GetDisplayName() const { return displayName_; }
    void SetDisplayName(std::string displayName) { displayName_ = std::move(displayName); }
    ffgl::ParameterType GetType() const { return type_; }

    // Values are in the parameter's own units (a range's min..max, an
    // option's index, 0 or 1 for a boolean).
    float GetDefault() const { return default_; }
    // The value last set, from any thread.
    float GetValue() const { return value_.load(std::memory_order_relaxed); }
    // Stores the value, brought into the parameter's domain. Only stores: a
    // host may set values outside any GL call, from any thread, also while a
    // frame renders.
    virtual void SetValue(float value) = 0;

    // The value a frame runs with: taken once as the frame starts (render
    // thread only), so a value set mid-frame changes the next frame, whole.
    void Latch() { frameValue_ = GetValue(); }
    float GetFrameValue() const { return frameValue_; }
    virtual ffgl::RangeStruct GetRange() const = 0;

    // Option labels; none for other kinds.
    virtual size_t GetNumElements() const { return 0; }
    virtual const std::string* GetElementName(size_t) const { return nullptr; }
    // The value an element stands for (its index).
    virtual float GetElementValue(size_t index) const { return static_cast<float>(index); }

    // "uniform float " or "uniform bool ": how the effect's text declares it.
    virtual const char* UniformPrefix() const { return "uniform float "; }
    // The frame's value as the uniform of the parameter's name.
    virtual void Upload(ffglex::FFGLShader& shader) const;
    // A short text of the current value for the host's display.
    virtual std::string DisplayText() const;

protected:
    Param(std::string name, ffgl::ParameterType type, float defaultValue)
        : name_(std::move(name)),
          displayName_(name_),
          type_(type),
          default_(defaultValue),
          value_(defaultValue),
          frameValue_(defaultValue) {}
    void StoreValue(float value) { value_.store(value, std::memory_order_relaxed); }

private:
    std::string name_;
    std::string displayName_;
    ffgl::ParameterType type_;
    float default_;
    std::atomic<float> value_;
    float frameValue_;
};

class ParamRange : public Param {
public:
    ParamRange(std::string name, float defaultValue, ffgl::RangeStruct range);
    static std::shared_ptr<ParamRange> Create(std::string name, float defaultValue, ffgl::RangeStruct range) {
        return std::make_shared<ParamRange>(std::move(name), defaultValue, range);
    }
    void SetValue(float value) override;  // clamped to the range
    ffgl::RangeStruct GetRange() const override { return range_; }
    std::string DisplayText() const override;

private:
    ffgl::RangeStruct range_;
};

class ParamOption : public Param {
public:
    struct Option {
        std::string label;
        float value;
    };
    ParamOption(std::string name, std::vector<Option> options, size_t defaultIndex);
    static std::shared_ptr<ParamOption> Create(std::string name, std::vector<Option> options, size_t defaultIndex) {
        return std::make_shared<ParamOption>(std::move(name), std::move(options), defaultIndex);
    }
    // Rounds to the nearest index; an index outside the list becomes 0.
    void SetValue(float value) override;
    ffgl::RangeStruct GetRange() const override;
    size_t GetNumElements() const override { return options_.size(); }
    const std::string* GetElementName(size_t index) const override;
    // Read once: the value may change under a reader on another thread.
    size_t GetSelectedIndex() const { return static_cast<size_t>(GetValue()); }
    const Option& GetSelected() const { return options_[GetSelectedIndex()]; }
    std::string DisplayText() const override;

private:
    std::vector<Option> options_;
};

class ParamBool : public Param {
public:
    ParamBool(std::string name, bool defaultValue);
    static std::shared_ptr<ParamBool> Create(std::string name, bool defaultValue) {
        return std::make_shared<ParamBool>(std::move(name), defaultValue);
    }
    void SetValue(float value) override;  // above one half is true
    ffgl::RangeStruct GetRange() const override { return {0.0f, 1.0f}; }
    bool GetBool() const { return GetValue() > 0.5f; }
    const char* UniformPrefix() const override { return "uniform bool "; }
    void Upload(ffglex::FFGLShader& shader) const override;
    std::string DisplayText() const override { return GetBool() ? "On" : "Off"; }
};

}  // namespace ffglqs
