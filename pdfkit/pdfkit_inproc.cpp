// pdfkit_inproc.h over the Qt-free core: file names become bytes in the
// system's encoding; a name that cannot be one (a NUL inside) names nothing.

#include "pdfkit_inproc.h"

#include "pdfkit.h"
#include "pdfkit_core.h"
#include "pdfkit_testing.h"

#include <QFile>

static_assert(PdfKitJpeg == pdfkit_core::kJpeg, "one picture format, one number");

namespace {

QByteArray fileName(const QString &file)
{
    return file.contains(QChar(0)) ? QByteArray() : QFile::encodeName(file);
}

const pdfkit_testing::Operations kHere = {
    pdfkit_inproc::newInstance, pdfkit_inproc::freeInstance, pdfkit_inproc::openFile,
    pdfkit_inproc::countPages,  pdfkit_inproc::writeFile,    pdfkit_inproc::renderPageFile,
};

} // namespace

namespace pdfkit_inproc {

void startup()
{
    // The build tree's qpdf module: this library runs only there.
    pdfkit_core::setQpdfModule(PELLUMBRA_QPDF_MODULE_BUILD_PATH);
    pdfkit_core::startup();
}

int newInstance()
{
    startup();
    return pdfkit_core::newInstance();
}

int freeInstance(int instance)
{
    return pdfkit_core::freeInstance(instance);
}

int openFile(int instance, const QString &file, const QString &password)
{
    // Only documents that open with the empty password open, so the password
    // is never used.
    (void)password;
    return pdfkit_core::openFile(instance, fileName(file).constData());
}

int countPages(int instance)
{
    return pdfkit_core::countPages(instance);
}

int writeFile(int instance, const QString &file)
{
    return pdfkit_core::writeFile(instance, fileName(file).constData());
}

int renderPageFile(int instance, double dpi, int page, int format, const QString &file)
{
    return pdfkit_core::renderPageFile(instance, dpi, page, format, fileName(file).constData());
}

void runPublicKitHere(bool on)
{
    startup();
    pdfkit_testing::setOperations(on ? &kHere : nullptr);
}

QString mupdfVersion()
{
    return QString::fromLatin1(pdfkit_core::mupdfVersion());
}

QString mupdfFieldsCheckedFor()
{
    return QString::fromLatin1(pdfkit_core::mupdfFieldsCheckedFor());
}

} // namespace pdfkit_inproc
