#pragma once

// What a slow, broken or hostile update server may cost the program. The
// update server is reached over the network and is treated as hostile: every
// request ends within bounded time, and nothing it sends may grow without
// bound in memory or on disk.

#include <QtGlobal>

namespace updater {

// The version check ends as a failed one when its answer is not complete
// within this time (default 30 s). This also bounds a response header that
// never ends: Qt reads such a header without limit.
int checkDeadlineMs();

// The download ends as a failure when fewer than kMinProgressBytes arrive
// within this time (default 60 s), from the request on: a server that sends
// nothing, or a byte now and then, cannot hold the download open. The same
// holds for the signature, which must be complete within one such time.
int stallTimeoutMs();
constexpr qint64 kMinProgressBytes = 4096;

// The largest installer accepted (default 1 GiB): the whole of it is read
// into memory to be checked. Passing it ends the download while the bytes
// arrive.
qint64 installerCapBytes();

// Bytes the network layer may hold for a reply before the dialog has taken
// them, so that a fast sender cannot fill memory while the disk keeps up.
constexpr qint64 kReadBufferBytes = qint64(1) << 20;

// For tests: shorter limits; a value of 0 or less restores that default.
void setLimitsForTesting(int checkDeadlineMs, int stallTimeoutMs, qint64 installerCapBytes);

} // namespace updater
