#include "FFGLDispatch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "FFGLPlugin.h"
#include "FFGLPluginInfo.h"
#include "ffglex/GL.h"
#include "ffglex/GLErrors.h"
#include "ffglex/GLLoader.h"
#include "runtime/ModuleState.h"

namespace ffgl {

namespace {

std::atomic<LogFn> gLog{nullptr};

using Instance = std::shared_ptr<CFFGLPlugin>;

// Instances the host holds. Every instance pointer is checked against this
// list before it is used: a stale or foreign pointer answers failure. A host
// may call from its interface thread while its render thread makes or
// deletes instances: a call holds its own reference, so an instance
// de-instantiated meanwhile is deleted when that call is done, and the lock
// is held only to look up, add or remove, never during a call.
struct Registry {
    std::mutex mutex;
    std::vector<Instance> live;
    // Its own lock: building the prototype takes a while and must not hold
    // up a frame's lookup.
    std::mutex prototypeMutex;
    Instance prototype;
};

runtime::ModuleState<Registry> gRegistry;

Registry& registry() { return gRegistry.get(); }

// Names and labels handed to the host stay valid for the life of the
// process, even across DEINITIALISE: a host may keep the pointers.
const char* intern(const std::string& s) {
    static std::mutex m;
    static std::set<std::string> pool;
    std::lock_guard<std::mutex> lock(m);
    return pool.insert(s).first->c_str();
}

// A parameter's display text as handed to the host. Kept here, not by the
// instance: a host's interface thread may read it after its render thread
// has deleted the instance. The pointer stays valid until the sixteenth next
// text of the same parameter index, on any instance and thread.
const char* displayText(uint32_t index, std::string text) {
    constexpr size_t kSlots = 16;
    struct Ring {
        std::array<std::string, kSlots> slot;
        size_t next = 0;
    };
    static std::mutex m;
    static std::map<uint32_t, Ring> rings;  // nodes stay put as rings are added
    std::lock_guard<std::mutex> lock(m);
    Ring& ring = rings[index];
    std::string& slot = ring.slot[ring.next];
    ring.next = (ring.next + 1) % kSlots;
    slot = std::move(text);
    return slot.c_str();
}

FFMixed fail() { return mixedUInt(kFailure); }
FFMixed ok() { return mixedUInt(kSuccess); }
FFMixed result(uint32_t r) { return mixedUInt(r); }

CFFGLPlugin* createInstance() {
    const CFFGLPluginInfo* info = CFFGLPluginInfo::Registered();
    if (!info || !info->GetFactory()) return nullptr;
    CFFGLPlugin* instance = nullptr;
    if (info->GetFactory()(&instance) != kSuccess) {
        delete instance;
        return nullptr;
    }
    return instance;
}

// Made once under the lock, so two threads asking at once share one; a
// caller keeps it alive through DEINITIALISE.
Instance prototype() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.prototypeMutex);
    if (!r.prototype) r.prototype.reset(createInstance());
    return r.prototype;
}

Instance findInstance(void* id) {
    if (!id) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const Instance& i : r.live)
        if (i.get() == id) return i;
    return nullptr;
}

// Takes the instance out of the list; false when another call already did.
bool removeInstance(const Instance& instance) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = std::find(r.live.begin(), r.live.end(), instance);
    if (it == r.live.end()) return false;
    r.live.erase(it);
    return true;
}

bool finite(float f) { return std::isfinite(f); }

// The largest side the context can make a texture of, asked once per
// process (a host's contexts share a driver); the fixed bound while there is
// no answer (no context current).
uint32_t largestSide() {
    static std::atomic<uint32_t> known{0};
    if (const uint32_t side = known.load()) return side;
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    if (side <= 0) return kMaxViewportSide;
    known.store(static_cast<uint32_t>(side));
    return static_cast<uint32_t>(side);
}

// A host viewport as the instance gets it: a zero side counts as 1 (some
// hosts pass 0 x 0 before their output exists); a side no texture of this
// context can have is refused. Needs the GL loader.
bool usableViewport(const FFGLViewportStruct* vp, FFGLViewportStruct& out) {
    if (!vp) return false;
    out = *vp;
    out.width = std::max<uint32_t>(out.width, 1);
    out.height = std::max<uint32_t>(out.height, 1);
    return out.width <= largestSide() && out.height <= largestSide();
}

bool validFrame(const CFFGLPlugin& plugin, const ProcessOpenGLStruct* frame) {
    if (!frame) return false;
    const uint32_t needed = plugin.GetMinInputs();
    if (frame->numInputTextures < needed) return false;
    if (needed == 0) return true;
    if (!frame->inputTextures) return false;
    for (uint32_t i = 0; i < needed; ++i) {
        const FFGLTextureStruct* t = frame->inputTextures[i];
        if (!t || t->Handle == 0 || t->Width == 0 || t->Height == 0) return false;
        if (t->Width > largestSide() || t->Height > largestSide()) return false;
        // Binding a name that is no texture (one the host deleted) raises an
        // error in the host's queue; such a frame is refused instead.
        if (!glIsTexture(t->Handle)) return false;
    }
    return true;
}

void writeString(const GetStringStruct& out, const std::string& text) {
    const size_t n = std::min<size_t>(text.size(), out.maxToWrite);
    if (n) std::memcpy(out.address, text.data(), n);
}

FFMixed instantiate(const FFGLViewportStruct* given) {
    if (!given || !ffglex::initGLLoader()) return fail();
    // Rare enough to ask GL for errors: those pending now are the host's and
    // stay; whatever a failed set-up raised is consumed.
    ffglex::GLErrorScope errors;
    FFGLViewportStruct vp{};
    if (!usableViewport(given, vp)) return fail();
    const Instance proto = prototype();
    if (!proto) return fail();
    Instance instance(createInstance());
    if (!instance) return fail();
    // A new instance starts from the values the prototype holds.
    for (uint32_t i = 0; i < proto->GetNumParams() && i < instance->GetNumParams(); ++i)
        instance->GetParam(i)->SetValue(proto->GetParam(i)->GetValue());
    if (instance->InitGL(vp) != kSuccess) {
        // The instance has already released what it made.
        return fail();
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.live.push_back(instance);
    return mixedPtr(instance.get());
}

FFMixed deinstantiate(const Instance& instance) {
    if (!removeInstance(instance)) return fail();
    ffglex::GLErrorScope errors;
    if (instance->IsConnected()) instance->Disconnect();
    instance->DeInitGL();
    // The CPU side goes with the last reference: this call's, or that of a
    // parameter call still running on another thread.
    return ok();
}

// Calls the prototype answers; none of them needs GL.
FFMixed prototypeCall(uint32_t code, FFMixed input) {
    const Instance proto = prototype();
    if (!proto) return fail();
    const uint32_t index = input.UIntValue;
    switch (code) {
    case FF_GET_NUM_PARAMETERS: return result(proto->GetNumParams());
    case FF_GET_PARAMETER_NAME: {
        const ffglqs::Param* p = proto->GetParam(index);
        return p ? mixedPtr(intern(p->GetName())) : fail();
    }
    case FF_GET_PARAMETER_DEFAULT: {
        const ffglqs::Param* p = proto->GetParam(index);
        return p ? mixedFloat(p->GetDefault()) : fail();
    }
    case FF_GET_PARAMETER_TYPE: {
        const ffglqs::Param* p = proto->GetParam(index);
        return p ? result(p->GetType()) : fail();
    }
    case FF_GET_PLUGIN_CAPS: return result(proto->GetPluginCaps(index));
    case FF_GET_NUM_PARAMETER_ELEMENTS: {
        const ffglqs::Param* p = proto->GetParam(index);
        return p ? result(static_cast<uint32_t>(p->GetNumElements())) : fail();
    }
    case FF_GET_PARAMETER_USAGE:
        return proto->GetParam(index) ? result(0) : fail();
    case FF_GET_PARAMETER_VISIBILITY:
        return proto->GetParam(index) ? result(kTrue) : fail();
    case FF_GET_NUM_ELEMENT_SEPARATORS: return result(0);
    case FF_GET_PARAMETER_ELEMENT_NAME: {
        const auto* rec = static_cast<const GetParameterElementNameStruct*>(input.PointerValue);
        if (!rec) return fail();
        const ffglqs::Param* p = proto->GetParam(rec->ParameterNumber);
        const std::string* label = p ? p->GetElementName(rec->ElementNumber) : nullptr;
        return label ? mixedPtr(intern(*label)) : fail();
    }
    case FF_GET_PARAMETER_ELEMENT_VALUE: {
        const auto* rec = static_cast<const GetParameterElementValueStruct*>(input.PointerValue);
        if (!rec) return fail();
        const ffglqs::Param* p = proto->GetParam(rec->ParameterNumber);
        if (!p || rec->ElementNumber >= p->GetNumElements()) return fail();
        return mixedFloat(p->GetElementValue(rec->ElementNumber));
    }
    case FF_GET_RANGE: {
        auto* rec = static_cast<GetRangeStruct*>(input.PointerValue);
        if (!rec) return fail();
        const ffglqs::Param* p = proto->GetParam(rec->parameterNumber);
        if (!p) return fail();
        rec->range = p->GetRange();
        return ok();
    }
    case FF_GET_PARAM_GROUP: {
        const auto* rec = static_cast<const GetParamGroupStruct*>(input.PointerValue);
        if (!rec || !rec->stringBuffer.address || !proto->GetParam(rec->parameterNumber)) return fail();
        // No parameter belongs to a group: nothing to write.
        return ok();
    }
    default: return fail();
    }
}

FFMixed instanceCall(uint32_t code, FFMixed input, const Instance& instance) {
    switch (code) {
    case FF_PROCESS_OPENGL: {
        const auto* frame = static_cast<const ProcessOpenGLStruct*>(input.PointerValue);
        if (!validFrame(*instance, frame)) return fail();
        return result(instance->ProcessOpenGL(*frame));
    }
    case FF_DEINSTANTIATE_GL: return deinstantiate(instance);
    case FF_SET_PARAMETER: {
        const auto* rec = static_cast<const SetParameterStruct*>(input.PointerValue);
        if (!rec) return fail();
        ffglqs::Param* p = instance->GetParam(rec->ParameterNumber);
        const float value = bitsFloat(rec->NewParameterValue.UIntValue);
        if (!p || !finite(value)) return fail();
        p->SetValue(value);
        return ok();
    }
    case FF_GET_PARAMETER: {
        const ffglqs::Param* p = instance->GetParam(input.UIntValue);
        return p ? mixedFloat(p->GetValue()) : fail();
    }
    case FF_GET_PARAMETER_DISPLAY: {
        const ffglqs::Param* p = instance->GetParam(input.UIntValue);
        return p ? mixedPtr(displayText(input.UIntValue, p->DisplayText())) : fail();
    }
    case FF_GET_PARAM_DISPLAY_NAME: {
        const auto* rec = static_cast<const GetParamGroupStruct*>(input.PointerValue);
        if (!rec || !rec->stringBuffer.address) return fail();
        const ffglqs::Param* p = instance->GetParam(rec->parameterNumber);
        if (!p) return fail();
        writeString(rec->stringBuffer, p->GetDisplayName());
        return ok();
    }
    case FF_SET_TIME: {
        const auto* t = static_cast<const double*>(input.PointerValue);
        if (!t || !std::isfinite(*t)) return fail();
        instance->SetTime(*t);
        return ok();
    }
    case FF_SET_BEATINFO: {
        const auto* b = static_cast<const SetBeatinfoStruct*>(input.PointerValue);
        if (!b || !finite(b->bpm) || !finite(b->barPhase)) return fail();
        instance->SetBeatInfo(b->bpm, b->barPhase);
        return ok();
    }
    case FF_RESIZE: {
        FFGLViewportStruct vp{};
        if (!usableViewport(static_cast<const FFGLViewportStruct*>(input.PointerValue), vp)) return fail();
        instance->Resize(vp);
        return ok();
    }
    case FF_CONNECT: instance->Connect(); return ok();
    case FF_DISCONNECT: instance->Disconnect(); return ok();
    case FF_GET_INPUT_STATUS:
        return input.UIntValue < instance->GetMaxInputs() ? result(FF_INPUT_IN_USE) : fail();
    case FF_SET_HOSTINFO: {
        const auto* h = static_cast<const SetHostinfoStruct*>(input.PointerValue);
        if (!h) return fail();
        instance->SetHostInfo(h->name, h->version);
        return ok();
    }
    case FF_SET_SAMPLERATE: return ok();
    case FF_GET_PARAMETER_EVENTS: {
        auto* rec = static_cast<GetParamEventsStruct*>(input.PointerValue);
        if (!rec) return fail();
        rec->numEvents = 0;  // parameters change only when the host sets them
        return ok();
    }
    case FF_SET_PARAMETER_ELEMENT_VALUE:  // option values are fixed
    default: return fail();
    }
}

bool isPrototypeCall(uint32_t code) {
    switch (code) {
    case FF_GET_NUM_PARAMETERS:
    case FF_GET_PARAMETER_NAME:
    case FF_GET_PARAMETER_DEFAULT:
    case FF_GET_PARAMETER_TYPE:
    case FF_GET_PLUGIN_CAPS:
    case FF_GET_NUM_PARAMETER_ELEMENTS:
    case FF_GET_PARAMETER_USAGE:
    case FF_GET_PARAMETER_VISIBILITY:
    case FF_GET_NUM_ELEMENT_SEPARATORS:
    case FF_GET_PARAMETER_ELEMENT_NAME:
    case FF_GET_PARAMETER_ELEMENT_VALUE:
    case FF_GET_RANGE:
    case FF_GET_PARAM_GROUP: return true;
    default: return false;
    }
}

bool isInstanceCall(uint32_t code) {
    switch (code) {
    case FF_PROCESS_OPENGL:
    case FF_DEINSTANTIATE_GL:
    case FF_SET_PARAMETER:
    case FF_GET_PARAMETER:
    case FF_GET_PARAMETER_DISPLAY:
    case FF_GET_PARAM_DISPLAY_NAME:
    case FF_SET_TIME:
    case FF_SET_BEATINFO:
    case FF_RESIZE:
    case FF_CONNECT:
    case FF_DISCONNECT:
    case FF_GET_INPUT_STATUS:
    case FF_SET_HOSTINFO:
    case FF_SET_SAMPLERATE:
    case FF_GET_PARAMETER_EVENTS:
    case FF_SET_PARAMETER_ELEMENT_VALUE: return true;
    default: return false;
    }
}

FFMixed dispatchChecked(uint32_t code, FFMixed input, void* instanceID) {
    switch (code) {
    case FF_GET_INFO: {
        const CFFGLPluginInfo* info = CFFGLPluginInfo::Registered();
        return info ? mixedPtr(info->GetPluginInfo()) : fail();
    }
    case FF_GET_EXTENDED_INFO: {
        const CFFGLPluginInfo* info = CFFGLPluginInfo::Registered();
        return info ? mixedPtr(info->GetPluginExtendedInfo()) : fail();
    }
    case FF_INITIALISE_V2: return prototype() ? ok() : fail();
    case FF_DEINITIALISE: {
        Instance gone;  // deleted outside the lock
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.prototypeMutex);
        gone.swap(r.prototype);
        return ok();
    }
    case FF_INSTANTIATE_GL: return instantiate(static_cast<const FFGLViewportStruct*>(input.PointerValue));
    case FF_GET_PLUGIN_SHORT_NAME: return mixedPtr(nullptr);
    case FF_GET_THUMBNAIL: return fail();
    case FF_ENABLE_PLUGIN_CAP: return input.UIntValue == FF_CAP_SET_TIME ? ok() : fail();
    default: break;
    }
    if (isInstanceCall(code)) {
        const Instance instance = findInstance(instanceID);
        return instance ? instanceCall(code, input, instance) : fail();
    }
    // The old CPU interface (1, 3, 11, 12, 14) and unknown codes end here.
    return isPrototypeCall(code) ? prototypeCall(code, input) : fail();
}

}  // namespace

FFMixed dispatch(uint32_t functionCode, FFMixed inputValue, void* instanceID) {
    // Nothing may unwind into the host.
    try {
        return dispatchChecked(functionCode, inputValue, instanceID);
    } catch (...) {
        return fail();
    }
}

void setLogCallback(LogFn log) { gLog.store(log); }

void logToHost(const char* text) {
    LogFn log = gLog.load();
    if (log && text) log(const_cast<char*>(text));
}

std::size_t liveInstanceCount() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.live.size();
}

}  // namespace ffgl
