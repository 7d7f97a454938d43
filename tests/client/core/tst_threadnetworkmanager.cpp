#include "threadnetworkmanager.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTest>
#include <QThread>

#include <memory>

class TestThreadNetworkManager : public QObject
{
    Q_OBJECT

private slots:
    void guiThreadUsesTheApplicationsManager();
    void everyOtherThreadHasItsOwn();
};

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
    std::unique_ptr<QThread> worker(QThread::create([&] {
        made = qelv::threadNetworkManager();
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
    // Gone with its thread.
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 5000);
}

QTEST_GUILESS_MAIN(TestThreadNetworkManager)
#include "tst_threadnetworkmanager.moc"
