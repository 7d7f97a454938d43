#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <mutex>
#include <thread>

// A tunnel's control socket served by the test instead of a tunnel: it records each request
// (up to its empty line) and answers with the chunks it was given, one write each, then
// closes the connection; or, while silent, keeps the connection open and never answers.
// Connections are served one after the other on a thread of its own.
class FakeControlPipe
{
public:
    explicit FakeControlPipe(const QString &socketPath);
    ~FakeControlPipe();
    FakeControlPipe(const FakeControlPipe &) = delete;
    FakeControlPipe &operator=(const FakeControlPipe &) = delete;

    bool isListening() const { return m_listenFd >= 0; }
    void answer(const QList<QByteArray> &chunks);
    void beSilent();
    QList<QByteArray> requests() const;

private:
    void run();
    void serve(int client);
    // Until the fd is readable (true) or the pipe is being destroyed (false).
    bool waitReadable(int fd) const;

    QString m_socketPath;
    int m_listenFd = -1;
    int m_wake[2] = {-1, -1};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_chunks;
    bool m_silent = false;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};
