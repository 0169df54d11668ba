/*
 * Serves scripted HTTP answers on the loopback address from the test's own event loop. A
 * QTcpServer (or a QSslServer for https) passes each new connection to accept. accept keeps the
 * socket and routes its readyRead to readRequest. readRequest buffers bytes until the blank line
 * that ends the header, records the path and looks up its route. answer then writes the status
 * head and the body: whole, in part, late, or one byte per tick through trickle. Sockets are kept
 * as guarded pointers, so dropConnections, which the destructor also runs, can abort whatever is
 * still open.
 */
#include "httptestserver.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

// The server listens on a port the system picks; a failed listen shows in isListening and as port
// 0.
HttpTestServer::HttpTestServer()
    : m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpTestServer::accept);
    m_server->listen(QHostAddress::LocalHost);
}

// m_server stays null here until the QSslServer is assigned below, so nothing may use it before
// that.
HttpTestServer::HttpTestServer(const QSslCertificate &certificate, const QSslKey &key)
    : m_tls(true)
{
    auto *server = new QSslServer(this);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    // VerifyNone means the server asks the client for no certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(config);
    m_server = server;
    // QSslServer offers a connection once its handshake is done.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpTestServer::accept);
    m_server->listen(QHostAddress::LocalHost);
}

HttpTestServer::~HttpTestServer()
{
    // Aborting here ends stalled and trickling bodies before the server object goes away.
    dropConnections();
}

bool HttpTestServer::isListening() const
{
    return m_server->isListening();
}

quint16 HttpTestServer::port() const
{
    return m_server->serverPort();
}

QString HttpTestServer::origin() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(port());
}

void HttpTestServer::setRoute(const QByteArray &path, const HttpRoute &route)
{
    // A later call for the same path replaces the earlier route. Paths match exactly, so a query
    // string is part of the key.
    m_routes.insert(path, route);
}

void HttpTestServer::dropConnections()
{
    // The QPointer is null for a socket that was already deleted after it disconnected, so only
    // live sockets are aborted.
    for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets)) {
        if (socket)
            socket->abort();
    }
    // Only the socket list is cleared; the log of requested paths is kept.
    m_sockets.clear();
}

void HttpTestServer::accept()
{
    // Every pending connection is drained, because one signal can stand for several connections.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_sockets.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        // A socket is deleted once it disconnects. The destroyed hook below then removes its
        // partial request buffer, so m_buffers keeps no stale key.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
        // Bytes may already be waiting before readyRead was connected; reading them now keeps such
        // a request from being missed.
        if (socket->bytesAvailable() > 0)
            readRequest(socket);
    }
}

void HttpTestServer::readRequest(QTcpSocket *socket)
{
    // operator[] creates an empty buffer the first time this socket is seen.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Only the header is awaited. Any bytes after the blank line are dropped by the clear below.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    // "GET /upgrade/pvdq.txt HTTP/1.1" splits into three parts, and value(1) gives
    // "/upgrade/pvdq.txt". A request line with no blank gives an empty path, the default of
    // value().
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    buffer.clear();
    const QByteArray path = requestLine.value(1);
    m_requests.append(path);

    HttpRoute route;
    const auto it = m_routes.constFind(path);
    if (it != m_routes.constEnd()) {
        route = it.value();
    } else {
        // An unknown path gets a 404 with a short body and still goes through answer, so it is
        // closed like any other.
        route.status = 404;
        route.reason = "Not Found";
        route.body = "not here";
    }
    answer(socket, route);
}

void HttpTestServer::answer(QTcpSocket *socket, const HttpRoute &route)
{
    // abort resets the connection before any head is written, so the client sees no answer at all.
    if (route.dropWithoutAnswer) {
        socket->abort();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + ' ' + route.reason + "\r\n";
    head += "Content-Type: application/octet-stream\r\n";
    // Connection: close lets the end of the connection mark the end of the body, which a route
    // without Content-Length relies on.
    head += "Connection: close\r\n";
    if (route.sendLength) {
        // The declared length may differ from the body: declaring 10,000,000 while sending
        // 3,500,000 leaves the client waiting for the rest.
        const qint64 length = route.declaredLength >= 0 ? route.declaredLength : route.body.size();
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    head += "\r\n";
    socket->write(head);
    socket->flush();
    // A trickled body ignores bodyDelayMs and sendBytes.
    if (route.trickleMs > 0) {
        trickle(socket, route.body, route.trickleMs);
        return;
    }

    // The guard lets a delayed send notice that the socket was deleted in the meantime, after a
    // drop or a disconnect.
    QPointer<QTcpSocket> guard(socket);
    // route is captured by value because the reference argument does not outlive a delayed send.
    auto sendBody = [guard, route] {
        if (!guard)
            return;
        if (route.sendBytes >= 0) {
            guard->write(route.body.left(route.sendBytes));
            guard->flush();
            return; // stalls until dropConnections
        }
        guard->write(route.body);
        guard->disconnectFromHost(); // after the buffered bytes are out
    };
    // The timer's context is this server, so a pending send never runs after the server is
    // destroyed.
    if (route.bodyDelayMs > 0)
        QTimer::singleShot(route.bodyDelayMs, this, sendBody);
    else
        sendBody();
}

void HttpTestServer::trickle(QTcpSocket *socket, const QByteArray &body, int intervalMs)
{
    // The timer is a child of the socket, so it is deleted along with the socket and fires no
    // more.
    auto *timer = new QTimer(socket);
    // The lambda cannot change its own captures, so the position it has reached lives in a shared
    // counter.
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, body, sent, timer] {
        if (*sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        // Each tick sends one byte. For a 3-byte body, ticks one to three send bytes 0, 1 and 2,
        // and the fourth tick stops the timer and closes.
        socket->write(body.mid((*sent)++, 1));
        socket->flush();
    });
    timer->start(intervalMs);
}
