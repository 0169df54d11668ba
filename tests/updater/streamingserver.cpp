/*
 * Serves an endless HTTP answer from a thread of its own, using plain POSIX sockets. The
 * constructor binds a listener on a loopback port the system picks and starts serve. serve accepts
 * one connection at a time and passes it to answer. answer reads until the header's blank line,
 * counts the request, then sends the head and 64 KiB chunks for as long as the peer takes them.
 * Every wait is a 100 ms poll, so the atomic m_stop set by the destructor is seen within about
 * that time and the thread can be joined.
 */
#include "streamingserver.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits up to 100 ms for `events` on `fd`; false when it did not come.
bool ready(int fd, short events)
{
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 100) > 0;
}

} // namespace

StreamingServer::StreamingServer(Kind kind)
    : m_kind(kind)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Any failure leaves m_listener at -1 and starts no thread. getsockname reads back the port
    // picked for port 0.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    m_listener = fd;
    m_port = ntohs(address.sin_port);
    // The thread starts last, after m_listener and m_port hold their final values.
    m_thread = std::thread([this] { serve(); });
}

StreamingServer::~StreamingServer()
{
    // m_stop is set before the join; serve and answer test it after every poll.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

QString StreamingServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void StreamingServer::serve()
{
    while (!m_stop) {
        if (!ready(m_listener, POLLIN))
            continue;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        answer(connection);
        ::close(connection);
    }
}

void StreamingServer::answer(int connection)
{
    QByteArray request;
    while (!m_stop && !request.contains("\r\n\r\n")) {
        if (!ready(connection, POLLIN))
            continue;
        char buffer[4096];
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        // 0 means the client closed and below 0 an error. Either ends this connection without
        // counting a request.
        if (got <= 0)
            return;
        request.append(buffer, got);
    }
    ++m_requests;

    QByteArray head = "HTTP/1.1 200 OK\r\n";
    // For EndlessHeader the header line is opened and never ended, so the 'a' chunks extend it
    // forever. Otherwise the head is complete, and the 'x' chunks form a body with no length.
    if (m_kind == EndlessHeader)
        head += "X-Padding: ";
    else
        head += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    const QByteArray chunk(64 * 1024, m_kind == EndlessHeader ? 'a' : 'x');
    QByteArray pending = head;
    // Until the client goes away (or the test ends).
    while (!m_stop) {
        if (!ready(connection, POLLOUT))
            continue;
        // With MSG_NOSIGNAL a closed peer gives an error return instead of SIGPIPE, which would
        // end the test process.
        const ssize_t sent = ::send(connection, pending.constData(), size_t(pending.size()), MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        // After a partial send the unsent remainder is kept. Once it is empty, a fresh chunk is
        // queued.
        pending.remove(0, sent);
        if (pending.isEmpty())
            pending = chunk;
    }
}
