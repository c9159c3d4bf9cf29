#pragma once
// The process's resident memory, for bounds on growth in tests and benchmarks.

#include <cstdlib>
#include <fstream>
#include <string>

namespace tavik::testing {

// VmRSS in MiB, or -1 when /proc does not tell.
inline double resident_mib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return -1;
}

} // namespace tavik::testing
