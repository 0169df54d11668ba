#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the updater's tests. Each path
// answers with a scripted response: status and reason, a body sent whole or
// in part, with or without Content-Length, after a delay or a byte at a
// time, or a connection dropped before any answer. With a certificate it
// speaks https.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>

class QTcpServer;
class QTcpSocket;

struct HttpRoute {
    int status = 200;
    QByteArray reason = "OK";
    QByteArray body;
    // Send Content-Length (the body's size, or `declaredLength` when >= 0).
    bool sendLength = true;
    qint64 declaredLength = -1;
    // Wait this long after the header before sending the body.
    int bodyDelayMs = 0;
    // Send only the first `sendBytes` bytes of the body and keep the
    // connection open (until dropConnections); -1 sends it all and closes.
    qint64 sendBytes = -1;
    // Close the connection as soon as the request is read, answering nothing.
    bool dropWithoutAnswer = false;
    // Send the body one byte every this many milliseconds.
    int trickleMs = 0;
};

class HttpTestServer : public QObject
{
    Q_OBJECT

public:
    // Plain http.
    HttpTestServer();
    // https with the given certificate and key.
    HttpTestServer(const QSslCertificate &certificate, const QSslKey &key);
    ~HttpTestServer() override;

    bool isListening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>" (or https).
    QString origin() const;

    void setRoute(const QByteArray &path, const HttpRoute &route);
    // Paths requested so far, as sent (percent-encoded).
    QList<QByteArray> requests() const { return m_requests; }
    // Closes every connection still open (ends stalled bodies early).
    void dropConnections();

private:
    void accept();
    void readRequest(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const HttpRoute &route);
    void trickle(QTcpSocket *socket, const QByteArray &body, int intervalMs);

    QTcpServer *m_server = nullptr;
    bool m_tls = false;
    QHash<QByteArray, HttpRoute> m_routes;
    QList<QByteArray> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QPointer<QTcpSocket>> m_sockets;
};
