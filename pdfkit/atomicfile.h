#pragma once

// A file that appears under its name whole or not at all: written into a
// temporary file beside the target and renamed over it on commit. Without Qt,
// so that the kit's worker starts without loading it.

#include <cstddef>
#include <string>

class AtomicFile
{
public:
    explicit AtomicFile(std::string target);
    ~AtomicFile(); // a file not committed is removed
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Creates the temporary file; false when the target's folder takes none.
    bool open();
    bool write(const void *data, size_t size);
    // The temporary file, open for reading too, so that what was written can
    // be checked before it takes the name; -1 when not open.
    int descriptor() const { return m_fd; }
    // Closes and renames; false (and nothing at the target) on any failure.
    bool commit();

private:
    void discard();

    std::string m_target;
    std::string m_temporary;
    int m_fd = -1;
    bool m_failed = false;
};
