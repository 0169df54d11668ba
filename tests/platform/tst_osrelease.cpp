// Reading the operating system's name and version from an os-release file.

#include "platform.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Each row's file is read by two readers: readOsVersion must yield PRETTY_NAME and VERSION_ID, and
// readOsVersionFallback must yield NAME and VERSION. An empty expected string means that reader
// finds no usable value for the key.
class TestOsRelease : public QObject
{
    Q_OBJECT

private slots:
    void values_data();
    void values();
    void unreadable_data();
    void unreadable();
    void systemFile();

private:
    QString write(const QByteArray &contents);
    // The folder lives as long as the test object, so every row writes the same os-release path
    // and truncates what the row before left there.
    QTemporaryDir tmp;
};

// Returns the path of a file holding exactly the given bytes. A failed open or a short write
// aborts the whole run with qFatal, because otherwise the row's checks would read other contents.
QString TestOsRelease::write(const QByteArray &contents)
{
    const QString path = tmp.filePath(QStringLiteral("os-release"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(contents) != contents.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestOsRelease::values_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("prettyName");
    QTest::addColumn<QString>("versionId");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");

    QTest::newRow("Debian 12 as shipped")
        << QByteArray("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                      "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nVERSION_CODENAME=bookworm\nID=debian\n")
        << "Debian GNU/Linux 12 (bookworm)" << "12" << "Debian GNU/Linux" << "12 (bookworm)";
    QTest::newRow("unquoted and single-quoted values")
        << QByteArray("PRETTY_NAME='Alpine Linux v3.19'\nVERSION_ID=3.19.1\nNAME=Alpine\nVERSION='3.19 edge'\n")
        << "Alpine Linux v3.19" << "3.19.1" << "Alpine" << "3.19 edge";
    QTest::newRow("backslash escapes inside double quotes")
        << QByteArray("PRETTY_NAME=\"My \\\"Own\\\" OS \\\\ \\$HOME\"\nNAME=\"x\"\n")
        << "My \"Own\" OS \\ $HOME" << "" << "x" << "";
    // A line starting with # is ignored even though it holds the key. The CR before each LF is
    // dropped, and the spaces before a key are skipped.
    QTest::newRow("comments, blank lines, CRLF and indentation")
        << QByteArray("# PRETTY_NAME=\"commented out\"\r\n\r\n  PRETTY_NAME=\"Fedora Linux 39\"\r\nVERSION_ID=39\r\n")
        << "Fedora Linux 39" << "39" << "" << "";
    // A key counts only when the whole of it stands before '=', so PRETTY_NAME_EXTRA, NAMESPACE
    // and VERSION_IDS set nothing, while NAME=yes does.
    QTest::newRow("a key that only starts like another")
        << QByteArray("PRETTY_NAME_EXTRA=\"no\"\nNAMESPACE=no\nVERSION_IDS=no\nNAME=yes\n")
        << "" << "" << "yes" << "";
    QTest::newRow("last assignment wins")
        << QByteArray("PRETTY_NAME=\"first\"\nPRETTY_NAME=\"second\"\n") << "second" << "" << "" << "";
    // An opening quote that has no partner still yields the rest of its line: Broken distro and 7.
    QTest::newRow("unterminated quote keeps what was read")
        << QByteArray("PRETTY_NAME=\"Broken distro\nVERSION_ID='7\n") << "Broken distro" << "7" << "" << "";
    QTest::newRow("UTF-8 text") << QByteArray("PRETTY_NAME=\"Ubuntu \xc3\xa9t\xc3\xa9\"\n")
                                << QString::fromUtf8("Ubuntu \xc3\xa9t\xc3\xa9") << "" << "" << "";
    QTest::newRow("empty value") << QByteArray("PRETTY_NAME=\nVERSION_ID=\"\"\n") << "" << "" << "" << "";
    // The line "PRETTY_NAME" has no '=' and "=oops" has an empty key, so neither sets a value, yet
    // reading goes on to NAME=ok.
    QTest::newRow("line without =") << QByteArray("PRETTY_NAME\n=oops\nNAME=ok\n") << "" << "" << "ok" << "";
}

void TestOsRelease::values()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, prettyName);
    QFETCH(QString, versionId);
    QFETCH(QString, name);
    QFETCH(QString, version);

    QVERIFY(tmp.isValid());
    const QString path = write(contents);
    // Both readers get the same file, so every row also checks that they treat comments, quotes
    // and escapes alike.
    const platform::OsVersion first = platform::readOsVersion(path);
    const platform::OsVersion fallback = platform::readOsVersionFallback(path);
    QCOMPARE(first.name, prettyName);
    QCOMPARE(first.version, versionId);
    QCOMPARE(fallback.name, name);
    QCOMPARE(fallback.version, version);
}

void TestOsRelease::unreadable_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("missing file") << "missing";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("key past the 64 KiB read") << "huge";
}

void TestOsRelease::unreadable()
{
    QFETCH(QString, what);
    QVERIFY(tmp.isValid());
    QString path;
    if (what == QLatin1String("missing")) {
        path = tmp.filePath(QStringLiteral("no-such-file"));
    } else if (what == QLatin1String("folder")) {
        // The path exists but names a folder, so there is no text to read.
        path = tmp.path();
    } else {
        // 70 * 1024 = 71680 bytes of '#' push both keys past the first 65536 bytes. The file
        // opens, yet neither reader may find the keys.
        QByteArray contents(70 * 1024, '#');
        contents += "\nPRETTY_NAME=\"beyond the cap\"\nNAME=\"beyond\"\n";
        path = write(contents);
    }
    const platform::OsVersion first = platform::readOsVersion(path);
    const platform::OsVersion fallback = platform::readOsVersionFallback(path);
    QVERIFY(first.name.isEmpty() && first.version.isEmpty());
    QVERIFY(fallback.name.isEmpty() && fallback.version.isEmpty());
}

void TestOsRelease::systemFile()
{
    // Reads the machine's own file. Only NAME is required there, since the other keys vary between
    // systems.
    const QString path = platform::osReleasePath();
    if (!QFile::exists(path))
        QSKIP("this machine has no os-release file");
    QVERIFY2(!platform::readOsVersionFallback(path).name.isEmpty(), qPrintable(path + " gives no NAME"));
}

QTEST_MAIN(TestOsRelease)
#include "tst_osrelease.moc"
