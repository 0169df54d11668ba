// The instances of the kit's MuPDF side and the operations of pdfkit_core.h.

#include "pdfkit_core.h"

#include "pdfkit_mupdf_private.h"
#include "pdfkit_qpdf.h"

#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include <sys/stat.h>

using namespace pdfkit_mupdf;

namespace {

struct Instance
{
    std::mutex busy; // one operation at a time on this instance
    MemoryCap memory;
    Reports reports; // since the current document was opened
    SalvageCounts salvaged; // by the last write
    fz_alloc_context alloc = {};
    fz_context *ctx = nullptr;
    pdf_document *doc = nullptr;
    int pages = 0;

    ~Instance()
    {
        if (ctx) {
            dropDocument(ctx, doc);
            fz_drop_context(ctx);
        }
    }

    void closeDocument()
    {
        dropDocument(ctx, doc);
        doc = nullptr;
        pages = 0;
        reports = Reports();
        salvaged = SalvageCounts();
    }
};

struct Registry
{
    std::mutex lock;
    std::map<int, std::shared_ptr<Instance>> instances;
    int lastId = 0;
};

Registry &registry()
{
    static Registry r;
    return r;
}

std::shared_ptr<Instance> findInstance(int id)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.instances.find(id);
    return it == r.instances.end() ? nullptr : it->second;
}

// Only regular files: a FIFO or device would block or never end.
bool isRegularFile(const char *file)
{
    struct stat info;
    return file && *file && ::stat(file, &info) == 0 && S_ISREG(info.st_mode);
}

// Replaces the current document of `instance` by what `open` makes of `file`.
template <typename Open>
int openWith(int instance, const char *file, Open open)
{
    std::shared_ptr<Instance> inst = findInstance(instance);
    if (!inst)
        return 0;
    std::lock_guard<std::mutex> guard(inst->busy);
    inst->closeDocument();
    if (!isRegularFile(file))
        return 0;
    int pages = 0;
    pdf_document *doc = open(inst->ctx, file, &pages);
    if (!doc)
        return 0;
    inst->doc = doc;
    inst->pages = pages;
    return 1;
}

} // namespace

namespace pdfkit_core {

void startup()
{
    // MuPDF keeps no process-wide state; each instance makes its own context.
    // Touching the registry here creates it before any thread races for it.
    (void)registry();
}

int newInstance()
{
    std::shared_ptr<Instance> inst;
    try {
        inst = std::make_shared<Instance>();
    } catch (const std::bad_alloc &) {
        return 0;
    }
    inst->ctx = newCappedContext(&inst->alloc, &inst->memory, &inst->reports);
    if (!inst->ctx)
        return 0;

    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.lastId == INT_MAX)
        return 0; // IDs are never reused
    try {
        r.instances.emplace(r.lastId + 1, inst);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return ++r.lastId;
}

int freeInstance(int instance)
{
    std::shared_ptr<Instance> inst;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.instances.find(instance);
        if (it == r.instances.end())
            return 0;
        inst = std::move(it->second);
        r.instances.erase(it);
    }
    // The document and context go with the last reference, after any
    // operation still running on another thread.
    return 1;
}

int openFile(int instance, const char *file)
{
    return openWith(instance, file, openBestReading);
}

int loadWrittenFile(int instance, const char *file)
{
    return openWith(instance, file, openAsWritten);
}

int countPages(int instance)
{
    std::shared_ptr<Instance> inst = findInstance(instance);
    if (!inst)
        return 0;
    std::lock_guard<std::mutex> guard(inst->busy);
    return inst->doc ? inst->pages : 0;
}

int writeFile(int instance, const char *file)
{
    std::shared_ptr<Instance> inst = findInstance(instance);
    if (!inst)
        return 0;
    std::lock_guard<std::mutex> guard(inst->busy);
    inst->salvaged = SalvageCounts();
    if (!inst->doc || !file || !*file)
        return 0;
    const SalvageCounts salvaged = salvageDocument(inst->ctx, inst->doc, inst->pages, &inst->reports);
    if (!saveDocument(inst->ctx, inst->doc, file))
        return 0;
    inst->salvaged = salvaged;
    return 1;
}

Salvaged lastSalvaged(int instance)
{
    std::shared_ptr<Instance> inst = findInstance(instance);
    if (!inst)
        return Salvaged();
    std::lock_guard<std::mutex> guard(inst->busy);
    return Salvaged{inst->salvaged.streams, inst->salvaged.contents, inst->salvaged.fonts};
}

int renderPageFile(int instance, double dpi, int page, int format, const char *file)
{
    std::shared_ptr<Instance> inst = findInstance(instance);
    if (!inst)
        return 0;
    std::lock_guard<std::mutex> guard(inst->busy);
    if (!inst->doc || format != kJpeg || page < 1 || page > inst->pages || !(dpi > 0.0 && dpi <= kMaxDpi))
        return 0;
    return renderPageJpeg(inst->ctx, inst->doc, page - 1, dpi, file);
}

void setQpdfModule(const char *path)
{
    pdfkit_qpdf::setModulePath(path ? path : "");
}

const char *mupdfVersion()
{
    return FZ_VERSION;
}

const char *mupdfFieldsCheckedFor()
{
    return kMupdfFieldsCheckedFor;
}

} // namespace pdfkit_core
