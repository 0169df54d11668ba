#pragma once

// What every kind of test may need: the shared corpus of public PDFs (whose
// absence fails a CI run and skips a test elsewhere), a PID namespace of the
// test's own for tests that start processes under the names the program
// ends.

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTest>

namespace testsupport {

// True when the environment says this is a CI run (CI=true or CI=1, as CI
// services and .ci/run set it).
bool inCi();

// The shared corpus beside the project (../shared/corpus), or `sub` inside
// it.
QString corpusPath(const QString &sub = QString());

// Empty when `sub` of the corpus is there; otherwise what is missing.
QString whyNoCorpus(const QString &sub = QString());

// Runs the rest of the test in a PID namespace of its own with its own /proc
// (`unshare --pid --fork --mount-proc`): the test is started again there as
// its first process, and this call returns only in that copy. Processes the
// test starts are then out of reach of the program's closer in any other
// test, and the closer in this one sees no process but the test's. Without
// root, without unshare, or where the system refuses the namespace, it
// returns at once and whyNoOwnPidNamespace() says why. Call it before the
// application object and any thread exist: from the test class's initMain()
// (which QTEST_MAIN calls first) or first thing in main.
void enterOwnPidNamespace();

// Empty when the test runs in a PID namespace of its own.
QString whyNoOwnPidNamespace();

// Runs this test program again once per screen resolution in `dpis`, on the
// offscreen platform with Qt's own scaling off and QT_FONT_DPI at that
// resolution, with `variable` set to 1 and the NAME=value pairs of `extra`
// in its environment; the test's main answers `variable` by printing one
// JSON object instead of running the tests. Returns the objects by
// resolution; when a copy fails, an empty map and *error says which.
QMap<int, QJsonObject> reportsAtDpis(const char *variable, const QList<int> &dpis, const QStringList &extra,
                                     QString *error);

} // namespace testsupport

// The corpus (or a folder of it) is needed from here on: without it a CI run
// fails and any other run skips the test, saying what is missing.
#define PELLUMBRA_REQUIRE_CORPUS(sub)                                                                                 \
    do {                                                                                                               \
        const QString whyNot_ = testsupport::whyNoCorpus(sub);                                                        \
        if (!whyNot_.isEmpty()) {                                                                                     \
            if (testsupport::inCi())                                                                                  \
                QFAIL(qPrintable(whyNot_ + QStringLiteral(" (a CI run needs it)")));                                  \
            QSKIP(qPrintable(whyNot_));                                                                               \
        }                                                                                                              \
    } while (false)

// Skips a test that starts processes under the names the program ends unless
// it runs in a PID namespace of its own.
#define PELLUMBRA_REQUIRE_OWN_PID_NAMESPACE()                                                                         \
    do {                                                                                                               \
        const QString whyNot_ = testsupport::whyNoOwnPidNamespace();                                                  \
        if (!whyNot_.isEmpty())                                                                                       \
            QSKIP(qPrintable(QStringLiteral("starts processes the program's closer looks for, which needs a PID "   \
                                            "namespace of its own: ") + whyNot_));                                   \
    } while (false)
