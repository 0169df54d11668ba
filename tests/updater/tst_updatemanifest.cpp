// The update manifest: what the signing tool writes reads back the same,
// anything else is refused in every detail, and versions compare as
// releases do (not by the version file's digit-by-digit rule).

#include "updatemanifest.h"

#include <QTest>

namespace {

updater::UpdateManifest sample()
{
    updater::UpdateManifest m;
    m.product = QStringLiteral("Pellumbra");
    m.version = QStringLiteral("3.1.0.0");
    m.installer = QStringLiteral("pellumbra-3.1.0.0.run");
    m.size = 48213;
    m.sha256 = QByteArray::fromHex("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    return m;
}

} // namespace

class tst_UpdateManifest : public QObject
{
    Q_OBJECT

private slots:
    void readsBackWhatIsWritten();
    void refused_data();
    void refused();
    void versionsCompareAsReleases_data();
    void versionsCompareAsReleases();
};

void tst_UpdateManifest::readsBackWhatIsWritten()
{
    const QByteArray text = updater::formatManifest(sample());
    QCOMPARE(text, QByteArray("Pellumbra update manifest 1\n"
                              "product Pellumbra\n"
                              "version 3.1.0.0\n"
                              "installer pellumbra-3.1.0.0.run\n"
                              "size 48213\n"
                              "sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n"));
    const auto read = updater::parseManifest(text);
    QVERIFY(read);
    QCOMPARE(read->product, sample().product);
    QCOMPARE(read->version, sample().version);
    QCOMPARE(read->installer, sample().installer);
    QCOMPARE(read->size, sample().size);
    QCOMPARE(read->sha256, sample().sha256);
}

void tst_UpdateManifest::refused_data()
{
    // Each row takes a good manifest and changes one thing.
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");

    QTest::newRow("another header") << QByteArray("manifest 1\n") << QByteArray("manifest 2\n");
    QTest::newRow("no line end after the last line") << QByteArray("0a08\n") << QByteArray("0a08");
    QTest::newRow("Windows line ends") << QByteArray("\nversion") << QByteArray("\r\nversion");
    QTest::newRow("a line missing") << QByteArray("size 48213\n") << QByteArray();
    QTest::newRow("a line more") << QByteArray("size 48213\n") << QByteArray("size 48213\nsize 48213\n");
    QTest::newRow("lines in another order")
        << QByteArray("product Pellumbra\nversion 3.1.0.0\n") << QByteArray("version 3.1.0.0\nproduct Pellumbra\n");
    QTest::newRow("two blanks after a key") << QByteArray("version 3") << QByteArray("version  3");
    QTest::newRow("another product") << QByteArray("product Pellumbra") << QByteArray("product Other");
    QTest::newRow("a version with a two-digit part") << QByteArray("version 3.1.0.0") << QByteArray("version 3.10.0.0");
    QTest::newRow("a version with a letter") << QByteArray("version 3.1.0.0") << QByteArray("version 3.1.0.a");
    QTest::newRow("an installer name with a folder")
        << QByteArray("installer pellumbra") << QByteArray("installer ../pellumbra");
    QTest::newRow("an installer name that is not UTF-8")
        << QByteArray("installer pellumbra") << QByteArray("installer \xff" "pellumbra");
    QTest::newRow("size 0") << QByteArray("size 48213") << QByteArray("size 0");
    QTest::newRow("a size with a sign") << QByteArray("size 48213") << QByteArray("size +48213");
    QTest::newRow("a size with a leading zero") << QByteArray("size 48213") << QByteArray("size 048213");
    QTest::newRow("a size beyond any file") << QByteArray("size 48213") << QByteArray("size 99999999999999999999");
    QTest::newRow("a digest in capitals") << QByteArray("sha256 9f86d0") << QByteArray("sha256 9F86D0");
    QTest::newRow("a digest one digit short") << QByteArray("0a08\n") << QByteArray("0a0\n");
    QTest::newRow("larger than any manifest")
        << QByteArray("product Pellumbra") << QByteArray("product Pellumbra") + QByteArray(5000, ' ');
}

void tst_UpdateManifest::refused()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QByteArray text = updater::formatManifest(sample());
    QVERIFY(text.contains(from));
    text.replace(from, to);
    QVERIFY(!updater::parseManifest(text));
}

void tst_UpdateManifest::versionsCompareAsReleases_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");

    QTest::newRow("a later update") << "1.6.0.0" << "1.5.0.0" << 1;
    QTest::newRow("the same") << "1.5.0.0" << "1.5.0.0" << 0;
    // The version file's rule calls this newer (its third digit is); it is not.
    QTest::newRow("an earlier release with a later third part") << "1.4.1.0" << "1.5.0.0" << -1;
    QTest::newRow("an earlier major release") << "2.9.9.9" << "3.0.0.0" << -1;
    QTest::newRow("a later major release") << "4.0.0.0" << "3.9.9.9" << 1;
}

void tst_UpdateManifest::versionsCompareAsReleases()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    const int compared = updater::compareVersions(a, b);
    QCOMPARE((compared > 0) - (compared < 0), order);
}

QTEST_GUILESS_MAIN(tst_UpdateManifest)
#include "tst_updatemanifest.moc"
