/*
 * Checks events through what waits on them return. An auto-reset event loses its signal to the
 * first wait that sees it, while a manual-reset one keeps it until resetEvent(). One test compares
 * four waits per event with a table, another ties an event to Qt's event loop through its
 * descriptor, and the last passes no event at all.
 */
#include "events/events.h"
#include "lasterror/lasterror.h"

#include <QSocketNotifier>
#include <QSignalSpy>
#include <QTest>

class TestEvents : public QObject
{
    Q_OBJECT

private slots:
    void waitsSeeTheState_data();
    void waitsSeeTheState();
    void notifierFiresWhileSignalled();
    void noEvent();
};

void TestEvents::waitsSeeTheState_data()
{
    QTest::addColumn<bool>("manualReset");
    QTest::addColumn<bool>("initialState");
    QTest::addColumn<QList<quint32>>("waits"); // of two waits after the start, and two after a set

    const quint32 signalled = events::waitObject0;
    const quint32 timedOut = events::waitTimeout;
    // Unsignalled at the start, so the first two waits time out; after the set, the third takes
    // the signal and the fourth finds none.
    QTest::newRow("auto reset, not signalled: a wait takes the signal")
        << false << false << QList<quint32>{timedOut, timedOut, signalled, timedOut};
    QTest::newRow("auto reset, signalled at the start") << false << true
                                                        << QList<quint32>{signalled, timedOut, signalled, timedOut};
    QTest::newRow("manual reset: stays signalled") << true << false
                                                   << QList<quint32>{timedOut, timedOut, signalled, signalled};
}

void TestEvents::waitsSeeTheState()
{
    QFETCH(bool, manualReset);
    QFETCH(bool, initialState);
    QFETCH(QList<quint32>, waits);

    const events::EventHandle event = events::createEvent(manualReset, initialState);
    QVERIFY(event);
    // A braced list is evaluated from left to right, so the first wait is the one that can take
    // the initial signal.
    QList<quint32> seen{events::waitForSingleObject(event, 0), events::waitForSingleObject(event, 0)};
    QVERIFY(events::setEvent(event));
    QVERIFY(events::setEvent(event)); // twice is still once
    // The event is signalled here in every row, so the 20 ms are a limit and not a delay.
    seen << events::waitForSingleObject(event, 20) << events::waitForSingleObject(event, 0);
    QCOMPARE(seen, waits);
    // For an auto-reset event the signal is gone already; the reset has to succeed all the same.
    QVERIFY(events::resetEvent(event));
    QCOMPARE(events::waitForSingleObject(event, 0), events::waitTimeout);
    QVERIFY(events::closeHandle(event));
}

void TestEvents::notifierFiresWhileSignalled()
{
    const events::EventHandle event = events::createEvent(false, false);
    QSocketNotifier notifier(events::notifierDescriptor(event), QSocketNotifier::Read);
    int fired = 0;
    connect(&notifier, &QSocketNotifier::activated, this, [&] {
        ++fired;
        // The notifier fires for as long as the descriptor is readable, so a handler that did not
        // take the signal would be called again and again.
        QCOMPARE(events::waitForSingleObject(event, 0), events::waitObject0); // resets it
    });
    QVERIFY(events::setEvent(event));
    QTRY_COMPARE(fired, 1);
    // Gives a descriptor that is still readable the chance to fire again; without this pass the
    // next comparison would prove nothing.
    QCoreApplication::processEvents();
    QCOMPARE(fired, 1); // reset by the handler's wait, so it fires no more
    QVERIFY(events::setEvent(event));
    QTRY_COMPARE(fired, 2);
    // Switched off before the close, so the notifier never watches a descriptor that is closed or
    // already used for something else.
    notifier.setEnabled(false);
    events::closeHandle(event);
}

void TestEvents::noEvent()
{
    // A null event gives error values: a failed wait with its error code, a false, and -1, which
    // is no valid descriptor.
    QCOMPARE(events::waitForSingleObject(nullptr, 0), events::waitFailed);
    QCOMPARE(lasterror::lastError(), lasterror::errorInvalidHandle);
    QVERIFY(!events::setEvent(nullptr));
    QCOMPARE(events::notifierDescriptor(nullptr), qintptr(-1));
}

QTEST_GUILESS_MAIN(TestEvents)
#include "tst_events.moc"
