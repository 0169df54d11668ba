#include "enginetestsupport.h"
#include "pdfkit.h"
#include "pdfkit_testing.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace enginetest;

namespace {

QByteArray obj(int number, const QByteArray &body)
{
    return QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
}

// The last cross-reference section unreadable, its trailer kept: a table's
// entries blanked, or a stream's data overwritten.
QByteArray withoutXrefData(QByteArray pdf)
{
    const qsizetype table = pdf.lastIndexOf("\nxref\n");
    const qsizetype stream = pdf.lastIndexOf("/XRef");
    const qsizetype from = table >= 0 ? table + 1 : pdf.indexOf("stream", stream) + 7;
    const qsizetype to = table >= 0 ? pdf.indexOf("trailer", table) : pdf.indexOf("endstream", from);
    for (qsizetype i = from; i < to; ++i)
        pdf[i] = ' ';
    return pdf;
}

// A document whose objects live in one object stream, with a
// cross-reference stream; `destroyXref` overwrites the latter.
QByteArray objectStreamDocument(int pages, bool destroyXref)
{
    QList<QPair<int, QByteArray>> members;
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(10 + 2 * i) + " 0 R ";
    members << qMakePair(1, QByteArray("<</Type/Catalog/Pages 2 0 R>>"));
    members << qMakePair(2, "<</Type/Pages/Kids[" + kids.trimmed() + "]/Count " + QByteArray::number(pages) + ">>");
    members << qMakePair(3, QByteArray("<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"));
    for (int i = 0; i < pages; ++i)
        members << qMakePair(10 + 2 * i, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Resources<</Font<</F1 3 0 R>>>>/Contents "
                                              + QByteArray::number(11 + 2 * i) + " 0 R>>");
    QByteArray header, data;
    for (const auto &m : members) {
        header += QByteArray::number(m.first) + " " + QByteArray::number(data.size()) + " ";
        data += m.second + "\n";
    }
    const QByteArray packed = qCompress(header + data).mid(4);
    QByteArray pdf("%PDF-1.5\n%\xe2\xe3\xcf\xd3\n");
    for (int i = 0; i < pages; ++i)
        pdf += obj(11 + 2 * i, contentStream("Page " + QByteArray::number(i + 1)));
    pdf += obj(5, "<</Type/ObjStm/N " + QByteArray::number(members.size()) + "/First " + QByteArray::number(header.size())
                      + "/Filter/FlateDecode/Length " + QByteArray::number(packed.size()) + ">>stream\n" + packed + "\nendstream");
    const qint64 xrefAt = pdf.size();
    QByteArray xref = obj(6, "<</Type/XRef/Size 40/Root 1 0 R/Length 0>>stream\n\nendstream");
    if (destroyXref)
        xref.fill('#', xref.size() - 1);
    pdf += xref + "startxref\n" + QByteArray::number(xrefAt) + "\n%%EOF\n";
    return pdf;
}

int renderedPages(const QString &path)
{
    pdfkit_startup();
    const int kit = pdfkit_new_instance();
    int rendered = 0;
    if (pdfkit_open_file(kit, path, QString()) == 1) {
        QTemporaryDir out;
        for (int page = 1; page <= pdfkit_count_pages(kit); ++page)
            rendered += pdfkit_render_page_file(kit, 20, page, PdfKitJpeg, out.filePath("p.jpeg")) == 1;
    }
    pdfkit_free_instance(kit);
    return rendered;
}

} // namespace

class TestRepairFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void kitLoadsFile();
    void longSourceNames_data();
    void longSourceNames();
    void ownPath_data();
    void ownPath();
    void objectStreamsWithXrefStreamDestroyed();
    void junk_data();
    void junk();
    void unreadableSourceFails_data();
    void unreadableSourceFails();
    void encrypted();
    void encryptedByQpdf_data();
    void encryptedByQpdf();
    void encryptedControls_data();
    void encryptedControls();
    void twoCallsEachWithOwnInstance();
    void descriptorsClosedOnEveryWay_data();
    void descriptorsClosedOnEveryWay();
    void objectPastTheReadBound_data();
    void objectPastTheReadBound();
    void fullDiskEndsAsFailed_data();
    void fullDiskEndsAsFailed();
    void unsafeWorkFolderEndsAsFailed();
    void stopDuringKitWriteIsAStop();
    void noWorkerNoVerdict_data();
    void noWorkerNoVerdict();
    void kitReadsButWritesNoSoundCopy_data();
    void kitReadsButWritesNoSoundCopy();
    void damagedPublicCorpus();
    void everyDamagedFileThroughScanAndWriter();

private:
    void unreadableAsAnotherUser(const QString &source);

    QTemporaryDir dir;
    int counter = 0;
    QString fixture(const QByteArray &bytes, const QString &name = QString())
    {
        return writeFile(dir.filePath(name.isEmpty() ? QStringLiteral("r%1.pdf").arg(++counter) : name), bytes);
    }
};

void TestRepairFile::initTestCase()
{
    QVERIFY(useTempFolder(dir));
}

void TestRepairFile::init()
{
    resetSharedState();
    clearWorkFolder();
}

void TestRepairFile::kitLoadsFile()
{
    PdfRepair repair;
    repair.RepairFile(fixture(plainDocument(3), "report.pdf"));
    QCOMPARE(pageCounts, QList<int>{3});
    QCOMPARE(repairedNames.size(), 1);
    QVERIFY(!junkFile && !encryptedFile && !failedFile && !kitReady);
    const QString copy = workFilePath(repairedNames.first());
    QVERIFY(QRegularExpression("^Repaired_report_\\w{3} \\w{3} \\d{1,2} \\d{4} \\d{2}-\\d{2}-\\d{2}\\.pdf$").match(repairedNames.first()).hasMatch());
    QCOMPARE(QFileInfo(copy).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    QCOMPARE(renderedPages(copy), 3);
    // Never scanned: the scan's scratch file was not made.
    QVERIFY(!QFile::exists(workFilePath("pages")));
}

// A file name of exactly `bytes` bytes: `unit` as often as it fits before
// ".pdf", the rest filled with "x".
QString nameOfBytes(const QString &unit, int bytes)
{
    QString name;
    const qsizetype unitBytes = unit.toUtf8().size();
    while (name.toUtf8().size() + unitBytes <= bytes - 4)
        name += unit;
    while (name.toUtf8().size() < bytes - 4)
        name += QLatin1Char('x');
    return name + QStringLiteral(".pdf");
}

void TestRepairFile::longSourceNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ownPath");
    // The copy's name adds 34 bytes (and " (n)" more): from 218 bytes on the
    // source name has to give way.
    const QList<QPair<const char *, QString>> scripts{{"ASCII", QStringLiteral("a")},
                                                      {"CJK", QString(QChar(0x6587))},
                                                      {"Cyrillic", QString(QChar(0x0434))}};
    for (const auto &script : scripts) {
        for (const int bytes : {100, 217, 218, 254})
            QTest::addRow("%s, %d bytes", script.first, bytes) << nameOfBytes(script.second, bytes) << false;
    }
    // Four bytes a character, two UTF-16 units: never split in half.
    QTest::newRow("CJK beyond the basic plane, 254 bytes") << nameOfBytes(QString::fromUcs4(U"\U00020000"), 254) << false;
    QTest::newRow("own path, CJK, 254 bytes") << nameOfBytes(QString(QChar(0x6587)), 254) << true;
}

void TestRepairFile::longSourceNames()
{
    QFETCH(QString, name);
    QFETCH(bool, ownPath);
    const QString path = fixture(ownPath ? headersAfterEof(withoutXref(destroyObject(plainDocument(2), 1))) : plainDocument(2), name);
    QVERIFY2(!path.isEmpty(), "the file system takes no name of this length");

    PdfRepair repair;
    repair.RepairFile(path);
    QVERIFY(!junkFile && !failedFile && !encryptedFile);
    QCOMPARE(pageCounts, QList<int>{2});
    QCOMPARE(repairedNames.size(), 1);
    const QString copy = repairedNames.first();
    QCOMPARE(renderedPages(workFilePath(copy)), 2);

    const auto checkForm = [](const QString &copyName, const QString &end) {
        const QByteArray bytes = QFile::encodeName(copyName);
        QVERIFY2(bytes.size() <= 255, bytes.constData());
        QVERIFY2(copyName.isValidUtf16(), qPrintable(copyName));
        const QRegularExpression form(QStringLiteral("^Repaired_.*_\\w{3} \\w{3} \\d{1,2} \\d{4} \\d{2}-\\d{2}-\\d{2}")
                                      + QRegularExpression::escape(end) + QLatin1Char('$'));
        QVERIFY2(form.match(copyName).hasMatch(), qPrintable(copyName));
    };
    checkForm(copy, QStringLiteral(".pdf"));
    // The base is the source's, whole when the name fits, else its start
    // with no more cut off than the limit asks.
    const QString base = name.chopped(4);
    const QString kept = copy.mid(9, copy.lastIndexOf(QLatin1Char('_')) - 9);
    QVERIFY2(base.startsWith(kept), qPrintable(kept));
    if (kept != base)
        QVERIFY2(QFile::encodeName(copy).size() > 255 - 4, qPrintable(copy));
    else
        QVERIFY(QFile::encodeName(name).size() + 34 <= 255);
    // A number for a second copy of the same name fits as well.
    checkForm(NumberedCopyName(copy, 12345), QStringLiteral(" (12345).pdf"));
}

void TestRepairFile::ownPath_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("pages");
    const QByteArray doc = plainDocument(3);
    // The kit finds a lost catalog or page tree by itself; every row hides
    // the object headers from it as well.
    QTest::newRow("cross-reference table and catalog destroyed")
        << headersAfterEof(withoutXref(destroyObject(doc, 1))) << 3;
    QTest::newRow("the only page tree node destroyed") << headersAfterEof(withoutXref(destroyObject(doc, 2))) << 3;
    QTest::newRow("catalog and page tree node destroyed")
        << headersAfterEof(destroyObject(destroyObject(doc, 1), 2)) << 3;
}

void TestRepairFile::ownPath()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, pages);
    const QString path = fixture(bytes);
    pdfkit_startup();
    const int probe = pdfkit_new_instance();
    const bool kitLoads = pdfkit_open_file(probe, path, QString()) == 1;
    pdfkit_free_instance(probe);
    QVERIFY2(!kitLoads, "the damage must be beyond the kit");

    PdfRepair repair;
    repair.RepairFile(path);
    QCOMPARE(pageCounts, QList<int>{pages});
    QCOMPARE(repairedNames.size(), 1);
    QVERIFY(!junkFile && !failedFile);
    QCOMPARE(renderedPages(workFilePath(repairedNames.first())), pages);
    QVERIFY(!QFile::exists(workFilePath("preview.pdf")));
}

void TestRepairFile::objectStreamsWithXrefStreamDestroyed()
{
    const QString path = fixture(objectStreamDocument(4, true));
    // Drive the scan and the writer directly, whether or not the kit would
    // load the file by itself.
    PdfRepair repair;
    QCOMPARE(repair.ScanSource(path), PdfRepair::ScanEnd::Completed);
    QCOMPARE(repair.objectStreams.size(), 1);
    repair.ReadCatalog();
    pdfkit_startup();
    kitInstance = pdfkit_new_instance();
    kitReady = true;
    QCOMPARE(repair.WriteRepaired(path), PdfRepair::WriteEnd::Repaired);
    QCOMPARE(pageCounts, QList<int>{4});
    QCOMPARE(renderedPages(workFilePath(repairedNames.first())), 4);
}

void TestRepairFile::junk_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("text file") << "text";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("object cut off") << "truncated";
}

void TestRepairFile::junk()
{
    QFETCH(QString, kind);
    QString path = dir.filePath("junk-" + kind + ".pdf");
    if (kind == "text")
        writeFile(path, QByteArray("Dear customer,\nthis is not a PDF at all.\n").repeated(50));
    else if (kind == "empty")
        writeFile(path, QByteArray());
    else if (kind == "truncated")
        writeFile(path, plainDocument(2).left(300));
    const auto before = openDescriptors();
    PdfRepair repair;
    repair.RepairFile(path);
    QVERIFY(junkFile);
    QCOMPARE(pageCounts, QList<int>{0});
    QVERIFY(repairedNames.isEmpty());
    QVERIFY(!kitReady);
    QCOMPARE(openDescriptors(), before);
    QVERIFY(repair.pageList.isEmpty() && repair.objects.isEmpty() && repair.scratchPages.isEmpty());
}

void TestRepairFile::unreadableSourceFails_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("gone before its turn") << "gone";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("no read permission") << "unreadable";
    QTest::newRow("cut short while it is read") << "cut";
}

// A source that cannot be opened or read through was never judged: it ends
// "Failed", and "Junk File" stays the word for a file read whole that is no
// PDF (which the user may throw away).
void TestRepairFile::unreadableSourceFails()
{
    QFETCH(QString, kind);
    const QString path = dir.filePath(QStringLiteral("unreadable-%1.pdf").arg(kind));
    // Not a PDF in any case: were its bytes read whole, it would be junk.
    const QByteArray text = QByteArray("Dear customer,\nthis is not a PDF at all.\n").repeated(200 * 1000);
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("unreadable")) {
        QVERIFY(!writeFile(path, text.left(4000)).isEmpty());
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        if (::geteuid() == 0) {
            // Rights do not stop the superuser: the repair runs as another
            // user, in a working folder of that user's.
            unreadableAsAnotherUser(path);
            return;
        }
    } else if (kind == QLatin1String("cut")) {
        QVERIFY(!writeFile(path, text).isEmpty());
    }

    // The scan's scratch file is made before the source is opened; once it
    // is there, the source is cut to a few bytes under the scan.
    bool cut = false;
    QTimer cutter;
    if (kind == QLatin1String("cut")) {
        connect(&cutter, &QTimer::timeout, this, [&] {
            if (!cut && QFile::exists(workFilePath(QStringLiteral("pages"))))
                cut = QFile::resize(path, 64);
        });
        cutter.start(1);
    }
    const auto before = openDescriptors();
    {
        PdfRepair repair;
        repair.RepairFile(path);
    }
    if (kind == QLatin1String("cut"))
        QVERIFY2(cut, "the scan ended before the source could be cut");
    QVERIFY(failedFile);
    QVERIFY(!junkFile && !encryptedFile);
    QCOMPARE(pageCounts, QList<int>{0});
    QVERIFY(repairedNames.isEmpty());
    QCOMPARE(openDescriptors(), before);
}

void TestRepairFile::unreadableAsAnotherUser(const QString &source)
{
    // The helper runs as "nobody" with a temporary folder it may write;
    // this test's own folders stay closed to it, but the source's folder
    // must be open for it to find the source at all.
    constexpr uid_t kNobody = 65534;
    QTemporaryDir other(QFileInfo(dir.path()).absolutePath() + QStringLiteral("/pellumbra-other-user-XXXXXX"));
    QVERIFY(other.isValid());
    QVERIFY(::chmod(QFile::encodeName(other.path()).constData(), 0777) == 0);
    const QString shared = other.filePath(QFileInfo(source).fileName());
    QVERIFY(QFile::copy(source, shared));
    QVERIFY(QFile::setPermissions(shared, QFileDevice::WriteOwner));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), other.path());
    child.setProcessEnvironment(environment);
    child.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(125);
    });
    child.start(QStringLiteral(PELLUMBRA_REPAIR_CHILD), {shared});
    QVERIFY2(child.waitForFinished(120000), "the helper did not end");
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() >= 125)
        QSKIP("the helper cannot run as another user here (the build folder is closed to it)");
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 3)
        QSKIP("another user has no working folder here");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // Failed, no copy, page count 0, one count, not junk.
    QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("1 0 0 1 0"));
}

void TestRepairFile::encrypted()
{
    // An encryption dictionary named after "trailer" in a file the kit
    // cannot load: one 0, and the writer never runs.
    QByteArray doc = withoutXref(destroyObject(plainDocument(2), 1));
    doc.replace("/Root 1 0 R", "/Root 1 0 R /Encrypt 40 0 R");
    PdfRepair repair;
    repair.RepairFile(fixture(doc));
    QVERIFY(encryptedFile);
    QVERIFY(!junkFile);
    QCOMPARE(pageCounts, QList<int>{0});
    QVERIFY(repairedNames.isEmpty());
    QVERIFY(QDir(workFolderPath()).entryList({"Repaired_*"}, QDir::Files | QDir::Hidden).isEmpty());
}

void TestRepairFile::encryptedByQpdf_data()
{
    QTest::addColumn<bool>("objectStreams");
    QTest::addColumn<QString>("userPassword");
    QTest::newRow("trailer, empty user password") << false << QString();
    QTest::newRow("trailer, user password") << false << QString("user");
    // PDF 1.5 and later: no "trailer", the entries are in the /XRef stream.
    QTest::newRow("cross-reference stream, empty user password") << true << QString();
    QTest::newRow("cross-reference stream, user password") << true << QString("user");
}

void TestRepairFile::encryptedByQpdf()
{
    // Protected as users' tools protect files (AES-256). Wherever the file
    // names its encryption dictionary, the own path reports it: one 0, and
    // the writer never runs.
    QFETCH(bool, objectStreams);
    QFETCH(QString, userPassword);
    const QString plain = fixture(plainDocument(3));
    const QString path = dir.filePath(QStringLiteral("protected%1.pdf").arg(++counter));
    QStringList arguments;
    if (objectStreams)
        arguments << "--object-streams=generate";
    arguments << "--encrypt" << userPassword << "owner" << "256" << "--" << plain << path;
    QString missing;
    if (!runQpdf(arguments, &missing)) {
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        QFAIL("qpdf could not protect the file");
    }
    const QByteArray bytes = readFile(path);
    QCOMPARE(bytes.contains("/XRef"), objectStreams);
    QCOMPARE(bytes.contains("trailer"), !objectStreams);

    // The own path, as the driver runs it when the kit cannot load the file.
    pdfkit_startup();
    kitInstance = pdfkit_new_instance();
    kitReady = true;
    {
        PdfRepair repair;
        PdfRepairTestAccess::repairOwnPath(repair, path);
    }
    QVERIFY(encryptedFile);
    QVERIFY(!junkFile && !failedFile && !kitReady);
    QCOMPARE(pageCounts, QList<int>{0});
    QVERIFY(repairedNames.isEmpty());
    QVERIFY(QDir(workFolderPath()).entryList({"Repaired_*"}, QDir::Files | QDir::Hidden).isEmpty());

    // The whole repair. A file that needs a password is one the kit cannot
    // load either, and ends the same way. One that opens with the empty
    // password is repaired by the kit, also with its cross-reference section
    // broken, and its copy keeps the protection: the same method,
    // permissions and owner password.
    const QString broken = fixture(withoutXrefData(bytes));
    for (const QString &source : {path, broken}) {
        resetSharedState();
        clearWorkFolder();
        PdfRepair repair;
        repair.RepairFile(source);
        QVERIFY(!junkFile && !failedFile);
        if (!userPassword.isEmpty()) {
            QVERIFY(encryptedFile);
            QCOMPARE(pageCounts, QList<int>{0});
            QVERIFY(repairedNames.isEmpty());
            continue;
        }
        QVERIFY(!encryptedFile);
        QCOMPARE(pageCounts, QList<int>{3});
        QCOMPARE(repairedNames.size(), 1);
        const QString copy = workFilePath(repairedNames.first());
        QCOMPARE(renderedPages(copy), 3);
        const QByteArray report = encryptionReport(copy, QStringLiteral("owner"));
        QVERIFY2(report.contains("Supplied password is owner password"), report.constData());
        QCOMPARE(report, encryptionReport(path, QStringLiteral("owner")));
    }
}

void TestRepairFile::encryptedControls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pages"); // 0: ends "Encrypted"
    QTest::newRow("opens with the empty password") << "V4-aes.pdf" << 30;
    QTest::newRow("needs a user password") << "20-pages.pdf" << 0;
}

void TestRepairFile::encryptedControls()
{
    // Repaired with every page and still protected as it was, or reported;
    // never "repaired" into an unprotected copy.
    QFETCH(QString, name);
    QFETCH(int, pages);
    PELLUMBRA_REQUIRE_CORPUS(QStringLiteral("controls/") + name);
    const QString path = testsupport::corpusPath(QStringLiteral("controls/") + name);
    PdfRepair repair;
    repair.RepairFile(path);
    QVERIFY(!junkFile && !failedFile);
    QCOMPARE(encryptedFile, pages == 0);
    QCOMPARE(pageCounts, QList<int>{pages});
    QCOMPARE(repairedNames.size(), pages ? 1 : 0);
    if (!pages)
        return;
    const QString copy = workFilePath(repairedNames.first());
    QCOMPARE(renderedPages(copy), pages);
    QVERIFY(readFile(copy).contains("/Encrypt"));
    if (QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty())
        QSKIP("qpdf is not installed");
    // Its owner password is empty too.
    const QByteArray report = encryptionReport(copy, QString());
    QVERIFY2(report.contains("Supplied password is owner password"), report.constData());
    QCOMPARE(report, encryptionReport(path, QString()));
}

void TestRepairFile::twoCallsEachWithOwnInstance()
{
    PdfRepair repair;
    repair.RepairFile(fixture(plainDocument(1)));
    const int first = kitInstance;
    QVERIFY(!kitReady);
    QCOMPARE(pdfkit_free_instance(first), 0); // already freed by the driver
    repair.RepairFile(fixture(headersAfterEof(withoutXref(destroyObject(plainDocument(2), 2)))));
    QVERIFY(kitInstance != first);
    QVERIFY(!kitReady);
    QCOMPARE(pageCounts, (QList<int>{1, 2}));
    QCOMPARE(repairedNames.size(), 2);
}

void TestRepairFile::descriptorsClosedOnEveryWay_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray ownPath = withoutXref(destroyObject(plainDocument(2), 1));
    QByteArray encrypted = ownPath;
    encrypted.replace("/Root 1 0 R", "/Root 1 0 R /Encrypt 40 0 R");
    QTest::newRow("kit's copy") << "repair" << plainDocument(2);
    QTest::newRow("own path's copy") << "repair" << ownPath;
    QTest::newRow("junk: object cut off") << "repair" << plainDocument(2).left(300);
    QTest::newRow("encrypted") << "repair" << encrypted;
    QTest::newRow("stop during the scan") << "stop" << ownPath;
    QTest::newRow("records reset after a completed scan") << "reset" << ownPath;
    QTest::newRow("engine object deleted after a completed scan") << "delete" << ownPath;
}

void TestRepairFile::descriptorsClosedOnEveryWay()
{
    // The engine's files are closed on every way a file's repair ends,
    // whether or not the writer ran; nothing stays open on the source.
    QFETCH(QString, way);
    QFETCH(QByteArray, bytes);
    const QString path = fixture(bytes);
    const auto before = openDescriptors();
    {
        PdfRepair repair;
        if (way == "repair") {
            repair.RepairFile(path);
            QCOMPARE(pageCounts.size(), 1);
        } else if (way == "stop") {
            stopRequested = true;
            repair.RepairFile(path);
            QVERIFY(pageCounts.isEmpty());
        } else {
            QCOMPARE(repair.ScanSource(path), PdfRepair::ScanEnd::Completed);
            QCOMPARE(descriptorsOn(path).size(), 1);
            if (way == "reset") {
                repair.Reset();
                QVERIFY(descriptorsOn(path).isEmpty());
            }
        }
        if (way != "delete")
            QCOMPARE(openDescriptors().size(), before.size() + (repair.scratchFile ? 1 : 0));
    }
    QCOMPARE(openDescriptors(), before);
}

void TestRepairFile::objectPastTheReadBound_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Each file has one object the own path holds whole, made larger than the
    // bound this test sets; everything else is small.
    const QByteArray pad = " /Pad (" + QByteArray(8000, 'x') + ")";
    const QByteArray head("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    const QByteArray catalog("<< /Type /Catalog /Pages 2 0 R >>");
    const QByteArray root("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    const QByteArray page("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    const QByteArray contents = obj(4, contentStream("Page 1"));
    const QByteArray tail("trailer\n<< /Root 1 0 R >>\n%%EOF\n");
    QTest::newRow("the catalog") << head + obj(1, "<< /Type /Catalog /Pages 2 0 R" + pad + " >>") + obj(2, root)
            + obj(3, page) + contents + tail;
    QTest::newRow("the first Pages node") << head + obj(1, catalog) + obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1" + pad + " >>")
            + obj(3, page) + contents + tail;
    // "/Kids[" without a blank: the /Kids walk reads its first number as it
    // stands, and so goes on to node 5.
    QTest::newRow("a Pages node read back from the scratch file")
        << head + obj(1, catalog) + obj(2, "<< /Type /Pages /Kids[5 0 R] /Count 1 >>")
            + obj(5, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1" + pad + " >>")
            + obj(3, "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>") + contents + tail;
    QTest::newRow("a Page hung from a new root") << head + obj(1, catalog)
            + obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R" + pad + " >>") + contents + tail;
    const QByteArray member("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const QByteArray packed = qCompress("6 0 " + member).mid(4);
    QTest::newRow("an object stream") << head + obj(1, catalog) + obj(2, root) + obj(3, page) + contents
            + obj(5, "<< /Type /ObjStm /N 1 /First 4" + pad + " /Filter /FlateDecode /Length "
                         + QByteArray::number(packed.size()) + " >>\nstream\n" + packed + "\nendstream")
            + tail;
}

// An object the own path would hold whole beyond its bound ends the file
// "Failed" without holding it. The bound is made small here; each file is
// repaired with the bound as it stands, so only the bound fails it.
void TestRepairFile::objectPastTheReadBound()
{
    QFETCH(QByteArray, bytes);
    const QString path = fixture(bytes);
    pdfkit_startup();
    for (const qint64 bound : {PdfRepair::kMaxObjectRead, qint64(4096)}) {
        resetSharedState();
        clearWorkFolder();
        kitInstance = pdfkit_new_instance();
        kitReady = true;
        PdfRepair repair;
        repair.maxObjectRead = bound;
        PdfRepairTestAccess::repairOwnPath(repair, path);
        QVERIFY(!junkFile && !encryptedFile);
        if (bound == PdfRepair::kMaxObjectRead) {
            QVERIFY(!failedFile);
            QCOMPARE(pageCounts, QList<int>{1});
            QCOMPARE(repairedNames.size(), 1);
        } else {
            QVERIFY(failedFile);
            QCOMPARE(pageCounts, QList<int>{0});
            QVERIFY(repairedNames.isEmpty());
            QVERIFY(QDir(workFolderPath()).entryList({QStringLiteral("Repaired_*")}, QDir::Files | QDir::Hidden).isEmpty());
        }
    }
}

void TestRepairFile::fullDiskEndsAsFailed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("kit path") << plainDocument(400);
    QTest::newRow("own path") << headersAfterEof(withoutXref(destroyObject(plainDocument(400), 2)));
}

void TestRepairFile::fullDiskEndsAsFailed()
{
    QFETCH(QByteArray, bytes);
    const QString path = fixture(bytes);
    // A helper with a small file-size limit stands for a full disk; with
    // SIGXFSZ ignored, a write past the limit fails rather than ending it.
    // It repairs in this test's working folder (TMPDIR is passed on).
    QProcess child;
    child.setChildProcessModifier([] {
        const struct rlimit limit {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
    });
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(PELLUMBRA_REPAIR_CHILD), {path});
    QVERIFY2(child.waitForFinished(120000), "the helper did not end");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("1 0 0 1 0"));
    // No half-written copy is left claimed as repaired.
    QVERIFY(QDir(workFolderPath()).entryList({"Repaired_*"}, QDir::Files | QDir::Hidden).isEmpty());
}

// A Stop while the kit writes the copy of a file it opened ends the file as
// stopped, not as failed: no page count, no flag, no copy. A stand-in worker
// opens anything and, asked to write, says so in a file and never answers;
// the Stop comes from a timer, which runs while the kit waits.
void TestRepairFile::stopDuringKitWriteIsAStop()
{
    const QString writing = dir.filePath(QStringLiteral("writing"));
    const QString worker = writeFile(dir.filePath(QStringLiteral("fake-kit")),
                                     "#!/bin/sh\necho '1 2'\nread command rest\ntouch '" + QFile::encodeName(writing)
                                         + "'\nexec sleep 100000\n");
    QVERIFY(QFile::setPermissions(worker, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    pdfkit_testing::setWorkerProgram(worker);
    QTimer stopper;
    connect(&stopper, &QTimer::timeout, [&] {
        if (QFile::exists(writing))
            stopRequested = true;
    });
    stopper.start(10);

    const QString path = fixture(plainDocument(2));
    PdfRepair repair;
    repair.RepairFile(path);
    pdfkit_testing::setWorkerProgram(pdfkit_testing::buildTreeWorker());
    QVERIFY(stopRequested.load());
    QVERIFY(!failedFile);
    QVERIFY(!junkFile);
    QVERIFY(pageCounts.isEmpty());
    QVERIFY(repairedNames.isEmpty());
    QVERIFY(QDir(workFolderPath()).entryList({QStringLiteral("Repaired_*")}, QDir::Files | QDir::Hidden).isEmpty());
}

void TestRepairFile::noWorkerNoVerdict_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("lostLater"); // the worker answers the first open, then is gone
    QByteArray encrypted = plainDocument(2);
    encrypted.replace("/Root 1 0 R", "/Root 1 0 R /Encrypt 9 0 R");
    const QByteArray ownPath = headersAfterEof(withoutXref(destroyObject(plainDocument(2), 1)));
    QTest::newRow("no worker: not a PDF") << QByteArray("Not a PDF at all.\n").repeated(40) << false;
    QTest::newRow("no worker: an encryption reference") << encrypted << false;
    QTest::newRow("no worker: a file for the own path") << ownPath << false;
    QTest::newRow("no worker: an intact file") << plainDocument(2) << false;
    QTest::newRow("worker lost before the own path's last step") << ownPath << true;
}

// Without a kit worker nobody read the file: it is never called junk or
// encrypted, it failed.
void TestRepairFile::noWorkerNoVerdict()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, lostLater);
    QString worker = dir.filePath(QStringLiteral("no-such-kit"));
    if (lostLater) {
        // Answers that it cannot open the source; at the next start it is
        // another program, which does not know the job.
        const QString started = dir.filePath(QStringLiteral("started"));
        QFile::remove(started);
        worker = writeFile(dir.filePath(QStringLiteral("vanishing-kit")),
                           "#!/bin/sh\n[ -e '" + QFile::encodeName(started) + "' ] && exit 2\ntouch '"
                               + QFile::encodeName(started) + "'\necho '0 0'\n");
        QVERIFY(QFile::setPermissions(worker, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    pdfkit_testing::setWorkerProgram(worker);
    const auto restore = qScopeGuard([] { pdfkit_testing::setWorkerProgram(pdfkit_testing::buildTreeWorker()); });

    PdfRepair repair;
    repair.RepairFile(fixture(bytes));
    QVERIFY(pdfkit_worker_missing());
    QVERIFY(failedFile);
    QVERIFY(!junkFile);
    QVERIFY(!encryptedFile);
    QCOMPARE(pageCounts, QList<int>{0});
    QVERIFY(repairedNames.isEmpty());
    QVERIFY(QDir(workFolderPath()).entryList({QStringLiteral("Repaired_*")}, QDir::Files | QDir::Hidden).isEmpty());
}

void TestRepairFile::kitReadsButWritesNoSoundCopy_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("opens"); // what the kit is asked to open
    QTest::newRow("a PDF the own path rebuilds") << plainDocument(2) << 2;
    QTest::newRow("a file the own path finds nothing in") << QByteArray("%PDF-1.4\nno objects here\n") << 1;
}

// When the kit reads a file but makes no sound copy of it, the own path is
// the next reading; when that gives no sound copy either, the file failed.
// It is never junk: the kit read it as a PDF. A stand-in worker opens
// anything with two pages and refuses every write.
void TestRepairFile::kitReadsButWritesNoSoundCopy()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, opens);
    const QString log = dir.filePath(QStringLiteral("opened"));
    QFile::remove(log);
    const QString worker = writeFile(dir.filePath(QStringLiteral("fake-kit")),
                                     "#!/bin/sh\necho \"$2\" >> '" + QFile::encodeName(log)
                                         + "'\necho '1 2'\nwhile read command rest; do echo 0; done\n");
    QVERIFY(QFile::setPermissions(worker, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    pdfkit_testing::setWorkerProgram(worker);
    const auto restore = qScopeGuard([] { pdfkit_testing::setWorkerProgram(pdfkit_testing::buildTreeWorker()); });

    const QString path = fixture(bytes);
    PdfRepair repair;
    repair.RepairFile(path);
    QFile opened(log);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    const QList<QByteArray> sources = opened.readAll().trimmed().split('\n');
    QCOMPARE(sources.size(), opens);
    QCOMPARE(sources.first(), QFile::encodeName(path));
    QVERIFY(failedFile);
    QVERIFY(!junkFile);
    QVERIFY(!encryptedFile);
    QCOMPARE(pageCounts, QList<int>{0});
    QVERIFY(repairedNames.isEmpty());
    QVERIFY(QDir(workFolderPath()).entryList({QStringLiteral("Repaired_*")}, QDir::Files | QDir::Hidden).isEmpty());
}

void TestRepairFile::unsafeWorkFolderEndsAsFailed()
{
    QTemporaryDir other;
    const QByteArray savedTmp = qgetenv("TMPDIR");
    const auto restore = qScopeGuard([&savedTmp] { qputenv("TMPDIR", savedTmp); });
    qputenv("TMPDIR", QFile::encodeName(other.path()));
    QTemporaryDir elsewhere;
    QVERIFY(QFile::link(elsewhere.path(), other.path() + QStringLiteral("/QLMVTZ-%1").arg(::geteuid())));
    PdfRepair repair;
    repair.RepairFile(fixture(plainDocument(1)));
    QVERIFY(failedFile);
    QCOMPARE(pageCounts, QList<int>{0});
    QVERIFY(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void TestRepairFile::damagedPublicCorpus()
{
    PELLUMBRA_REQUIRE_CORPUS(QStringLiteral("damaged-public"));
    const QString corpus = testsupport::corpusPath(QStringLiteral("damaged-public"));
    int files = 0, repaired = 0;
    QDirIterator it(corpus, {"*.pdf"}, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        resetSharedState();
        PdfRepair repair;
        repair.RepairFile(path);
        ++files;
        QCOMPARE(pageCounts.size(), 1);
        const bool ended = junkFile || encryptedFile || failedFile || repairedNames.size() == 1;
        QVERIFY2(ended, qPrintable(path));
        if (repairedNames.size() == 1) {
            ++repaired;
            QVERIFY2(pageCounts.first() > 0, qPrintable(path));
        }
        clearWorkFolder();
    }
    QVERIFY(files >= 30);
    qInfo("%d of %d damaged files repaired", repaired, files);
}

void TestRepairFile::everyDamagedFileThroughScanAndWriter()
{
    // Also the files the kit loads: the own path must survive them all.
    PELLUMBRA_REQUIRE_CORPUS(QStringLiteral("damaged-public"));
    const QString corpus = testsupport::corpusPath(QStringLiteral("damaged-public"));
    int written = 0;
    QDirIterator it(corpus, {"*.pdf"}, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        resetSharedState();
        PdfRepair repair;
        const auto end = repair.ScanSource(path);
        if (end == PdfRepair::ScanEnd::Completed && repair.encryptNumber == 0
            && (!repair.pageList.isEmpty() || !repair.objectStreams.isEmpty())) {
            repair.ReadCatalog();
            pdfkit_startup();
            kitInstance = pdfkit_new_instance();
            kitReady = true;
            const auto result = repair.WriteRepaired(path);
            QVERIFY2(result != PdfRepair::WriteEnd::Stopped && result != PdfRepair::WriteEnd::Failed, qPrintable(path));
            written += result == PdfRepair::WriteEnd::Repaired;
            pdfkit_free_instance(kitInstance);
            kitReady = false;
        }
        clearWorkFolder();
    }
    qInfo("%d damaged files rebuilt by the own path", written);
    QVERIFY(written > 0);
}

QTEST_GUILESS_MAIN(TestRepairFile)
#include "tst_repairfile.moc"
