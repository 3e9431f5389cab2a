// The plug-in's identity, registered once at load by a static object.
#pragma once

#include <cstdint>
#include <string>

#include "FFGLAbi.h"

class CFFGLPlugin;

namespace ffgl {

// Stores a new instance at *instance and answers kSuccess. May throw when
// construction fails; the boundary turns that into a failure code.
using PluginFactory = uint32_t (*)(CFFGLPlugin** instance);

// What an effect fills in to register itself.
struct PluginRegistration {
    const char* id;           // four characters
    const char* name;         // at most 16 characters are kept
    const char* description;  // may be empty
    const char* about;        // may be empty
    uint32_t majorVersion;
    uint32_t minorVersion;
};

class CFFGLPluginInfo {
public:
    CFFGLPluginInfo(PluginFactory factory, const PluginRegistration& registration,
                    PluginType type = FF_EFFECT, uint32_t apiMajor = 2, uint32_t apiMinor = 1);
    CFFGLPluginInfo(const CFFGLPluginInfo&) = delete;
    CFFGLPluginInfo& operator=(const CFFGLPluginInfo&) = delete;

    const PluginInfoStruct* GetPluginInfo() const { return &info_; }
    const PluginExtendedInfoStruct* GetPluginExtendedInfo() const { return &extended_; }
    PluginFactory GetFactory() const { return factory_; }

    // The record registered in this module, or null before registration.
    static const CFFGLPluginInfo* Registered();

private:
    PluginFactory factory_;
    std::string description_;
    std::string about_;
    PluginInfoStruct info_{};
    PluginExtendedInfoStruct extended_{};
};

}  // namespace ffgl
