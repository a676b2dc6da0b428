#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvix_e2e {

// Whether this process runs in network and mount namespaces of its own (tests/e2e/run makes
// them): the suite mounts over system folders and takes the service's fixed address.
bool in_own_namespaces();

// Hides programs from every system place that holds them, for the life of the object, with
// read-only overlays whose upper layer marks them removed. Only for the suite's own mount table.
class HiddenPrograms {
public:
    HiddenPrograms(const std::filesystem::path& scratch, const std::vector<std::string>& names);
    ~HiddenPrograms();
    HiddenPrograms(const HiddenPrograms&) = delete;
    HiddenPrograms& operator=(const HiddenPrograms&) = delete;

private:
    std::vector<std::string> mounted_;
};

}  // namespace orvix_e2e
