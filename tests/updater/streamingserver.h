#pragma once

// An HTTP server on 127.0.0.1 that answers every request with an answer
// that never ends: a body without end, or a header line without end. It
// sends from a thread of its own, as fast as the connection takes the
// bytes, whatever the test's own thread is doing: a server on the far side
// of a fast network.

#include <QString>

#include <atomic>
#include <thread>

class StreamingServer
{
public:
    enum Kind { EndlessBody, EndlessHeader };

    explicit StreamingServer(Kind kind);
    ~StreamingServer();
    StreamingServer(const StreamingServer &) = delete;
    StreamingServer &operator=(const StreamingServer &) = delete;

    bool isListening() const { return m_listener >= 0; }
    // "http://127.0.0.1:<port>"
    QString origin() const;
    // Requests answered so far.
    int requests() const { return m_requests.load(); }

private:
    void serve();
    void answer(int connection);

    Kind m_kind;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};
