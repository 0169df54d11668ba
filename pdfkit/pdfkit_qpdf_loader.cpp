// Loads the kit's qpdf module on first use.

#include "pdfkit_qpdf.h"
#include "pdfkit_qpdf_module.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pdfkit_qpdf {

namespace {

struct Module
{
    PellumbraQpdfReconstruct reconstruct = nullptr;
    PellumbraQpdfFree release = nullptr;
};

std::mutex pathLock;
std::string &modulePath()
{
    static std::string path;
    return path;
}

bool isRegularFile(const std::string &path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Loads the module named by setModulePath; never one found through the
// environment or the working folder.
Module loadModule()
{
    Module module;
    std::string path;
    {
        std::lock_guard<std::mutex> guard(pathLock);
        path = modulePath();
    }
    if (path.empty() || !isRegularFile(path))
        return module;
    // Lazy binding: resolving all of libqpdf and its crypto libraries at once
    // took half of qpdf's whole attempt on a small file. A symbol missing
    // after all would end the worker process, not the program.
    void *handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        return module;
    module.reconstruct = reinterpret_cast<PellumbraQpdfReconstruct>(::dlsym(handle, "pellumbra_qpdf_reconstruct"));
    module.release = reinterpret_cast<PellumbraQpdfFree>(::dlsym(handle, "pellumbra_qpdf_free"));
    if (module.reconstruct && module.release)
        return module; // stays loaded for the life of the process
    ::dlclose(handle);
    return Module();
}

// qpdf cannot read a file without a /Root entry anywhere, even after its
// reconstruction; such files (text, files cut short before their trailer) are
// not worth loading qpdf for.
bool mentionsRoot(const char *path)
{
    static const char kKey[] = "/Root";
    constexpr size_t kKeyLength = sizeof kKey - 1;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    std::vector<char> buffer(size_t(1) << 20);
    size_t kept = 0; // the tail of the last block, for a key across blocks
    bool found = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data() + kept, buffer.size() - kept);
        if (n <= 0)
            break;
        const size_t length = kept + size_t(n);
        if (::memmem(buffer.data(), length, kKey, kKeyLength)) {
            found = true;
            break;
        }
        kept = std::min(length, kKeyLength - 1);
        std::memmove(buffer.data(), buffer.data() + length - kept, kept);
    }
    ::close(fd);
    return found;
}

const Module &module()
{
    static const Module loaded = loadModule();
    return loaded;
}

} // namespace

void setModulePath(const std::string &path)
{
    std::lock_guard<std::mutex> guard(pathLock);
    modulePath() = path;
}

std::string reconstruct(const char *path, std::chrono::milliseconds budget)
{
    struct stat info;
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0
        || info.st_size > kMaxSourceBytes)
        return {};
    if (!mentionsRoot(path))
        return {};
    const Module &qpdf = module();
    if (!qpdf.reconstruct)
        return {};
    char *data = nullptr;
    size_t size = 0;
    if (!qpdf.reconstruct(path, static_cast<long long>(budget.count()), &data, &size) || !data)
        return {};
    std::string rebuilt;
    try {
        rebuilt.assign(data, size);
    } catch (const std::bad_alloc &) {
        rebuilt.clear();
    }
    qpdf.release(data);
    return rebuilt;
}

} // namespace pdfkit_qpdf
