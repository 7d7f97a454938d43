#include "threadnetworkmanager.h"

#include <QAbstractEventDispatcher>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>

class TestThreadNetworkManager : public QObject
{
    Q_OBJECT

private slots:
    void guiThreadUsesTheApplicationsManager();
    void everyOtherThreadHasItsOwn();
    void aPoolThreadsManagerGoesWithThePoolsThreads();
};

namespace {

// Whether a manager was deleted while its thread still had the event dispatcher its sockets
// and timers need: Qt deletes a finishing thread's dispatcher before a thread_local would go.
void recordHowItGoes(QNetworkAccessManager *manager, std::atomic<int> *goneWithDispatcher)
{
    QObject::connect(
        manager, &QObject::destroyed, manager,
        [goneWithDispatcher] { *goneWithDispatcher = QAbstractEventDispatcher::instance() ? 1 : 0; },
        Qt::DirectConnection);
}

} // namespace

void TestThreadNetworkManager::guiThreadUsesTheApplicationsManager()
{
    QNetworkAccessManager *own = qelv::threadNetworkManager();
    QVERIFY(own);
    QCOMPARE(qelv::threadNetworkManager(), own);
    QCOMPARE(own->thread(), QThread::currentThread());

    QNetworkAccessManager applications;
    qelv::setGuiThreadNetworkManager(&applications);
    QCOMPARE(qelv::threadNetworkManager(), &applications);
}

void TestThreadNetworkManager::everyOtherThreadHasItsOwn()
{
    QNetworkAccessManager *gui = qelv::threadNetworkManager();
    QPointer<QNetworkAccessManager> first;
    QNetworkAccessManager *made = nullptr;
    bool sameOnSecondCall = false;
    QThread *livesIn = nullptr;
    std::atomic<int> goneWithDispatcher = -1;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        made = qelv::threadNetworkManager();
        recordHowItGoes(made, &goneWithDispatcher);
        first = made;
        sameOnSecondCall = qelv::threadNetworkManager() == made;
        livesIn = made->thread();
    }));
    worker->start();
    QVERIFY(worker->wait(5000));
    QVERIFY(made);
    QVERIFY(made != gui);
    QVERIFY(sameOnSecondCall);
    QCOMPARE(livesIn, worker.get());
    // Gone with its thread, while Qt still held it.
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 5000);
    QCOMPARE(goneWithDispatcher.load(), 1);
}

void TestThreadNetworkManager::aPoolThreadsManagerGoesWithThePoolsThreads()
{
    // As the application ends the pool's threads (its requests to the API run there).
    std::atomic<int> goneWithDispatcher = -1;
    QThreadPool::globalInstance()->start(
        [&] { recordHowItGoes(qelv::threadNetworkManager(), &goneWithDispatcher); });
    QThreadPool::globalInstance()->waitForDone();
    QTRY_COMPARE_WITH_TIMEOUT(goneWithDispatcher.load(), 1, 5000);
}

QTEST_GUILESS_MAIN(TestThreadNetworkManager)
#include "tst_threadnetworkmanager.moc"
