#pragma once

// The median the benchmarks report: of an even count, the mean of the two middle values; of no
// values, NaN, which prints as "nan" rather than passing for a measurement.

#include <algorithm>
#include <cmath>
#include <vector>

inline double median(std::vector<double> values)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}
