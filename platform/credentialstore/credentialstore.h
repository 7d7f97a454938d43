#pragma once

// The operating system's credential store (the Credential Manager on Windows, the
// desktop Secret Service here): generic entries, each named by a service and an entry
// name, holding binary data. Every call blocks the calling thread for at most the
// time it is given; a store that does not answer in time counts as failed.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

namespace qelv::platform {

class CredentialStore
{
public:
    enum class Status {
        Ok,
        NotFound, // the store answered that the entry does not exist
        TimedOut, // no answer within the time limit; the call may still complete later
        Failed,   // any other error: no store, access refused, locked, broken entry
    };

    struct Result
    {
        Status status = Status::Failed;
        QByteArray data;   // the entry's bytes, for a successful read
        QString errorText; // the store's own description of a failure
        bool ok() const { return status == Status::Ok; }
    };

    explicit CredentialStore(const QString &service);

    QString service() const { return m_service; }

    Result read(const QString &entry, std::chrono::milliseconds timeout) const;
    Result write(const QString &entry, const QByteArray &data, std::chrono::milliseconds timeout) const;
    Result remove(const QString &entry, std::chrono::milliseconds timeout) const;

    // Starts a read and returns at once. The answer is handed over in the credential
    // store's own thread whenever the store gives it, however long that takes, so a caller
    // that keeps asking in the background holds no thread and loses no late answer. It
    // waits behind a call that has not answered yet instead of failing at once.
    using Answer = std::function<void(const Result &)>;
    void readLater(const QString &entry, Answer answer) const;

    // Test hook: appends a suffix to every service name of this process, so that test
    // processes sharing one desktop keyring cannot see or damage each other's entries.
    static void setServiceSuffixForTesting(const QString &suffix);
    // Test hook: while set, every call of this process fails at once with this status,
    // as a hung or refusing store would (Ok switches the injection off).
    static void injectFailureForTesting(Status status);

    // The service name as it is stored in the keyring (with the test suffix, if any).
    static QString storedServiceName(const QString &service);

private:
    QString m_service;
};

} // namespace qelv::platform
