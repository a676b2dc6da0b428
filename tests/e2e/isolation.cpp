/*
 * Tells whether this process has namespaces of its own, and hides chosen programs by mounting
 * overlays over the system program folders. The constructor builds one folder of whiteout devices
 * for each place that holds such a program and mounts it on top, and the destructor detaches what
 * was mounted. The mounts act on the whole mount namespace, so the namespace check has to come
 * first.
 */
#include "isolation.hpp"

#include <fmt/core.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orvix_e2e {

namespace fs = std::filesystem;

bool in_own_namespaces() {
    for (const char* kind : {"net", "mnt"}) {
        std::error_code own_error, init_error;
        const auto own = fs::read_symlink(fmt::format("/proc/self/ns/{}", kind), own_error);
        const auto init = fs::read_symlink(fmt::format("/proc/1/ns/{}", kind), init_error);
        if (own_error || (!init_error && own == init)) return false;
    }
    return true;
}

HiddenPrograms::HiddenPrograms(const fs::path& scratch, const std::vector<std::string>& names) {
    int n = 0;
    for (const char* place : {"/usr/local/bin", "/usr/bin", "/bin"}) {
        // Where /bin is a link to /usr/bin, the overlay on /usr/bin already covers it.
        if (fs::is_symlink(place) || !fs::is_directory(place)) continue;
        const auto whiteouts = scratch / fmt::format("whiteouts-{}", n++);
        fs::create_directories(whiteouts);
        bool any = false;
        for (const auto& name : names) {
            if (!fs::exists(fs::path(place) / name)) continue;
            // An overlay reads a 0/0 character device in an upper layer as "no such file".
            if (mknod((whiteouts / name).c_str(), S_IFCHR | 0000, makedev(0, 0)) != 0)
                throw std::runtime_error(fmt::format("mknod {}: {}", name, std::strerror(errno)));
            any = true;
        }
        if (!any) continue;
        // The leftmost lowerdir is the top layer, so the whiteouts win over the real folder.
        const auto options = fmt::format("lowerdir={}:{}", whiteouts.string(), place);
        if (mount("overlay", place, "overlay", MS_RDONLY, options.c_str()) != 0)
            throw std::runtime_error(fmt::format("mount overlay on {}: {}", place, std::strerror(errno)));
        mounted_.push_back(place);
    }
}

HiddenPrograms::~HiddenPrograms() {
    // Detached: programs started from the folder meanwhile may still hold it.
    for (const auto& place : mounted_) umount2(place.c_str(), MNT_DETACH);
}

}  // namespace orvix_e2e
