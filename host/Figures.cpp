/*
 * Sorts its own copy of the figures, so the caller's order is kept.
 */
#include "Figures.h"

#include <algorithm>
#include <cstddef>

namespace oruhost {

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    // A fractional rank: four values with q = 0.5 give 1.5, halfway between the second and third.
    const double at = q * static_cast<double>(v.size() - 1);
    const std::size_t below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, v.size() - 1);
    return v[below] + (v[above] - v[below]) * (at - static_cast<double>(below));
}

double median(const std::vector<double>& v) { return quantile(v, 0.5); }

}  // namespace oruhost
