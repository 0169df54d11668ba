// The memory cap of an instance's context and the kit's own MuPDF stream.

#include "pdfkit_mupdf_private.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace pdfkit_mupdf {

namespace {

// Every allocation of an instance's context goes through this allocator, so a
// hostile file (an image claiming gigapixels, a stream that inflates without
// end) ends in a MuPDF memory error for that instance instead of exhausting the
// process. The libraries MuPDF is linked with (libjpeg, OpenJPEG, HarfBuzz)
// allocate with plain malloc and are not covered; the worker's address-space
// limit bounds them.
constexpr size_t kMemoryCap = size_t(1) << 30;
// Resource cache of a context; evicted first when the cap is reached.
constexpr size_t kStoreSize = size_t(128) << 20;
// Each block carries its size in front, padded to keep malloc's alignment.
constexpr size_t kBlockHeader = alignof(std::max_align_t);

void *capMalloc(void *user, size_t size)
{
    auto *memory = static_cast<MemoryCap *>(user);
    if (size > memory->cap - memory->used)
        return nullptr;
    auto *block = static_cast<unsigned char *>(std::malloc(size + kBlockHeader));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    memory->used += size;
    return block + kBlockHeader;
}

void capFree(void *user, void *ptr)
{
    if (!ptr)
        return;
    auto *memory = static_cast<MemoryCap *>(user);
    unsigned char *block = static_cast<unsigned char *>(ptr) - kBlockHeader;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    memory->used -= size;
    std::free(block);
}

void *capRealloc(void *user, void *ptr, size_t size)
{
    if (!ptr)
        return capMalloc(user, size);
    auto *memory = static_cast<MemoryCap *>(user);
    unsigned char *block = static_cast<unsigned char *>(ptr) - kBlockHeader;
    size_t old;
    std::memcpy(&old, block, sizeof old);
    if (size > old && size - old > memory->cap - memory->used)
        return nullptr;
    auto *grown = static_cast<unsigned char *>(std::realloc(block, size + kBlockHeader));
    if (!grown)
        return nullptr;
    std::memcpy(grown, &size, sizeof size);
    memory->used = memory->used - old + size;
    return grown + kBlockHeader;
}

// MuPDF reports every tolerated defect as a warning and every failure as an
// error through these callbacks; the defaults print to stderr. The kit answers
// with results only, so both are counted and not printed.
void countMessage(void *user, const char *)
{
    ++static_cast<Reports *>(user)->count;
}

// The state of a prefix stream. Read with pread, so only the descriptor is held.
struct FilePrefix
{
    int fd;
    int64_t limit;
    unsigned char buffer[16 * 1024];
};

int nextPrefixBytes(fz_context *ctx, fz_stream *stm, size_t)
{
    FilePrefix *state = static_cast<FilePrefix *>(stm->state);
    if (stm->pos < 0 || stm->pos >= state->limit)
        return EOF;
    const size_t want = size_t(std::min<int64_t>(state->limit - stm->pos, int64_t(sizeof state->buffer)));
    ssize_t n = 0;
    do
        n = ::pread(state->fd, state->buffer, want, stm->pos);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "read error");
    stm->rp = state->buffer;
    stm->wp = state->buffer + n;
    stm->pos += n;
    if (n == 0)
        return EOF;
    return *stm->rp++;
}

// fz_seek hands over SEEK_CUR already turned into SEEK_SET.
void seekPrefix(fz_context *, fz_stream *stm, int64_t offset, int whence)
{
    FilePrefix *state = static_cast<FilePrefix *>(stm->state);
    const int64_t base = whence == SEEK_END ? state->limit : 0;
    int64_t target = 0;
    if (offset > state->limit - base)
        target = state->limit;
    else if (offset > -base)
        target = base + offset;
    stm->pos = target;
    stm->rp = state->buffer;
    stm->wp = state->buffer;
}

void dropPrefix(fz_context *ctx, void *opaque)
{
    FilePrefix *state = static_cast<FilePrefix *>(opaque);
    ::close(state->fd);
    fz_free(ctx, state);
}

} // namespace

fz_context *newCappedContext(fz_alloc_context *alloc, MemoryCap *memory, Reports *reports)
{
    memory->used = 0;
    memory->cap = kMemoryCap;
    alloc->user = memory;
    alloc->malloc = capMalloc;
    alloc->realloc = capRealloc;
    alloc->free = capFree;
    // Prints only when it fails to allocate its own tables.
    fz_context *ctx = fz_new_context(alloc, nullptr, kStoreSize);
    if (!ctx)
        return nullptr;
    fz_set_error_callback(ctx, countMessage, reports);
    fz_set_warning_callback(ctx, countMessage, reports);
    return ctx;
}

fz_stream *openFilePrefix(fz_context *ctx, int fd, int64_t limit)
{
    FilePrefix *state = nullptr;
    fz_var(state);
    fz_try(ctx)
        state = fz_malloc_struct(ctx, FilePrefix);
    fz_catch(ctx) {
        ::close(fd);
        fz_rethrow(ctx);
    }
    state->fd = fd;
    state->limit = limit;
    // fz_new_stream drops the state even when it fails.
    fz_stream *stream = fz_new_stream(ctx, state, nextPrefixBytes, dropPrefix);
    stream->seek = seekPrefix;
    return stream;
}

} // namespace pdfkit_mupdf
