/*
 * Reads the /proc/self/exe link and drops its last part to give the executable's folder: "/" for a
 * file at the root, empty when unreadable or cut off.
 */
#include "programfolder.h"

#include <climits>

#include <unistd.h>

namespace platform {

std::string runningProgramFolder()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // A full buffer may hold a cut-off path.
    if (length <= 0 || size_t(length) >= sizeof buffer || buffer[0] != '/')
        return std::string();
    const std::string path(buffer, size_t(length));
    const size_t slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace platform
