// A loaded FFGL 2 plug-in module and typed wrappers for every call a host makes.
// All calls go through call(), so an observer (the context contract checker)
// sees each one.
#pragma once

#include "HostAbi.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace oruhost {

// Told before and after every call into the plug-in.
class CallObserver {
public:
    virtual ~CallObserver() = default;
    virtual void beforeCall(uint32_t functionCode) = 0;
    virtual void afterCall(uint32_t functionCode) = 0;
};

// "PROCESS_OPENGL" for 17, "code 99" for codes without a name.
std::string functionName(uint32_t functionCode);

// A pointer-returning call failed when its 32-bit member holds the failure
// code (that is what hosts test), or when the pointer is null.
const void* pointerResult(ffgl::FFMixed result);

// A plug-in's NUL-terminated string, read with a cap so a broken one cannot
// run away with the host; nullopt for a null pointer.
std::optional<std::string> pluginString(const void* text);

class PluginModule {
public:
    // Loads the module and looks up plugMain (required) and SetLogCallback
    // (optional). On failure returns null and explains why in error.
    static std::unique_ptr<PluginModule> load(const std::string& pathUtf8, std::string& error);
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    void setObserver(CallObserver* observer) { observer_ = observer; }
    ffgl::FFMixed call(uint32_t functionCode, ffgl::FFMixed input, void* instance);

    bool hasLogCallback() const { return setLogCallback_ != nullptr; }
    void setLogCallback(ffgl::LogFn log);

    // Module-wide (prototype) calls.
    const ffgl::PluginInfoStruct* info();
    const ffgl::PluginExtendedInfoStruct* extendedInfo();
    bool initialise();
    bool deinitialise();
    std::optional<uint32_t> numParameters();
    std::optional<std::string> parameterName(uint32_t index);
    std::optional<uint32_t> parameterType(uint32_t index);
    std::optional<float> parameterDefault(uint32_t index);
    std::optional<ffgl::RangeStruct> parameterRange(uint32_t index);
    std::optional<uint32_t> numParameterElements(uint32_t index);
    std::optional<std::string> parameterElementName(uint32_t index, uint32_t element);
    std::optional<float> parameterElementValue(uint32_t index, uint32_t element);
    // Text and file parameters answer code 6 with a string.
    std::optional<std::string> parameterDefaultText(uint32_t index);
    std::optional<uint32_t> parameterUsage(uint32_t index);
    std::optional<uint32_t> parameterVisibility(uint32_t index);
    std::optional<uint32_t> numFileExtensions(uint32_t index);
    std::optional<std::string> fileExtension(uint32_t index, uint32_t extension);
    std::optional<uint32_t> numElementSeparators(uint32_t index);
    std::optional<uint32_t> separatorElementIndex(uint32_t index, uint32_t separator);
    std::optional<std::string> shortName();
    uint32_t pluginCaps(uint32_t capability);

    // Instance calls; a GL context must be current.
    void* instantiate(const ffgl::FFGLViewportStruct& viewport);
    bool deinstantiate(void* instance);
    std::optional<std::string> parameterDisplayName(void* instance, uint32_t index);
    // Code 50 answers from the prototype, so `instance` may be null.
    std::optional<std::string> parameterGroup(void* instance, uint32_t index);
    std::optional<std::string> parameterDisplay(void* instance, uint32_t index);
    bool setParameter(void* instance, uint32_t index, float value);
    std::optional<float> getParameter(void* instance, uint32_t index);
    // Text and file values travel as NUL-terminated strings the plug-in copies.
    bool setParameterText(void* instance, uint32_t index, const std::string& value);
    std::optional<std::string> getParameterText(void* instance, uint32_t index);
    bool setParameterElement(void* instance, uint32_t index, uint32_t element, float value);
    std::optional<uint32_t> inputStatus(void* instance, uint32_t input);
    bool process(void* instance, ffgl::ProcessOpenGLStruct& record);
    bool setTime(void* instance, double seconds);
    bool setBeatInfo(void* instance, float bpm, float barPhase);
    bool setHostInfo(void* instance, const char* name, const char* version);
    bool resize(void* instance, const ffgl::FFGLViewportStruct& viewport);

private:
    PluginModule() = default;
    std::optional<float> floatResult(ffgl::FFMixed result) const;
    bool successResult(ffgl::FFMixed result) const { return result.UIntValue == ffgl::kSuccess; }
    std::optional<uint32_t> countResult(ffgl::FFMixed result) const;
    // Codes 50 and 51: the plug-in writes at most maxToWrite bytes, no NUL.
    std::optional<std::string> stringQuery(uint32_t code, void* instance, uint32_t index);

    void* handle_ = nullptr;
    ffgl::PlugMainFn plugMain_ = nullptr;
    ffgl::SetLogCallbackFn setLogCallback_ = nullptr;
    CallObserver* observer_ = nullptr;
};

}  // namespace oruhost
