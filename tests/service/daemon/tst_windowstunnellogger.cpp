/*
 * Drives WindowsTunnelLogger against a ring file that a child process fills on command, and
 * compares what the reader puts into the service log. RingWriter sends one command at a time and
 * waits for its answer, so a change to the file is finished before the test calls timeout(), which
 * makes one polling pass by hand. init() gives each case a new log and folder, and the ring file
 * is missing until the case sends "create". The last case instead lets the reader poll by itself
 * in a second thread.
 */
#include "windowstunnellogger.h"

#include "servicelog.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

// The ring log is written by a process of its own (the writer stand-in, which spells the
// file's layout out independently) while the reader has it mapped; what reaches the
// service log under "tunnel.dll" is what is judged.

namespace {

// Timestamps in nanoseconds since the epoch, an hour off the reader's start either way.
quint64 nanosecondsFromNow(qint64 offsetMs)
{
    // The offset is added while the value is still signed, so a negative one works; then 1 ms
    // becomes 1000000 ns, which fits 64 bits for present dates.
    return quint64(QDateTime::currentMSecsSinceEpoch() + offsetMs) * 1000000ULL;
}
// Both times are fixed when the program starts, so "future" stays ahead of a reader's start only
// while the whole run takes less than an hour.
const quint64 past = nanosecondsFromNow(-3600 * 1000);
const quint64 future = nanosecondsFromNow(3600 * 1000);

class RingWriter
{
public:
    RingWriter()
    {
        m_process.setProgram(QStringLiteral(VELMORIN_RINGLOG_WRITER));
        // The writer's error output goes to the test's own, which leaves its standard output to
        // the answers that send() reads.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        // The result is not looked at: if the writer did not start, the first send() gets no
        // answer and returns false.
        m_process.waitForStarted(5000);
    }
    ~RingWriter()
    {
        m_process.write("quit\n");
        // The writer gets 5 s to end by itself before it is killed; the wait after that collects
        // the killed process before QProcess is destroyed.
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Sends one command and waits for its answer; its value (after "ok ") in *value.
    bool send(const QString &command, QString *value = nullptr)
    {
        m_process.write(command.toUtf8() + '\n');
        // An answer can arrive in pieces, so this waits for a whole line. The 5000 ms count for
        // each piece, not for the answer as a whole.
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(5000))
                return false;
        }
        const QString answer = QString::fromUtf8(m_process.readLine()).trimmed();
        // Cuts the three characters of "ok ": "ok 5" gives "5" and a bare "ok" gives an empty
        // string.
        if (value)
            *value = answer.mid(3);
        return answer == QLatin1String("ok") || answer.startsWith(QLatin1String("ok "));
    }

    // A full ring of old lines with the magic and the next index.
    bool createOld(const QString &path, quint32 nextIndex)
    {
        // The chain stops at the first command that fails. After it all 2048 slots hold lines an
        // hour old, so a reader started now copies only what a case writes later.
        return send(QStringLiteral("create %1").arg(path)) && send(QStringLiteral("magic 0BADBABE"))
               && send(QStringLiteral("range 0 2047 %1").arg(past)) && send(QStringLiteral("next %1").arg(nextIndex));
    }

private:
    QProcess m_process;
};

QStringList infoLines(const QList<int> &indices)
{
    QStringList lines;
    for (const int slot : indices)
        lines.append(QStringLiteral("[INFO] line %1").arg(slot));
    return lines;
}

// Both ends are included, so 5 to 2047 gives 2043 entries; a "from" above "to" gives none.
QList<int> slotRange(int from, int to)
{
    QList<int> indices;
    for (int slot = from; slot <= to; ++slot)
        indices.append(slot);
    return indices;
}

// Slots from..to, both included.
using Ranges = QList<QPair<int, int>>;

} // namespace

class TestWindowsTunnelLogger : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void firstPassCopiesTheNewerSlotsFromTheOldest_data();
    void firstPassCopiesTheNewerSlotsFromTheOldest();
    void laterPassesCopyOnlyTheNewSlots();
    void slotText_data();
    void slotText();
    void slotBeingWrittenIsWaitedFor();
    void missingShortOrShortenedFileIsWaitedFor();
    void pollsFromItsOwnThreadAndReportsAWrongMagicOnEveryTick();

private:
    std::unique_ptr<ServiceLog> m_log;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void TestWindowsTunnelLogger::init()
{
    m_log.reset(); // one log at a time: the previous case's goes first
    // The assignment destroys the old object only after make_unique has built the new one, so
    // without the reset above two logs would exist for a moment.
    m_log = std::make_unique<ServiceLog>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("log.bin"));
}

void TestWindowsTunnelLogger::firstPassCopiesTheNewerSlotsFromTheOldest_data()
{
    QTest::addColumn<quint32>("nextIndex");
    QTest::addColumn<Ranges>("oldRanges");
    QTest::addColumn<QList<int>>("expected");
    // In a full ring the slot to be written next holds the oldest line, so reading starts there:
    // 2043 lines from 5 to 2047, then the 5 lines from 0 to 4.
    QTest::newRow("next index 5: slots 5 to 2047, then 0 to 4")
        << 5u << Ranges{} << slotRange(5, 2047) + slotRange(0, 4);
    // The index counts on past the ring's size: 2050 modulo 2048 is 2.
    QTest::newRow("next index 2050 is slot 2") << 2050u << Ranges{} << slotRange(2, 2047) + slotRange(0, 1);
    // Reading would start at slot 5, but 0 to 9 are old, so the first line comes from slot 10.
    // Slots 100 to 199 and 2047 drop out as well.
    QTest::newRow("lines older than the reader are skipped")
        << 5u << Ranges{{0, 9}, {100, 199}, {2047, 2047}} << slotRange(10, 99) + slotRange(200, 2046);
}

void TestWindowsTunnelLogger::firstPassCopiesTheNewerSlotsFromTheOldest()
{
    QFETCH(quint32, nextIndex);
    // The alias is needed here, as the comma inside QPair<int, int> would split the macro's
    // arguments.
    QFETCH(Ranges, oldRanges);
    QFETCH(QList<int>, expected);

    // The reader is built before the file exists, so its start lies before the "future" lines and
    // after the "past" ones.
    WindowsTunnelLogger reader(m_path);
    RingWriter writer;
    QVERIFY(writer.send(QStringLiteral("create %1").arg(m_path)));
    QVERIFY(writer.send(QStringLiteral("magic 0BADBABE")));
    QVERIFY(writer.send(QStringLiteral("range 0 2047 %1").arg(future)));
    for (const auto &[from, to] : std::as_const(oldRanges))
        QVERIFY(writer.send(QStringLiteral("range %1 %2 %3").arg(from).arg(to).arg(past)));
    QVERIFY(writer.send(QStringLiteral("next %1").arg(nextIndex)));

    reader.timeout();
    QCOMPARE(m_log->lines(QStringLiteral("tunnel.dll")), infoLines(expected));
    QCOMPARE(m_log->lines(QStringLiteral("WindowsTunnelLogger")),
             QStringList{QStringLiteral("[DEBUG] Opening tunnel log file ") + m_path});

    reader.timeout(); // nothing was written since
    QCOMPARE(m_log->lines(QStringLiteral("tunnel.dll")).size(), expected.size());
}

void TestWindowsTunnelLogger::laterPassesCopyOnlyTheNewSlots()
{
    RingWriter writer;
    QVERIFY(writer.createOld(m_path, 5));
    auto reader = std::make_unique<WindowsTunnelLogger>(m_path);
    reader->timeout();
    QCOMPARE(m_log->lines(QStringLiteral("tunnel.dll")), QStringList());

    for (int line = 0; line < 5; ++line)
        QVERIFY(writer.send(QStringLiteral("append %1 new %2").arg(future).arg(line)));
    // The second pass finds nothing new; a line copied twice would make the list longer than five.
    reader->timeout();
    reader->timeout();
    const QStringList fiveNew{"[INFO] new 0", "[INFO] new 1", "[INFO] new 2", "[INFO] new 3", "[INFO] new 4"};
    QCOMPARE(m_log->lines(QStringLiteral("tunnel.dll")), fiveNew);

    // Around the end of the ring: slots 2046, 2047, 0 and 1; the old ones between are skipped.
    QVERIFY(writer.send(QStringLiteral("next 2046")));
    // After five lines the reader stands at slot 10, so it has to pass over the old lines in slots
    // 10 to 2045 before it meets these four.
    for (int line = 0; line < 4; ++line)
        QVERIFY(writer.send(QStringLiteral("append %1 wrap %2").arg(future).arg(line)));
    reader->timeout();
    QCOMPARE(m_log->lines(QStringLiteral("tunnel.dll")),
             (fiveNew + QStringList{"[INFO] wrap 0", "[INFO] wrap 1", "[INFO] wrap 2", "[INFO] wrap 3"}));

    // What the tunnel wrote last before the reader goes still reaches the log.
    QVERIFY(writer.send(QStringLiteral("append %1 last words").arg(future)));
    // No pass runs between the append and this line, so the last words can reach the log only
    // through the reader's destruction.
    reader.reset();
    QCOMPARE(m_log->lines(QStringLiteral("tunnel.dll")).constLast(), QStringLiteral("[INFO] last words"));
}

void TestWindowsTunnelLogger::slotText_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a full slot without a NUL is copied whole")
        << QStringList{QStringLiteral("full 7 %1 x").arg(future)} << QString(512, u'x');
    // The slot is filled with z first, so a reader that ran on past the NUL would show the letters
    // left behind "abc".
    QTest::newRow("the text ends at its first NUL")
        << QStringList{QStringLiteral("full 7 %1 z").arg(future), QStringLiteral("patch 7 abc")} << QStringLiteral("abc");
    QTest::newRow("UTF-8 is decoded")
        << QStringList{QStringLiteral("slot 7 %1 Туннель поднят ✓").arg(future)} << QStringLiteral("Туннель поднят ✓");
}

void TestWindowsTunnelLogger::slotText()
{
    QFETCH(QStringList, commands);
    QFETCH(QString, expected);
    RingWriter writer;
    // Next index 8 makes slot 7 the last one read. The others hold old lines, so exactly one line
    // is expected.
    QVERIFY(writer.createOld(m_path, 8));
    for (const QString &command : std::as_const(commands))
        QVERIFY(writer.send(command));
    WindowsTunnelLogger reader(m_path);
    reader.timeout();
    QCOMPARE(m_log->lines(QStringLiteral("tunnel.dll")), QStringList{QStringLiteral("[INFO] ") + expected});
}

void TestWindowsTunnelLogger::slotBeingWrittenIsWaitedFor()
{
    RingWriter writer;
    QVERIFY(writer.createOld(m_path, 5));
    WindowsTunnelLogger reader(m_path);
    reader.timeout();

    // Slot 5 is reserved but not written yet when slot 6 is finished.
    QString reserved;
    QVERIFY(writer.send(QStringLiteral("reserve"), &reserved));
    QCOMPARE(reserved, QStringLiteral("5"));
    QVERIFY(writer.send(QStringLiteral("append %1 second").arg(future)));
    // Slot 6 is ready, but copying it now would put "second" ahead of "first", so the pass has to
    // stop at slot 5.
    reader.timeout();
    QCOMPARE(m_log->lines(QStringLiteral("tunnel.dll")), QStringList());
    QVERIFY(writer.send(QStringLiteral("slot 5 %1 first").arg(future)));
    reader.timeout();
    QCOMPARE(m_log->lines(QStringLiteral("tunnel.dll")), (QStringList{"[INFO] first", "[INFO] second"}));

    // A slot its writer never finishes holds the lines after it back only for a while.
    QVERIFY(writer.send(QStringLiteral("reserve"), &reserved));
    QVERIFY(writer.send(QStringLiteral("append %1 third").arg(future)));
    int passes = 0;
    // The limit of 20 passes ends the loop if the reader never gives the slot up. A reader that
    // skipped the slot at once would leave with passes at 1 and fail the check below.
    while (m_log->lines(QStringLiteral("tunnel.dll")).size() < 3 && passes < 20) {
        reader.timeout();
        ++passes;
    }
    QVERIFY2(passes > 1, "the unfinished slot was not waited for");
    QCOMPARE(m_log->lines(QStringLiteral("tunnel.dll")), (QStringList{"[INFO] first", "[INFO] second", "[INFO] third"}));
}

void TestWindowsTunnelLogger::missingShortOrShortenedFileIsWaitedFor()
{
    WindowsTunnelLogger reader(m_path);
    reader.timeout(); // no file yet
    RingWriter writer;
    QVERIFY(writer.send(QStringLiteral("create %1 100").arg(m_path)));
    QVERIFY(writer.send(QStringLiteral("magic 0BADBABE")));
    reader.timeout(); // far too short to be a ring
    // The whole log is compared, not one module's lines: waiting for a usable file must not fill
    // the log on every tick.
    QCOMPARE(m_log->lines(), QStringList());

    QVERIFY(writer.createOld(m_path, 0));
    QVERIFY(writer.send(QStringLiteral("append %1 arrived").arg(future)));
    reader.timeout();
    QCOMPARE(m_log->lines(QStringLiteral("tunnel.dll")), QStringList{"[INFO] arrived"});

    // Cut short under the mapping: dropped, not read past its end, and opened again later.
    QVERIFY(writer.send(QStringLiteral("truncate 4096")));
    // Touching a mapped page beyond the file's new end would kill the process, so the pass must
    // notice the new size before it reads.
    reader.timeout();
    QVERIFY(writer.createOld(m_path, 0));
    QVERIFY(writer.send(QStringLiteral("append %1 again").arg(future)));
    reader.timeout();
    // One line for each of the two successful openings; the pass that dropped the mapping adds
    // none.
    QCOMPARE(m_log->lines(QStringLiteral("WindowsTunnelLogger")).size(), 2);
    QCOMPARE(m_log->lines(QStringLiteral("tunnel.dll")), (QStringList{"[INFO] arrived", "[INFO] again"}));
}

void TestWindowsTunnelLogger::pollsFromItsOwnThreadAndReportsAWrongMagicOnEveryTick()
{
    RingWriter writer;
    QVERIFY(writer.createOld(m_path, 3));
    QVERIFY(writer.send(QStringLiteral("magic DEADBEEF")));

    QThread thread;
    auto *reader = new WindowsTunnelLogger(m_path);
    reader->moveToThread(&thread);
    // The reader lives in the other thread, so it is deleted there when that thread finishes.
    connect(&thread, &QThread::finished, reader, &QObject::deleteLater);
    thread.start();
    // Runs on a failed check too. Destroying a QThread that is still running would abort the
    // program.
    const auto stopThread = qScopeGuard([&thread] {
        thread.quit();
        thread.wait();
    });

    const auto errors = [this] {
        return m_log->lines(QStringLiteral("WindowsTunnelLogger")).filter(QStringLiteral("[ERROR]"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(errors().size() >= 1, 10000);
    // The clock starts when the first error is seen, up to about 50 ms after it was logged, so
    // three ticks can measure a little less than 750 ms.
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    QTRY_VERIFY_WITH_TIMEOUT(errors().size() >= 4, 10000);
    // Three more ticks of 250 ms each (the checks above look every 50 ms or so).
    QVERIFY2(sinceFirst.elapsed() >= 600, qPrintable(QString::number(sinceFirst.elapsed())));
    for (const QString &line : errors())
        QCOMPARE(line, QStringLiteral("[ERROR] Unexpected magic header: deadbeef"));
    QCOMPARE(m_log->lines(QStringLiteral("tunnel.dll")), QStringList());

    // Put right, the file is taken on the next tick.
    QVERIFY(writer.send(QStringLiteral("slot 1 %1 from the thread").arg(future)));
    // The magic is put right last. Were it first, a tick in between could take the ring while slot
    // 1 still held its old line and pass over it for good.
    QVERIFY(writer.send(QStringLiteral("magic 0BADBABE")));
    QTRY_COMPARE_WITH_TIMEOUT(m_log->lines(QStringLiteral("tunnel.dll")), QStringList{"[INFO] from the thread"}, 10000);
}

QTEST_GUILESS_MAIN(TestWindowsTunnelLogger)

#include "tst_windowstunnellogger.moc"
