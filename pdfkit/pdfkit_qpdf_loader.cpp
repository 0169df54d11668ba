// Loads the kit's qpdf module on first use.

#include "pdfkit_qpdf.h"

#include "objecttail.h"
#include "pdfkit_qpdf_module.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include <dlfcn.h>
#include <sys/stat.h>

namespace pdfkit_qpdf {

namespace {

struct Module
{
    PellumbraQpdfReconstruct reconstruct = nullptr;
    PellumbraQpdfFree release = nullptr;
    PellumbraQpdfSoundPages soundPages = nullptr;
};

std::atomic<bool> moduleLoaded{false};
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
    module.soundPages = reinterpret_cast<PellumbraQpdfSoundPages>(::dlsym(handle, "pellumbra_qpdf_sound_pages"));
    if (module.reconstruct && module.release && module.soundPages) {
        moduleLoaded = true;
        return module; // stays loaded for the life of the process
    }
    ::dlclose(handle);
    return Module();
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

bool loaded()
{
    return moduleLoaded.load();
}

long long soundPages(const unsigned char *data, size_t size, std::chrono::milliseconds budget)
{
    if (!loaded() || !data || size == 0 || size > size_t(kMaxSourceBytes))
        return -1;
    return module().soundPages(data, size, static_cast<long long>(budget.count()));
}

std::string reconstruct(const char *path, std::chrono::milliseconds budget)
{
    struct stat info;
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0
        || info.st_size > kMaxSourceBytes)
        return {};
    // qpdf cannot read a file without a /Root entry anywhere, even after its
    // reconstruction; such files (text, files cut short before their trailer)
    // are not worth loading qpdf for.
    static const pdfkit_core::NameUse kRoot[] = {{"/Root", nullptr}};
    if (!pdfkit_core::fileUsesName(path, kRoot, 1))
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
