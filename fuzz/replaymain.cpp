// Runs a fuzz target's entry point once on each file named on the command
// line (a folder stands for the files in it), without libFuzzer: saved crash
// inputs replay as an ordinary test in any build. An input that crashes ends
// the process; one that takes longer than the limit fails the run.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    // Far above what any input needs; libFuzzer's own runs use 10 s.
    qint64 limitMs = 60000;
    if (const char *limit = std::getenv("PELLUMBRA_REPLAY_LIMIT_MS"))
        limitMs = std::atoll(limit);

    QStringList files;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QFile::decodeName(argv[i]);
        if (!QFileInfo::exists(arg)) {
            // A target without saved findings has no folder of them yet.
            std::printf("SKIP  %s: missing\n", qPrintable(arg));
        } else if (QFileInfo(arg).isDir()) {
            QDir dir(arg);
            for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name))
                files << dir.filePath(name);
        } else {
            files << arg;
        }
    }
    LLVMFuzzerInitialize(&argc, &argv);

    int passed = 0;
    int failed = 0;
    for (const QString &file : std::as_const(files)) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) {
            std::printf("FAIL  %s: cannot read\n", qPrintable(file));
            ++failed;
            continue;
        }
        const QByteArray bytes = in.readAll();
        QElapsedTimer clock;
        clock.start();
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<size_t>(bytes.size()));
        const qint64 ms = clock.elapsed();
        const bool ok = ms <= limitMs;
        std::printf("%s  %s (%lld ms)\n", ok ? "PASS" : "FAIL", qPrintable(file), static_cast<long long>(ms));
        ok ? ++passed : ++failed;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
