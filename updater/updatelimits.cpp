/*
 * Holds the updater's three limits in file-level variables that start at their defaults and change
 * only through setLimitsForTesting.
 */
#include "updatelimits.h"

namespace updater {

namespace {

constexpr int kCheckDeadlineMs = 30000;
constexpr int kStallTimeoutMs = 60000;
constexpr qint64 kInstallerCapBytes = qint64(1) << 30;

int checkDeadline = kCheckDeadlineMs;
int stallTimeout = kStallTimeoutMs;
qint64 installerCap = kInstallerCapBytes;

} // namespace

int checkDeadlineMs()
{
    return checkDeadline;
}

int stallTimeoutMs()
{
    return stallTimeout;
}

qint64 installerCapBytes()
{
    return installerCap;
}

void setLimitsForTesting(int checkDeadlineMs, int stallTimeoutMs, qint64 installerCapBytes)
{
    // For example (0, 500, 0) keeps 30000 ms and 1 GiB and sets the stall time to 500 ms.
    checkDeadline = checkDeadlineMs > 0 ? checkDeadlineMs : kCheckDeadlineMs;
    stallTimeout = stallTimeoutMs > 0 ? stallTimeoutMs : kStallTimeoutMs;
    installerCap = installerCapBytes > 0 ? installerCapBytes : kInstallerCapBytes;
}

} // namespace updater
