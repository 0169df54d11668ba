// The kit's qpdf module (pellumbra-kit-qpdf.so): qpdf's reconstruction behind
// two C functions. It is loaded only when a file needs a second opinion
// (pdfkit_qpdf_loader.cpp), so neither the program nor the kit's worker pays
// for loading libqpdf and its crypto libraries on every start.

#include "pdfkit_qpdf_module.h"

// Use qpdf's std::shared_ptr interfaces only.
#define POINTERHOLDER_TRANSITION 4

#include <qpdf/Buffer.hh>
#include <qpdf/FileInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFWriter.hh>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>


namespace {

// Thrown out of qpdf when the budget is spent. Not a std::exception, so that
// qpdf's handlers for damaged objects do not take it for one and go on.
struct OutOfTime
{
};

// The source as qpdf reads it, with a deadline: every read and seek past it
// throws, so qpdf gives up within one call however its reconstruction loops.
class DeadlineSource : public FileInputSource
{
public:
    DeadlineSource(const char *path, std::chrono::steady_clock::time_point deadline)
        : FileInputSource(path), m_deadline(deadline)
    {
    }

    qpdf_offset_t findAndSkipNextEOL() override
    {
        checkTime();
        return FileInputSource::findAndSkipNextEOL();
    }
    void seek(qpdf_offset_t offset, int whence) override
    {
        checkTime();
        FileInputSource::seek(offset, whence);
    }
    size_t read(char *data, size_t length) override
    {
        checkTime();
        return FileInputSource::read(data, length);
    }

private:
    void checkTime() const
    {
        if (std::chrono::steady_clock::now() > m_deadline)
            throw OutOfTime();
    }

    const std::chrono::steady_clock::time_point m_deadline;
};

std::string reconstruct(const char *path, std::chrono::milliseconds budget)
{
    try {
        // qpdf reports on standard output and error by default; the worker's
        // standard output carries its report line, so nothing may reach it.
        auto logger = QPDFLogger::create();
        logger->setInfo(logger->discard());
        logger->setWarn(logger->discard());
        logger->setError(logger->discard());

        QPDF pdf;
        pdf.setLogger(logger);
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(true);
        pdf.processInputSource(
            std::make_shared<DeadlineSource>(path, std::chrono::steady_clock::now() + budget));
        // An encrypted file would come out decrypted: not ours to re-save.
        if (pdf.isEncrypted())
            return {};

        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        // Stream data is copied untouched; MuPDF decodes damaged data more
        // leniently than a recompression would keep it.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        writer.setObjectStreamMode(qpdf_o_disable);
        writer.write();
        const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        if (!buffer || buffer->getSize() == 0)
            return {};
        return std::string(reinterpret_cast<const char *>(buffer->getBuffer()), buffer->getSize());
    } catch (...) {
        // QPDFExc for unreadable files, std::bad_alloc, std::runtime_error,
        // OutOfTime: all mean "no second opinion".
        return {};
    }
}

} // namespace

extern "C" PELLUMBRA_QPDF_EXPORT int pellumbra_qpdf_reconstruct(const char *path, long long budgetMs, char **data,
                                                              size_t *size)
{
    *data = nullptr;
    *size = 0;
    const std::string rebuilt = reconstruct(path, std::chrono::milliseconds(budgetMs));
    if (rebuilt.empty())
        return 0;
    *data = static_cast<char *>(std::malloc(rebuilt.size()));
    if (!*data)
        return 0;
    std::memcpy(*data, rebuilt.data(), rebuilt.size());
    *size = rebuilt.size();
    return 1;
}

extern "C" PELLUMBRA_QPDF_EXPORT void pellumbra_qpdf_free(char *data)
{
    std::free(data);
}
