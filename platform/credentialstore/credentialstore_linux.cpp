#include "credentialstore.h"

#include <qt6keychain/keychain.h>

#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qelv::platform {

namespace {

QMutex suffixLock;
QString serviceSuffix;
std::atomic<CredentialStore::Status> injectedFailure{CredentialStore::Status::Ok};

enum class Operation { Read, Write, Remove };

// A standard mutex and condition: the thread sanitizer sees their wait release the lock,
// which it cannot see of a QWaitCondition.
struct PendingCall
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false; // its caller stopped waiting
    CredentialStore::Result result;
    CredentialStore::Answer answer; // set for a call nobody waits for
};

// Calls whose callers gave up waiting and that have not completed yet. qtkeychain runs
// one job at a time, so while one hangs every later call would only wait behind it:
// those fail at once instead, and the store is used again once the hung call returns.
std::atomic<int> unansweredCalls{0};

// Takes the next work of the one keychain thread; a plain function, so that the posted
// call carries nothing of its own across.
void runNextPosted();

// qtkeychain runs its jobs one at a time through an executor that lives in the thread
// that used it first, and its Secret Service calls complete on that thread's event
// loop. One thread of our own owns all of it: callers on any thread (the GUI thread,
// the VPN worker) then wait with a time limit instead of running nested event loops
// that would dispatch unrelated events while they hold locks.
class KeychainThread
{
public:
    KeychainThread()
        : m_thread(new QThread)
        , m_context(new QObject)
    {
        m_thread->setObjectName(QStringLiteral("CredentialStore"));
        m_context->moveToThread(m_thread);
        m_thread->start();
    }

    ~KeychainThread()
    {
        m_thread->quit();
        // A thread that does not stop is left to the process exit: destroying a running
        // QThread aborts the program.
        if (m_thread->wait(QDeadlineTimer(2000))) {
            delete m_context;
            delete m_thread;
        }
    }

    // The work goes over through a queue of our own, whose lock the thread sanitizer sees;
    // Qt's event only says that there is some.
    void post(std::function<void()> work)
    {
        {
            const std::lock_guard lock(m_queueMutex);
            m_queue.push_back(std::move(work));
        }
        QMetaObject::invokeMethod(m_context, &runNextPosted, Qt::QueuedConnection);
    }

    void runNext()
    {
        std::function<void()> work;
        {
            const std::lock_guard lock(m_queueMutex);
            if (m_queue.empty())
                return;
            work = std::move(m_queue.front());
            m_queue.pop_front();
        }
        work();
    }

private:
    QThread *m_thread;
    QObject *m_context;
    std::mutex m_queueMutex;
    std::deque<std::function<void()>> m_queue;
};

Q_GLOBAL_STATIC(KeychainThread, keychainThread)

void runNextPosted()
{
    keychainThread()->runNext();
}

CredentialStore::Result resultOf(Operation operation, QKeychain::Job *job)
{
    CredentialStore::Result result;
    switch (job->error()) {
    case QKeychain::NoError:
        result.status = CredentialStore::Status::Ok;
        if (operation == Operation::Read)
            result.data = static_cast<QKeychain::ReadPasswordJob *>(job)->binaryData();
        return result;
    case QKeychain::EntryNotFound:
        result.status = CredentialStore::Status::NotFound;
        break;
    default:
        result.status = CredentialStore::Status::Failed;
        break;
    }
    result.errorText = job->errorString();
    return result;
}

// Runs in the keychain thread.
void startJob(Operation operation, const QString &service, const QString &entry, const QByteArray &data,
              const std::shared_ptr<PendingCall> &call)
{
    QKeychain::Job *job = nullptr;
    switch (operation) {
    case Operation::Read:
        job = new QKeychain::ReadPasswordJob(service);
        break;
    case Operation::Write: {
        auto *write = new QKeychain::WritePasswordJob(service);
        write->setBinaryData(data);
        job = write;
        break;
    }
    case Operation::Remove:
        job = new QKeychain::DeletePasswordJob(service);
        break;
    }
    job->setAutoDelete(false);
    // Never let qtkeychain fall back to a plain-text file when no keyring answers.
    job->setInsecureFallback(false);
    job->setKey(entry);
    QObject::connect(job, &QKeychain::Job::finished, job, [operation, call](QKeychain::Job *finishedJob) {
        const CredentialStore::Result result = resultOf(operation, finishedJob);
        {
            const std::lock_guard locker(call->mutex);
            call->result = result;
            call->done = true;
            if (call->abandoned)
                --unansweredCalls;
        }
        call->finished.notify_all();
        if (call->answer)
            call->answer(result);
        finishedJob->deleteLater();
    });
    job->start();
}

std::optional<CredentialStore::Result> injected()
{
    const CredentialStore::Status status = injectedFailure.load();
    if (status == CredentialStore::Status::Ok)
        return std::nullopt;
    CredentialStore::Result failed;
    failed.status = status;
    failed.errorText = QStringLiteral("failure injected by a test");
    return failed;
}

CredentialStore::Result run(Operation operation, const QString &service, const QString &entry,
                            const QByteArray &data, std::chrono::milliseconds timeout)
{
    if (const std::optional<CredentialStore::Result> failed = injected())
        return *failed;
    if (unansweredCalls.load() > 0) {
        CredentialStore::Result busy;
        busy.status = CredentialStore::Status::TimedOut;
        busy.errorText = QStringLiteral("the credential store has not answered an earlier request yet");
        return busy;
    }

    auto call = std::make_shared<PendingCall>();
    const QString stored = CredentialStore::storedServiceName(service);
    keychainThread()->post([operation, stored, entry, data, call] { startJob(operation, stored, entry, data, call); });

    std::unique_lock locker(call->mutex);
    if (call->finished.wait_for(locker, timeout, [&call] { return call->done; }))
        return call->result;
    call->abandoned = true;
    ++unansweredCalls;

    CredentialStore::Result timedOut;
    timedOut.status = CredentialStore::Status::TimedOut;
    timedOut.errorText = QStringLiteral("no answer from the credential store within %1 ms").arg(timeout.count());
    return timedOut;
}

} // namespace

CredentialStore::CredentialStore(const QString &service)
    : m_service(service)
{
}

CredentialStore::Result CredentialStore::read(const QString &entry, std::chrono::milliseconds timeout) const
{
    return run(Operation::Read, m_service, entry, {}, timeout);
}

CredentialStore::Result CredentialStore::write(const QString &entry, const QByteArray &data,
                                               std::chrono::milliseconds timeout) const
{
    return run(Operation::Write, m_service, entry, data, timeout);
}

CredentialStore::Result CredentialStore::remove(const QString &entry, std::chrono::milliseconds timeout) const
{
    return run(Operation::Remove, m_service, entry, {}, timeout);
}

void CredentialStore::readLater(const QString &entry, Answer answer) const
{
    if (const std::optional<Result> failed = injected()) {
        keychainThread()->post([answer = std::move(answer), result = *failed] { answer(result); });
        return;
    }
    auto call = std::make_shared<PendingCall>();
    call->answer = std::move(answer);
    const QString stored = storedServiceName(m_service);
    keychainThread()->post([stored, entry, call] { startJob(Operation::Read, stored, entry, {}, call); });
}

void CredentialStore::setServiceSuffixForTesting(const QString &suffix)
{
    QMutexLocker locker(&suffixLock);
    serviceSuffix = suffix;
}

void CredentialStore::injectFailureForTesting(Status status)
{
    injectedFailure.store(status);
}

QString CredentialStore::storedServiceName(const QString &service)
{
    QMutexLocker locker(&suffixLock);
    return service + serviceSuffix;
}

} // namespace qelv::platform
