// The statistics of measured figures, for oruhost bench and the benchmarks.
#pragma once

#include <vector>

namespace oruhost {

// The value a fraction q of the way through the sorted values, between
// neighbours where it falls between two: q = 0.5 is the median. 0 for none.
double quantile(std::vector<double> v, double q);
double median(const std::vector<double>& v);

}  // namespace oruhost
