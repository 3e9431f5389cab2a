// What a host may ask of a plug-in without a GL context: its parameters, its
// inputs, its capabilities. The prototype instance answers these.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FFGLAbi.h"
#include "ffglqs/Params.h"

class CFFGLPluginManager {
public:
    virtual ~CFFGLPluginManager() = default;

    uint32_t GetNumParams() const { return static_cast<uint32_t>(params_.size()); }
    // Null for an index out of range.
    ffglqs::Param* GetParam(uint32_t index) const {
        return index < params_.size() ? params_[index].get() : nullptr;
    }
    // Null when there is no parameter of that name.
    ffglqs::Param* GetParam(const std::string& name) const;
    const std::vector<std::shared_ptr<ffglqs::Param>>& GetParams() const { return params_; }

    uint32_t GetMinInputs() const { return minInputs_; }
    uint32_t GetMaxInputs() const { return maxInputs_; }
    // The answer to a capability query (supported, or a count).
    uint32_t GetPluginCaps(uint32_t capability) const;

protected:
    void SetMinInputs(uint32_t n) { minInputs_ = n; }
    void SetMaxInputs(uint32_t n) { maxInputs_ = n; }
    void AddParamObject(std::shared_ptr<ffglqs::Param> param) { params_.push_back(std::move(param)); }

private:
    std::vector<std::shared_ptr<ffglqs::Param>> params_;
    uint32_t minInputs_ = 0;
    uint32_t maxInputs_ = 0;
};
