/*
 * Loads a plug-in library and turns its one C entry point, plugMain, into typed methods. load
 * resolves the symbols; from then on requests to plugMain go through call, which takes a function
 * code, one FFMixed argument and an instance. The answer is again one FFMixed, which small helpers
 * turn into a bool, number, pointer or copied string. Requests about the plug-in as a whole pass a
 * null instance; the others need the pointer that instantiate returned. Records built here live on
 * the stack, so their addresses hold only during the call.
 */
#include "PluginModule.h"

#include "CrashLine.h"
#include "HostFiles.h"

#include <cmath>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace oruhost {

using namespace ffgl;

// A code without a case still gives a readable name made from its decimal value, so the result is
// never empty.
std::string functionName(uint32_t code) {
    switch (code) {
    case FF_GET_INFO: return "GET_INFO";
    case FF_INITIALISE: return "INITIALISE";
    case FF_DEINITIALISE: return "DEINITIALISE";
    case FF_PROCESS_FRAME: return "PROCESS_FRAME";
    case FF_GET_NUM_PARAMETERS: return "GET_NUM_PARAMETERS";
    case FF_GET_PARAMETER_NAME: return "GET_PARAMETER_NAME";
    case FF_GET_PARAMETER_DEFAULT: return "GET_PARAMETER_DEFAULT";
    case FF_GET_PARAMETER_DISPLAY: return "GET_PARAMETER_DISPLAY";
    case FF_SET_PARAMETER: return "SET_PARAMETER";
    case FF_GET_PARAMETER: return "GET_PARAMETER";
    case FF_GET_PLUGIN_CAPS: return "GET_PLUGIN_CAPS";
    case FF_INSTANTIATE: return "INSTANTIATE";
    case FF_DEINSTANTIATE: return "DEINSTANTIATE";
    case FF_GET_EXTENDED_INFO: return "GET_EXTENDED_INFO";
    case FF_PROCESS_FRAME_COPY: return "PROCESS_FRAME_COPY";
    case FF_GET_PARAMETER_TYPE: return "GET_PARAMETER_TYPE";
    case FF_GET_INPUT_STATUS: return "GET_INPUT_STATUS";
    case FF_PROCESS_OPENGL: return "PROCESS_OPENGL";
    case FF_INSTANTIATE_GL: return "INSTANTIATE_GL";
    case FF_DEINSTANTIATE_GL: return "DEINSTANTIATE_GL";
    case FF_SET_TIME: return "SET_TIME";
    case FF_CONNECT: return "CONNECT";
    case FF_DISCONNECT: return "DISCONNECT";
    case FF_RESIZE: return "RESIZE";
    case FF_GET_NUM_PARAMETER_ELEMENTS: return "GET_NUM_PARAMETER_ELEMENTS";
    case FF_GET_PARAMETER_USAGE: return "GET_PARAMETER_USAGE";
    case FF_GET_PLUGIN_SHORT_NAME: return "GET_PLUGIN_SHORT_NAME";
    case FF_INITIALISE_V2: return "INITIALISE_V2";
    case FF_GET_PARAMETER_ELEMENT_NAME: return "GET_PARAMETER_ELEMENT_NAME";
    case FF_GET_PARAMETER_ELEMENT_VALUE: return "GET_PARAMETER_ELEMENT_VALUE";
    case FF_SET_PARAMETER_ELEMENT_VALUE: return "SET_PARAMETER_ELEMENT_VALUE";
    case FF_SET_BEATINFO: return "SET_BEATINFO";
    case FF_SET_HOSTINFO: return "SET_HOSTINFO";
    case FF_SET_SAMPLERATE: return "SET_SAMPLERATE";
    case FF_GET_RANGE: return "GET_RANGE";
    case FF_GET_THUMBNAIL: return "GET_THUMBNAIL";
    case FF_GET_NUM_FILE_PARAMETER_EXTENSIONS: return "GET_NUM_FILE_PARAMETER_EXTENSIONS";
    case FF_GET_FILE_PARAMETER_EXTENSION: return "GET_FILE_PARAMETER_EXTENSION";
    case FF_GET_PARAMETER_VISIBILITY: return "GET_PARAMETER_VISIBILITY";
    case FF_GET_PARAMETER_EVENTS: return "GET_PARAMETER_EVENTS";
    case FF_GET_NUM_ELEMENT_SEPARATORS: return "GET_NUM_ELEMENT_SEPARATORS";
    case FF_GET_SEPARATOR_ELEMENT_INDEX: return "GET_SEPARATOR_ELEMENT_INDEX";
    case FF_ENABLE_PLUGIN_CAP: return "ENABLE_PLUGIN_CAP";
    case FF_GET_PARAM_GROUP: return "GET_PARAM_GROUP";
    case FF_GET_PARAM_DISPLAY_NAME: return "GET_PARAM_DISPLAY_NAME";
    default: return "code " + std::to_string(code);
    }
}

// Failure arrives as a number in the same union that carries the pointer, so it has to be tested
// before PointerValue is used as an address. Callers see null both for a reported failure and for
// a plug-in that returned null.
const void* pointerResult(FFMixed result) {
    if (result.UIntValue == kFailure) return nullptr;
    return result.PointerValue;
}

// Copies the text, so the result outlives the plug-in's own buffer and the library itself. Null
// gives nullopt, while an empty text gives an empty string, and callers can tell the two apart.
// The scan stops after kMaxPluginString characters even without a terminator: a text of 5000
// characters comes back as its first 4096.
std::optional<std::string> pluginString(const void* p) {
    constexpr size_t kMaxPluginString = 4096;
    if (!p) return std::nullopt;
    const char* s = static_cast<const char*>(p);
    size_t n = 0;
    while (n < kMaxPluginString && s[n] != '\0') ++n;
    return std::string(s, n);
}

namespace {

#if defined(_WIN32)
// The code is passed in because GetLastError has to be read straight after the failing call,
// before other API calls replace it.
std::string lastErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence
    // the cast of a pointer to a pointer and the LocalFree below. IGNORE_INSERTS leaves
    // placeholders such as %1 alone, since no arguments are given for them.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n ? narrow(std::wstring(buffer, n)) : std::string();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // System messages end in a line break, trimmed above so that the error stays on one line. If
    // no text was found, code 126 gives just "error 126".
    return "error " + std::to_string(code) + (text.empty() ? "" : ": " + text);
}
#endif

// Gives null when the library does not export the name; load decides whether that is an error. Fn
// has to match the exported function's real signature, which nothing here can check.
template <typename Fn>
Fn symbolAs(void* handle, const char* name) {
    Fn fn = nullptr;
#if defined(_WIN32)
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(handle), name);
    // Through void(*)() so the cast between function types is explicit.
    fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
#else
    void* sym = dlsym(handle, name);
    static_assert(sizeof(sym) == sizeof(fn), "function and object pointers differ in size");
    // The bytes are copied because C++ does not guarantee a cast from an object pointer to a
    // function pointer; the assertion above keeps the copy from being cut short.
    std::memcpy(&fn, &sym, sizeof(fn));
#endif
    return fn;
}

}  // namespace

// Every failure returns null with one line in error. The module object exists from the start, so
// once handle_ is set an early return also unloads the library through the destructor.
std::unique_ptr<PluginModule> PluginModule::load(const std::string& pathUtf8, std::string& error) {
    std::unique_ptr<PluginModule> module(new PluginModule());
#if defined(_WIN32)
    const std::wstring wide = widen(pathUtf8);
    if (wide.empty()) {
        error = "cannot load plug-in '" + pathUtf8 + "': not a valid UTF-8 path";
        return nullptr;
    }
    // No "cannot find DLL" message boxes in a headless tool.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE handle = LoadLibraryW(wide.c_str());
    // Read before SetErrorMode puts the old mode back, as that call could replace the error code.
    // The mode belongs to the whole process, so it is restored whether or not the load worked.
    const DWORD loadError = GetLastError();
    SetErrorMode(oldMode);
    if (!handle) {
        error = "cannot load plug-in '" + pathUtf8 + "': LoadLibraryW " + lastErrorText(loadError);
        return nullptr;
    }
    module->handle_ = handle;
#else
    // A path without a slash would make dlopen search the library path.
    const std::string path = pathUtf8.find('/') == std::string::npos ? "./" + pathUtf8 : pathUtf8;
    // Clears any older message, so that the one read after a failure belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here, with a message, and not in the middle of a
    // later call. RTLD_LOCAL keeps the plug-in's symbols from being used to resolve libraries
    // loaded after it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Kept in a variable because reading dlerror also clears it: a second call would return
        // null.
        const char* why = dlerror();
        error = "cannot load plug-in '" + pathUtf8 + "': " + (why ? why : "dlopen failed");
        return nullptr;
    }
    module->handle_ = handle;
#endif
    module->plugMain_ = symbolAs<PlugMainFn>(module->handle_, "plugMain");
    if (!module->plugMain_) {
        error = "cannot load plug-in '" + pathUtf8 + "': it exports no plugMain";
        return nullptr;
    }
    // Optional, unlike plugMain: a plug-in without it still loads, and setLogCallback then does
    // nothing.
    module->setLogCallback_ = symbolAs<SetLogCallbackFn>(module->handle_, "SetLogCallback");
    return module;
}

// Only unloads the library. Deinstantiating and deinitialising are left to the caller and must
// come first, since plugMain_ and any pointer into the plug-in's memory are invalid afterwards.
PluginModule::~PluginModule() {
    if (!handle_) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

// The one place where plugMain_ is run. crashline is told the code and instance just around the
// plug-in's own code, so the observer's work falls outside that span. The observer may be absent,
// and sees beforeCall and afterCall in pairs as long as the plug-in returns.
FFMixed PluginModule::call(uint32_t functionCode, FFMixed input, void* instance) {
    if (observer_) observer_->beforeCall(functionCode);
    crashline::enterCall(functionCode, instance);
    const FFMixed result = plugMain_(functionCode, input, instance);
    crashline::leaveCall();
    if (observer_) observer_->afterCall(functionCode);
    return result;
}

void PluginModule::setLogCallback(LogFn log) {
    if (setLogCallback_) setLogCallback_(log);
}

// A float travels as its raw bits in UIntValue, so the failure pattern is taken out before the
// bits are read as a number. For example, 0x3F000000 becomes 0.5.
std::optional<float> PluginModule::floatResult(FFMixed result) const {
    if (result.UIntValue == kFailure) return std::nullopt;
    return bitsFloat(result.UIntValue);
}

// The struct stays in the plug-in's memory and is not copied: use it only while this module is
// loaded. The same holds for extendedInfo.
const PluginInfoStruct* PluginModule::info() {
    return static_cast<const PluginInfoStruct*>(pointerResult(call(FF_GET_INFO, mixedUInt(0), nullptr)));
}

const PluginExtendedInfoStruct* PluginModule::extendedInfo() {
    return static_cast<const PluginExtendedInfoStruct*>(
        pointerResult(call(FF_GET_EXTENDED_INFO, mixedUInt(0), nullptr)));
}

bool PluginModule::initialise() { return successResult(call(FF_INITIALISE_V2, mixedUInt(0), nullptr)); }

bool PluginModule::deinitialise() { return successResult(call(FF_DEINITIALISE, mixedUInt(0), nullptr)); }

// Zero is a valid answer, a plug-in without parameters, and differs from nullopt, which means the
// request failed.
std::optional<uint32_t> PluginModule::numParameters() {
    const FFMixed r = call(FF_GET_NUM_PARAMETERS, mixedUInt(0), nullptr);
    if (r.UIntValue == kFailure) return std::nullopt;
    return r.UIntValue;
}

std::optional<std::string> PluginModule::parameterName(uint32_t index) {
    return pluginString(pointerResult(call(FF_GET_PARAMETER_NAME, mixedUInt(index), nullptr)));
}

std::optional<uint32_t> PluginModule::parameterType(uint32_t index) {
    const FFMixed r = call(FF_GET_PARAMETER_TYPE, mixedUInt(index), nullptr);
    if (r.UIntValue == kFailure) return std::nullopt;
    return r.UIntValue;
}

// For numeric parameters only. A text parameter answers the same code with a pointer, whose bits
// would come out here as a meaningless number; parameterDefaultText reads that case.
std::optional<float> PluginModule::parameterDefault(uint32_t index) {
    return floatResult(call(FF_GET_PARAMETER_DEFAULT, mixedUInt(index), nullptr));
}

// The plug-in writes the range into query, and its return value only tells whether it did, so the
// range is not looked at after a failure.
std::optional<RangeStruct> PluginModule::parameterRange(uint32_t index) {
    GetRangeStruct query{};
    query.parameterNumber = index;
    if (!successResult(call(FF_GET_RANGE, mixedPtr(&query), nullptr))) return std::nullopt;
    return query.range;
}

std::optional<uint32_t> PluginModule::numParameterElements(uint32_t index) {
    const FFMixed r = call(FF_GET_NUM_PARAMETER_ELEMENTS, mixedUInt(index), nullptr);
    if (r.UIntValue == kFailure) return std::nullopt;
    return r.UIntValue;
}

// Two indices do not fit in the one argument, so they go in a record passed by address. The other
// queries on an element, extension or separator work the same way.
std::optional<std::string> PluginModule::parameterElementName(uint32_t index, uint32_t element) {
    GetParameterElementNameStruct query{index, element};
    return pluginString(pointerResult(call(FF_GET_PARAMETER_ELEMENT_NAME, mixedPtr(&query), nullptr)));
}

std::optional<float> PluginModule::parameterElementValue(uint32_t index, uint32_t element) {
    GetParameterElementValueStruct query{index, element};
    return floatResult(call(FF_GET_PARAMETER_ELEMENT_VALUE, mixedPtr(&query), nullptr));
}

std::optional<uint32_t> PluginModule::countResult(FFMixed result) const {
    if (result.UIntValue == kFailure) return std::nullopt;
    return result.UIntValue;
}

// Call it only for parameters whose default is text. For a number, the bits of 0.5 would be taken
// as the address 0x3F000000 and read from.
std::optional<std::string> PluginModule::parameterDefaultText(uint32_t index) {
    return pluginString(pointerResult(call(FF_GET_PARAMETER_DEFAULT, mixedUInt(index), nullptr)));
}

std::optional<uint32_t> PluginModule::parameterUsage(uint32_t index) {
    return countResult(call(FF_GET_PARAMETER_USAGE, mixedUInt(index), nullptr));
}

std::optional<uint32_t> PluginModule::parameterVisibility(uint32_t index) {
    return countResult(call(FF_GET_PARAMETER_VISIBILITY, mixedUInt(index), nullptr));
}

std::optional<uint32_t> PluginModule::numFileExtensions(uint32_t index) {
    return countResult(call(FF_GET_NUM_FILE_PARAMETER_EXTENSIONS, mixedUInt(index), nullptr));
}

std::optional<std::string> PluginModule::fileExtension(uint32_t index, uint32_t extension) {
    GetFileParameterExtensionStruct query{index, extension};
    return pluginString(pointerResult(call(FF_GET_FILE_PARAMETER_EXTENSION, mixedPtr(&query), nullptr)));
}

std::optional<uint32_t> PluginModule::numElementSeparators(uint32_t index) {
    return countResult(call(FF_GET_NUM_ELEMENT_SEPARATORS, mixedUInt(index), nullptr));
}

std::optional<uint32_t> PluginModule::separatorElementIndex(uint32_t index, uint32_t separator) {
    GetSeparatorElementIndexStruct query{index, separator};
    return countResult(call(FF_GET_SEPARATOR_ELEMENT_INDEX, mixedPtr(&query), nullptr));
}

std::optional<std::string> PluginModule::shortName() {
    return pluginString(pointerResult(call(FF_GET_PLUGIN_SHORT_NAME, mixedUInt(0), nullptr)));
}

// Returns the answer as it came, with kFailure not turned into nullopt, so the caller has to
// compare against it where failure matters.
uint32_t PluginModule::pluginCaps(uint32_t capability) {
    return call(FF_GET_PLUGIN_CAPS, mixedUInt(capability), nullptr).UIntValue;
}

// The plug-in gets the address of a copy, so nothing it writes there reaches the caller's
// viewport. The result is an opaque pointer, null on failure, to be handed back in later calls and
// finally to deinstantiate.
void* PluginModule::instantiate(const FFGLViewportStruct& viewport) {
    FFGLViewportStruct copy = viewport;
    return const_cast<void*>(pointerResult(call(FF_INSTANTIATE_GL, mixedPtr(&copy), nullptr)));
}

bool PluginModule::deinstantiate(void* instance) {
    return successResult(call(FF_DEINSTANTIATE_GL, mixedUInt(0), instance));
}

// Here the host owns the buffer and the plug-in writes into it. It is told 256 of the 257 bytes,
// so the last one stays zero and a name that fills all 256 without a terminator still ends
// properly. The display name and group requests share this record layout and differ only in the
// code.
std::optional<std::string> PluginModule::stringQuery(uint32_t code, void* instance, uint32_t index) {
    std::vector<char> buffer(257, '\0');
    GetParamGroupStruct query{};
    query.parameterNumber = index;
    query.stringBuffer.address = buffer.data();
    query.stringBuffer.maxToWrite = static_cast<uint32_t>(buffer.size() - 1);
    if (!successResult(call(code, mixedPtr(&query), instance))) return std::nullopt;
    return std::string(buffer.data());
}

std::optional<std::string> PluginModule::parameterDisplayName(void* instance, uint32_t index) {
    return stringQuery(FF_GET_PARAM_DISPLAY_NAME, instance, index);
}

std::optional<std::string> PluginModule::parameterGroup(void* instance, uint32_t index) {
    return stringQuery(FF_GET_PARAM_GROUP, instance, index);
}

// Unlike the name and group above, this text comes back as a pointer to the plug-in's own memory,
// so it is copied at once by pluginString.
std::optional<std::string> PluginModule::parameterDisplay(void* instance, uint32_t index) {
    return pluginString(pointerResult(call(FF_GET_PARAMETER_DISPLAY, mixedUInt(index), instance)));
}

// The argument slot is taken by the record's address, so index and value both travel inside the
// record. The value is not clamped or checked against parameterRange here.
bool PluginModule::setParameter(void* instance, uint32_t index, float value) {
    SetParameterStruct record{};
    record.ParameterNumber = index;
    record.NewParameterValue = mixedFloat(value);
    return successResult(call(FF_SET_PARAMETER, mixedPtr(&record), instance));
}

std::optional<float> PluginModule::getParameter(void* instance, uint32_t index) {
    return floatResult(call(FF_GET_PARAMETER, mixedUInt(index), instance));
}

// Shares its code with setParameter; only the parameter's type tells the plug-in whether the value
// is a float or a pointer, so the caller must pick the matching method. The pointer leads into the
// caller's string, and the plug-in has to copy the text if it keeps it.
bool PluginModule::setParameterText(void* instance, uint32_t index, const std::string& value) {
    SetParameterStruct record{};
    record.ParameterNumber = index;
    record.NewParameterValue = mixedPtr(value.c_str());
    return successResult(call(FF_SET_PARAMETER, mixedPtr(&record), instance));
}

// The text counterpart of getParameter, under the same code: for a numeric parameter the float's
// bits would be followed as an address.
std::optional<std::string> PluginModule::getParameterText(void* instance, uint32_t index) {
    return pluginString(pointerResult(call(FF_GET_PARAMETER, mixedUInt(index), instance)));
}

bool PluginModule::setParameterElement(void* instance, uint32_t index, uint32_t element, float value) {
    SetParameterElementValueStruct record{};
    record.ParameterNumber = index;
    record.ElementNumber = element;
    record.NewParameterValue = mixedFloat(value);
    return successResult(call(FF_SET_PARAMETER_ELEMENT_VALUE, mixedPtr(&record), instance));
}

std::optional<uint32_t> PluginModule::inputStatus(void* instance, uint32_t input) {
    const FFMixed r = call(FF_GET_INPUT_STATUS, mixedUInt(input), instance);
    if (r.UIntValue == kFailure) return std::nullopt;
    return r.UIntValue;
}

// The caller's record is passed without a copy, so changes the plug-in makes to it are visible
// afterwards. Whatever its pointers lead to has to stay valid until the call returns.
bool PluginModule::process(void* instance, ProcessOpenGLStruct& record) {
    return successResult(call(FF_PROCESS_OPENGL, mixedPtr(&record), instance));
}

// The time goes by address, as a full double, and not in the argument itself.
bool PluginModule::setTime(void* instance, double seconds) {
    double value = seconds;
    return successResult(call(FF_SET_TIME, mixedPtr(&value), instance));
}

bool PluginModule::setBeatInfo(void* instance, float bpm, float barPhase) {
    SetBeatinfoStruct record{bpm, barPhase};
    return successResult(call(FF_SET_BEATINFO, mixedPtr(&record), instance));
}

// Only the two pointers are put in the record; the caller keeps both strings alive during the
// call.
bool PluginModule::setHostInfo(void* instance, const char* name, const char* version) {
    SetHostinfoStruct record{name, version};
    return successResult(call(FF_SET_HOSTINFO, mixedPtr(&record), instance));
}

// Passes a copy for the same reason as instantiate. On false the plug-in did not accept the new
// size, and what to do next is up to the caller.
bool PluginModule::resize(void* instance, const FFGLViewportStruct& viewport) {
    FFGLViewportStruct copy = viewport;
    return successResult(call(FF_RESIZE, mixedPtr(&copy), instance));
}

}  // namespace oruhost
