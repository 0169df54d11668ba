#include "objecttail.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace pdfkit_core {

namespace {

constexpr int64_t kWindow = 64 * 1024;
// "obj" and the "end" before it.
constexpr int64_t kKeyword = 3;
constexpr int64_t kPrefix = 3;

bool isWhite(unsigned char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool isDelimiter(char c)
{
    return std::strchr("()<>[]{}/%", c) != nullptr && c != '\0';
}

// Whether `key`, then white space or none, stands right before `at` in `text`.
bool keyBefore(const char *text, size_t at, const char *key)
{
    while (at > 0 && isWhite(static_cast<unsigned char>(text[at - 1])))
        --at;
    const size_t length = std::strlen(key);
    return at >= length && std::memcmp(text + at - length, key, length) == 0;
}

bool readAt(int fd, unsigned char *into, int64_t length, int64_t offset)
{
    while (length > 0) {
        const ssize_t n = ::pread(fd, into, size_t(length), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into += n;
        length -= n;
        offset += n;
    }
    return true;
}

} // namespace

int64_t endOfCompleteObjects(int fd, int64_t size)
{
    if (fd < 0 || size < kKeyword)
        return 0;
    std::vector<unsigned char> window(size_t(kWindow + kPrefix + kKeyword));
    bool unfinished = false;
    // Every "obj" starting below `next` is still to be looked at, the last one
    // first. Each window also holds the three bytes before its first position,
    // so an "end" in front of an "obj" is always seen.
    int64_t next = size - kKeyword + 1;
    while (next > 0) {
        const int64_t low = std::max<int64_t>(0, next - kWindow);
        const int64_t from = std::max<int64_t>(0, low - kPrefix);
        const int64_t to = std::min(size, next - 1 + kKeyword);
        if (!readAt(fd, window.data(), to - from, from))
            return 0;
        const auto byteAt = [&](int64_t offset) { return window[size_t(offset - from)]; };
        for (int64_t at = next - 1; at >= low; --at) {
            if (byteAt(at) != 'o' || byteAt(at + 1) != 'b' || byteAt(at + 2) != 'j')
                continue;
            if (at >= kPrefix && std::memcmp(&window[size_t(at - kPrefix - from)], "end", kPrefix) == 0) {
                // The last complete object: the file is cut after it, or not at all.
                return unfinished ? at + kKeyword : 0;
            }
            // An object header has white space before "obj"; anything else is
            // text or data that happens to hold the letters.
            if (at > 0 && isWhite(byteAt(at - 1)))
                unfinished = true;
        }
        next = low;
    }
    return 0;
}

int64_t headerOffset(int fd, int64_t size)
{
    static const char kHeader[] = "%PDF-";
    constexpr int64_t kHeaderLength = sizeof kHeader - 1;
    // The header and the digit after it, starting at kMaxHeaderOffset at most.
    const int64_t length = std::min(size, kMaxHeaderOffset + kHeaderLength + 1);
    if (fd < 0 || length <= kHeaderLength)
        return -1;
    std::vector<unsigned char> head(static_cast<size_t>(length));
    if (!readAt(fd, head.data(), length, 0))
        return -1;
    for (int64_t at = 0; at + kHeaderLength < length; ++at) {
        const unsigned char *here = head.data() + at;
        if (*here == '%' && std::memcmp(here, kHeader, size_t(kHeaderLength)) == 0 && here[kHeaderLength] >= '1'
            && here[kHeaderLength] <= '9')
            return at;
    }
    return -1;
}

bool fileUsesName(const char *path, const NameUse *uses, size_t count)
{
    constexpr size_t kMaxName = 64;
    // Kept from one block for the next: a name and its key across the edge.
    constexpr size_t kTail = 4 * kMaxName;
    for (size_t i = 0; i < count; ++i) {
        const size_t length = std::strlen(uses[i].name);
        if (length == 0 || length > kMaxName || (uses[i].key && std::strlen(uses[i].key) > kMaxName))
            return false;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    std::vector<char> buffer(size_t(1) << 20);
    size_t kept = 0;
    bool found = false;
    while (!found) {
        ssize_t n = 0;
        do
            n = ::read(fd, buffer.data() + kept, buffer.size() - kept);
        while (n < 0 && errno == EINTR);
        const bool atEnd = n <= 0;
        const size_t filled = kept + size_t(std::max<ssize_t>(n, 0));
        for (size_t i = 0; i < count && !found; ++i) {
            const size_t length = std::strlen(uses[i].name);
            for (size_t at = 0; !found && at + length <= filled;) {
                const char *hit = static_cast<const char *>(
                    ::memmem(buffer.data() + at, filled - at, uses[i].name, length));
                if (!hit)
                    break;
                const size_t start = size_t(hit - buffer.data());
                const size_t after = start + length;
                at = after;
                // A name whose next byte is still to be read is looked at
                // again with the next block.
                if (after < filled ? !isWhite(static_cast<unsigned char>(buffer[after])) && !isDelimiter(buffer[after])
                                   : !atEnd)
                    continue;
                found = !uses[i].key || keyBefore(buffer.data(), start, uses[i].key);
            }
        }
        if (atEnd)
            break;
        kept = std::min(filled, kTail);
        std::memmove(buffer.data(), buffer.data() + filled - kept, kept);
    }
    ::close(fd);
    return found;
}

} // namespace pdfkit_core
