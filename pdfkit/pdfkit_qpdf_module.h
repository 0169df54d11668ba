#pragma once

// The C interface of the kit's qpdf module, as the loader resolves it.

#include <stddef.h>

#define PELLUMBRA_QPDF_EXPORT __attribute__((visibility("default")))

extern "C" {

// Writes qpdf's re-save of the file at `path` into a buffer the caller frees
// with pellumbra_qpdf_free. Returns 1 on success, 0 otherwise (*data null).
typedef int (*PellumbraQpdfReconstruct)(const char *path, long long budgetMs, char **data, size_t *size);
typedef void (*PellumbraQpdfFree)(char *data);
// Reads the PDF of `size` bytes at `data` as it stands, without any
// reconstruction, and returns its page count; -1 when qpdf cannot read it,
// warns while reading it or its page tree, or takes longer than `budgetMs`.
typedef long long (*PellumbraQpdfSoundPages)(const unsigned char *data, size_t size, long long budgetMs);

PELLUMBRA_QPDF_EXPORT int pellumbra_qpdf_reconstruct(const char *path, long long budgetMs, char **data,
                                                     size_t *size);
PELLUMBRA_QPDF_EXPORT void pellumbra_qpdf_free(char *data);
PELLUMBRA_QPDF_EXPORT long long pellumbra_qpdf_sound_pages(const unsigned char *data, size_t size,
                                                          long long budgetMs);
}
