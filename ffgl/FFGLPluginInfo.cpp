/*
 * Keeps a plug-in's identity in the fixed records the host reads; constructing the object also
 * registers it for the module, a later one replacing an earlier.
 */
#include "FFGLPluginInfo.h"

#include <algorithm>
#include <cstring>

namespace ffgl {

namespace {
const CFFGLPluginInfo* gRegistered = nullptr;

void copyField(char* field, size_t size, const char* text) {
    // Zeroes pad a short text, and a null one leaves the field blank. Text that fills the field
    // gets no terminator, so read it by size.
    std::memset(field, 0, size);
    if (text) std::memcpy(field, text, std::min(size, std::strlen(text)));
}
}  // namespace

CFFGLPluginInfo::CFFGLPluginInfo(PluginFactory factory, const PluginRegistration& r, PluginType type,
                                 uint32_t apiMajor, uint32_t apiMinor)
    : factory_(factory), description_(r.description ? r.description : ""), about_(r.about ? r.about : "") {
    info_.APIMajorVersion = apiMajor;
    info_.APIMinorVersion = apiMinor;
    copyField(info_.PluginUniqueID, sizeof(info_.PluginUniqueID), r.id);
    copyField(info_.PluginName, sizeof(info_.PluginName), r.name);
    info_.PluginType = type;
    extended_.PluginMajorVersion = r.majorVersion;
    extended_.PluginMinorVersion = r.minorVersion;
    // These point into this object's own strings, so they last only as long as it does.
    extended_.Description = description_.c_str();
    extended_.About = about_.c_str();
    extended_.FreeFrameExtendedDataSize = 0;
    extended_.FreeFrameExtendedDataBlock = nullptr;
    gRegistered = this;
}

const CFFGLPluginInfo* CFFGLPluginInfo::Registered() { return gRegistered; }

}  // namespace ffgl
