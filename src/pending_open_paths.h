#pragma once
// The queue of paths to open: those given on the command line, then those handed over by later
// launches, with the flag that the page has taken the launch paths.

#include <mutex>
#include <string>
#include <vector>

namespace quillet {

struct PendingOpenPaths {
    std::mutex lock;
    std::vector<std::string> paths;
    bool taken = false;
};

} // namespace quillet
