#pragma once

// Owning handles for the engine's files: the source being read, the rebuilt
// file being written and the scratch file of Pages nodes. Each closes what it
// holds exactly once, on whichever path the repair of a file ends.

#include <cstdio>
#include <memory>
#include <utility>

#include <unistd.h>

// A POSIX file descriptor, closed when the object goes. Move-only.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : descriptor(fd < 0 ? -1 : fd) {}
    FileDescriptor(FileDescriptor &&other) noexcept : descriptor(other.release()) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        if (this != &other) {
            close();
            descriptor = other.release();
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor() { close(); }

    int get() const { return descriptor; }
    bool isOpen() const { return descriptor >= 0; }

    // Gives up ownership without closing.
    int release() { return std::exchange(descriptor, -1); }

    // Closes now. False when close reported an error (for a written file: the
    // data may not have reached the disk). Closing nothing succeeds.
    bool close()
    {
        const int fd = release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int descriptor = -1;
};

struct StdioCloser
{
    void operator()(FILE *file) const { std::fclose(file); }
};

// A stdio stream, closed when the pointer goes.
using StdioFile = std::unique_ptr<FILE, StdioCloser>;
