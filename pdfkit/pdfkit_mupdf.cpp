// The instances of the kit's MuPDF side and the operations of pdfkit_core.h.

#include "pdfkit_core.h"

#include "pdfkit_mupdf_private.h"
#include "pdfkit_qpdf.h"

#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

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
    Protection protection; // what doc is protected with, as its file held it
    int pages = 0;
    std::string source; // the file doc was read from
    bool secondOpinion = false; // doc is qpdf's reading of it

    ~Instance()
    {
        if (ctx) {
            closeDocument();
            fz_drop_context(ctx);
        }
    }

    void closeDocument()
    {
        dropProtection(ctx, &protection);
        dropDocument(ctx, doc);
        doc = nullptr;
        pages = 0;
        source.clear();
        secondOpinion = false;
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
    Protection protection;
    bool secondOpinion = false;
    try {
        inst->source = file;
    } catch (const std::bad_alloc &) {
        return 0;
    }
    pdf_document *doc = open(inst->ctx, file, &pages, &protection, &secondOpinion);
    if (!doc)
        return 0;
    inst->doc = doc;
    inst->protection = protection;
    inst->pages = pages;
    inst->secondOpinion = secondOpinion;
    return 1;
}

void addCounts(SalvageCounts *sum, const SalvageCounts &more)
{
    sum->streams += more.streams;
    sum->contents += more.contents;
    sum->fonts += more.fonts;
}

// Salvages the instance's document and writes it into `file`. When its copy
// does not hold, the page tree is settled again, since a repair MuPDF made on
// the way (which forgets what was settled in memory) or the objects the
// write had to free can leave holes in it, and the document is written once
// more; the instance's page count then says what the copy holds.
bool writeSettled(Instance &inst, const char *file, SalvageCounts *salvaged)
{
    const bool repairedBefore = pdf_was_repaired(inst.ctx, inst.doc);
    *salvaged = salvageDocument(inst.ctx, inst.doc, inst.pages, &inst.reports);
    if (saveDocument(inst.ctx, inst.doc, inst.protection, inst.pages, file))
        return true;
    bool doubtful = false;
    const int pages = settlePageTree(inst.ctx, inst.doc, &doubtful);
    if (pages <= 0)
        return false;
    inst.pages = pages;
    if (!repairedBefore && pdf_was_repaired(inst.ctx, inst.doc))
        addCounts(salvaged, salvageDocument(inst.ctx, inst.doc, inst.pages, &inst.reports));
    return saveDocument(inst.ctx, inst.doc, inst.protection, inst.pages, file);
}

// Makes qpdf's reading of the source the instance's document, when it reads
// with pages and protected as the current one.
bool takeSecondOpinion(Instance &inst)
{
    int pages = 0;
    Protection protection;
    pdf_document *doc = openSecondOpinion(inst.ctx, inst.source.c_str(), inst.protection, &pages, &protection);
    if (!doc)
        return false;
    dropProtection(inst.ctx, &inst.protection);
    dropDocument(inst.ctx, inst.doc);
    inst.doc = doc;
    inst.protection = protection;
    inst.pages = pages;
    inst.secondOpinion = true;
    return true;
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
    SalvageCounts salvaged;
    if (!writeSettled(*inst, file, &salvaged)) {
        // The chosen reading makes no sound copy; qpdf's is the next to try.
        if (inst->secondOpinion || inst->source.empty() || !takeSecondOpinion(*inst)
            || !writeSettled(*inst, file, &salvaged))
            return 0;
    }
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
