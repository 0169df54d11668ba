#pragma once

// Shared by the fuzz targets and their replay driver: a private temporary
// folder per process (TMPDIR points into it, so the working folder lives
// there too), the input written as a file in it, and checks that a run left
// the input alone and wrote nothing outside the working folder.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzzsupport {

// Makes the QCoreApplication, the private folder and the working folder, and
// starts the kit in this process (pdfkit.h included), so that the fuzzer sees
// MuPDF itself, at its own speed. Call once per process.
void setUp(int *argc, char ***argv);

// Writes the input to <private folder>/in/input.pdf and returns its path.
QString writeInput(const uint8_t *data, size_t size);

// Clears the process-wide per-file state the driver clears between files.
void resetState();

// Aborts when the input file no longer holds `data`, or when anything but the
// input folder and the working folder appeared in the private folder. Then
// empties the working folder for the next input.
void checkAndClear(const uint8_t *data, size_t size);

} // namespace fuzzsupport
