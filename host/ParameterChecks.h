// What check asks of one parameter: whether its answers are sane, and the
// values its sweep sets, of the parameter's own kind.
#pragma once

#include "Parameters.h"

#include <string>
#include <vector>

namespace oruhost {

bool hasControl(const std::string& text);

// What is wrong with one parameter's answers; empty when they are sane.
// Hosts live with all of it, so these are warnings.
std::vector<std::string> parameterProblems(const ParameterInfo& p);

// The values a sweep sets, in order, ending at the default where there is
// one: ranges at five points, every option, switches on and off, strings for
// text and file parameters, whole buffers. None for types nobody defined.
std::vector<ParameterSetting> sweepSettings(const ParameterInfo& p);

// Whether GET_PARAMETER should give back what was set: not for events (a
// button reads 0 again) nor for buffers (no code reads them back).
bool readsBack(const ParameterInfo& p);

}  // namespace oruhost
