// The update offer: its text for each kind of update, the update page link,
// Cancel and Escape, and its size and place at a display scale of 1.5.

#include "qshowupdate.h"
#include "updatestate.h"
#include "updatertestsupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

extern float dpiScale;

class TestUpdateOffer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void offerText_data();
    void offerText();
    void cancelRemovesVersionFile();
    void escapeKeepsVersionFile();
    void scaledAtOneAndAHalf();

private:
    QString writeVersionFile();

    UpdaterTestEnvironment env;
};

void TestUpdateOffer::initTestCase()
{
    QVERIFY(env.initProcess());
}

void TestUpdateOffer::init()
{
    QVERIFY(env.initTest());
    resetUpdaterState();
    dpiScale = 1.0f;
}

void TestUpdateOffer::cleanup()
{
    dpiScale = 1.0f;
}

QString TestUpdateOffer::writeVersionFile()
{
    QDir().mkdir(env.updateFolder());
    QFile::setPermissions(env.updateFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    updateInfoPath = env.doubledPath(QStringLiteral("pvdq.txt"));
    QFile versionFile(updateInfoPath);
    if (!versionFile.open(QIODevice::WriteOnly))
        return QString();
    versionFile.write("1.6.0.0 a.exe\n");
    return env.updateFolder() + QStringLiteral("/pvdq.txt");
}

void TestUpdateOffer::offerText_data()
{
    QTest::addColumn<bool>("minor");
    QTest::addColumn<bool>("major");
    QTest::addColumn<QString>("updatePage");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("linkVisible");
    QTest::addColumn<QString>("linkText");

    const QString page = QStringLiteral("https://updates.example/pellumbra");
    const QString link = QStringLiteral("<a href=\"https://updates.example/pellumbra\">Visit Update Page</a>");
    QTest::newRow("minor update: line feed at the end, empty label stays")
        << true << false << page
        << "A new update 1.6.0.0 is available. Click Update to proceed further.\n" << true << "";
    QTest::newRow("major release: link built but hidden")
        << false << true << page << "A new update 2.0.0.0 is available. Click Next to proceed further." << false << link;
    QTest::newRow("major and minor: link built but hidden")
        << true << true << page << "A new update 2.0.0.0 is available. Click Next to proceed further." << false << link;
    QTest::newRow("major release without an update page")
        << false << true << QString() << "A new update 2.0.0.0 is available. Click Next to proceed further." << false
        << "";
}

void TestUpdateOffer::offerText()
{
    QFETCH(bool, minor);
    QFETCH(bool, major);
    QFETCH(QString, updatePage);
    QFETCH(QString, text);
    QFETCH(bool, linkVisible);
    QFETCH(QString, linkText);

    QMap<QString, QString> settings;
    if (!updatePage.isEmpty())
        settings.insert(QStringLiteral("Update"), updatePage);
    UpdaterTestEnvironment::writeSettings(settings);
    minorUpdateFound = minor;
    majorUpdateFound = major;
    updateVersion = QStringLiteral("1.6.0.0");
    majorVersion = QStringLiteral("2.0.0.0");

    QWidget check;
    QShowUpdate offer(&check);
    offer.show();
    QCOMPARE(offer.textEdit->toPlainText(), text);
    QCOMPARE(offer.label_4->isVisible(), linkVisible);
    QCOMPARE(offer.label_4->text(), linkText);
    QCOMPARE(offer.size(), QSize(491, 366));
    QCOMPARE(offer.UpdateButton->text(), QStringLiteral("Next"));
    QCOMPARE(offer.CancelButton->text(), QStringLiteral("Cancel"));
}

void TestUpdateOffer::cancelRemovesVersionFile()
{
    const QString stored = writeVersionFile();
    QVERIFY(QFile::exists(stored));
    minorUpdateFound = true;
    updateVersion = QStringLiteral("1.6.0.0");

    QWidget check;
    QShowUpdate offer(&check);
    QTimer::singleShot(0, &offer, [&offer] { offer.CancelButton->click(); });
    offer.exec();

    QVERIFY(!offer.isVisible());
    QVERIFY(!QFile::exists(stored));
}

void TestUpdateOffer::escapeKeepsVersionFile()
{
    const QString stored = writeVersionFile();
    minorUpdateFound = true;

    QWidget check;
    QShowUpdate offer(&check);
    QTimer::singleShot(0, &offer, [&offer] { QTest::keyClick(&offer, Qt::Key_Escape); });
    QCOMPARE(offer.exec(), int(QDialog::Rejected));
    QVERIFY(QFile::exists(stored));
}

void TestUpdateOffer::scaledAtOneAndAHalf()
{
    dpiScale = 1.5f;
    majorUpdateFound = true;
    majorVersion = QStringLiteral("2.0.0.0");

    QWidget check;
    QShowUpdate offer(&check);
    // 736.5 truncates to 736.
    QCOMPARE(offer.size(), QSize(736, 549));
    QCOMPARE(offer.minimumSize(), QSize(736, 549));
    QCOMPARE(offer.maximumSize(), QSize(736, 549));
    // Centred for the unscaled size, then grown to the right and downwards.
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    QCOMPARE(offer.pos(), QPoint((desktop.width() - 491) / 2, (desktop.height() - 366) / 2 - 50));
    QCOMPARE(offer.UpdateButton->geometry(), QRect(570, 472, 151, 46));
    QCOMPARE(offer.CancelButton->geometry(), QRect(390, 472, 151, 46));
    QCOMPARE(offer.label->geometry(), QRect(270, 30, 481, 61));
    QCOMPARE(offer.textEdit->geometry(), QRect(270, 105, 451, 226));
    QCOMPARE(offer.label_2->geometry(), QRect(15, 45, 226, 196));
    QCOMPARE(offer.label_4->geometry(), QRect(270, 375, 226, 43));
}

QTEST_MAIN(TestUpdateOffer)
#include "tst_updateoffer.moc"
