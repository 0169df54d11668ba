// The kit's qpdf module (pellumbra-kit-qpdf.so): qpdf's reconstruction behind
// two C functions. The kit's worker loads it from beside itself only when a
// file needs a second opinion (pdfkit_qpdf_loader.cpp), so it does not pay
// for loading libqpdf and its crypto libraries on every start.

#include "pdfkit_qpdf_module.h"

// Use qpdf's std::shared_ptr interfaces only.
#define POINTERHOLDER_TRANSITION 4

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

// Thrown out of qpdf when the budget is spent. Not a std::exception, so that
// qpdf's handlers for damaged objects do not take it for one and go on.
struct OutOfTime
{
};

// Files larger than this get no second opinion (the loader does not offer them).
constexpr off_t kMaxSourceBytes = off_t(64) << 20;

// The whole file in memory: qpdf's reconstruction seeks back and forth, and
// through a FILE each seek is a system call and a refilled buffer.
std::unique_ptr<Buffer> readWhole(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<Buffer> whole;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size <= kMaxSourceBytes) {
        whole = std::make_unique<Buffer>(size_t(info.st_size));
        size_t done = 0;
        while (done < whole->getSize()) {
            const ssize_t n = ::read(fd, whole->getBuffer() + done, whole->getSize() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        if (done != whole->getSize())
            whole.reset(); // changed under us
    }
    ::close(fd);
    return whole;
}

// The source as qpdf reads it, with a deadline: every read and seek past it
// throws, so qpdf gives up within one call however its reconstruction loops.
class DeadlineSource : public BufferInputSource
{
public:
    DeadlineSource(const char *path, std::unique_ptr<Buffer> whole, std::chrono::steady_clock::time_point deadline)
        : BufferInputSource(path, whole.release(), true), m_deadline(deadline)
    {
    }
    // Reads `data`, which stays the caller's.
    DeadlineSource(const char *name, Buffer *data, std::chrono::steady_clock::time_point deadline)
        : BufferInputSource(name, data, false), m_deadline(deadline)
    {
    }

    qpdf_offset_t findAndSkipNextEOL() override
    {
        checkTime();
        return BufferInputSource::findAndSkipNextEOL();
    }
    void seek(qpdf_offset_t offset, int whence) override
    {
        checkTime();
        BufferInputSource::seek(offset, whence);
    }
    size_t read(char *data, size_t length) override
    {
        checkTime();
        return BufferInputSource::read(data, length);
    }

private:
    // Reads from memory are cheap; the clock is looked at every so often.
    void checkTime()
    {
        if (++m_calls % 64 == 0 && std::chrono::steady_clock::now() > m_deadline)
            throw OutOfTime();
    }

    const std::chrono::steady_clock::time_point m_deadline;
    unsigned m_calls = 0;
};

// qpdf reports on standard output and error by default; the worker's
// standard output carries its report line, so nothing may reach it.
std::shared_ptr<QPDFLogger> silentLogger()
{
    auto logger = QPDFLogger::create();
    logger->setInfo(logger->discard());
    logger->setWarn(logger->discard());
    logger->setError(logger->discard());
    return logger;
}

std::string reconstruct(const char *path, std::chrono::milliseconds budget)
{
    try {
        const auto deadline = std::chrono::steady_clock::now() + budget;
        std::unique_ptr<Buffer> whole = readWhole(path);
        if (!whole)
            return {};
        QPDF pdf;
        pdf.setLogger(silentLogger());
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(true);
        pdf.processInputSource(std::make_shared<DeadlineSource>(path, std::move(whole), deadline));
        // A file that needs a password does not get this far (qpdf tried the
        // empty one). An encrypted file keeps its encryption as read: qpdf's
        // writer copies the method, the permissions, the owner and user keys
        // and the first /ID string, so the same passwords open the re-save.
        // Said here rather than left to the default.
        QPDFWriter writer(pdf);
        writer.setPreserveEncryption(true);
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

long long soundPages(const unsigned char *data, size_t size, std::chrono::milliseconds budget)
{
    try {
        // The buffer only lends the caller's bytes.
        Buffer bytes(const_cast<unsigned char *>(data), size);
        QPDF pdf;
        pdf.setLogger(silentLogger());
        pdf.setSuppressWarnings(true);
        // A sound copy reads as it stands; whatever qpdf would have to
        // reconstruct is a fault of the copy.
        pdf.setAttemptRecovery(false);
        pdf.processInputSource(
            std::make_shared<DeadlineSource>("copy", &bytes, std::chrono::steady_clock::now() + budget));
        const long long pages = static_cast<long long>(pdf.getAllPages().size());
        return pdf.anyWarnings() ? -1 : pages;
    } catch (...) {
        return -1;
    }
}

} // namespace

extern "C" PELLUMBRA_QPDF_EXPORT long long pellumbra_qpdf_sound_pages(const unsigned char *data, size_t size,
                                                                    long long budgetMs)
{
    return soundPages(data, size, std::chrono::milliseconds(budgetMs));
}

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
