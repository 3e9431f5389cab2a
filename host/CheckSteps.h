// The parts of oruhost check that question the plug-in through its answers
// alone, before and beside the frames: the prototype's records, parameters,
// codes and capabilities, and a new instance's answers.
#pragma once

#include "CheckReport.h"
#include "HostSession.h"
#include "Parameters.h"

#include <cstdint>
#include <vector>

namespace oruhost {

// What the prototype said that the rest of the check goes by.
struct PrototypeFacts {
    uint32_t pluginType = ffgl::FF_EFFECT;
    std::vector<ParameterInfo> parameters;
    uint32_t maxInputs = ffgl::kFailure;
};

// From GET_INFO to the capabilities. False when nothing further can be
// checked (the failure is reported).
bool checkPrototype(CheckReport& report, HostSession& session, PrototypeFacts& facts);

// Display names, indices past the end and the defaults of a new instance.
void checkInstanceAnswers(CheckReport& report, HostInstance& instance, const PrototypeFacts& facts);

}  // namespace oruhost
