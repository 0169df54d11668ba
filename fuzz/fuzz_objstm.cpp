// The object-stream step on an arbitrary decoded stream. The input is wrapped
// as a compressed /Type /ObjStm object in a small document with one page, so
// that the scan files it and the writer unpacks it as it would any other.
//
// Input layout: when a line feed appears among the first 24 bytes, the bytes
// before it are the /First value as it stands in the dictionary, and the rest
// is the decoded stream; otherwise all of it is the stream and /First is 0.

#include "appstate.h"
#include "fuzzsupport.h"
#include "pdfrepair.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// The writer's steps before the kit's re-save: the kit is not what this
// target exercises.
class PdfRepairTestAccess
{
public:
    static PdfRepair::WriteEnd writeRebuilt(PdfRepair &repair, const QString &sourcePath)
    {
        return repair.writeRebuilt(sourcePath);
    }
};

namespace {

QByteArray wrap(const uint8_t *data, size_t size)
{
    QByteArray first("0");
    const void *newline = std::memchr(data, '\n', size < 24 ? size : 24);
    if (newline) {
        const size_t n = static_cast<const uint8_t *>(newline) - data;
        first = QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(n));
        data += n + 1;
        size -= n + 1;
    }
    uLongf packedLength = compressBound(static_cast<uLong>(size));
    QByteArray packed(static_cast<qsizetype>(packedLength), '\0');
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &packedLength, data, static_cast<uLong>(size), 6) != Z_OK)
        packedLength = 0;
    packed.truncate(static_cast<qsizetype>(packedLength));

    QByteArray pdf("%PDF-1.5\n%\xe2\xe3\xcf\xd3\n");
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    pdf += "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n";
    pdf += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj\n";
    pdf += "4 0 obj\n<< /Type /ObjStm /N 1 /First " + first + " /Filter /FlateDecode /Length "
        + QByteArray::number(packed.size()) + " >>\nstream\n" + packed + "\nendstream\nendobj\n";
    pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\n%%EOF\n";
    return pdf;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::setUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray pdf = wrap(data, size);
    const auto *bytes = reinterpret_cast<const uint8_t *>(pdf.constData());
    const QString path = fuzzsupport::writeInput(bytes, static_cast<size_t>(pdf.size()));
    fuzzsupport::resetState();
    {
        PdfRepair repair;
        if (repair.ScanSource(path) == PdfRepair::ScanEnd::Completed && !repair.objectStreams.isEmpty()) {
            repair.ReadCatalog();
            PdfRepairTestAccess::writeRebuilt(repair, path);
        }
    }
    fuzzsupport::checkAndClear(bytes, static_cast<size_t>(pdf.size()));
    return 0;
}
