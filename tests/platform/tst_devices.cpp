/*
 * Checks the table of drive names, the opening of device names and the calls on handles.
 * dosDevices() turns a query into one string, either the list or the error number, so that every
 * state of the table can be compared in a line. The tests change only "Q:" and take their
 * definitions off again; errors are read right after the call that failed, before another call can
 * replace them.
 */
#include "devices/devices.h"
#include "lasterror/lasterror.h"

#include <QTest>

using namespace devices;

namespace {

// The device list of a drive name as the call writes it, NULs shown as "|".
QString dosDevices(const QString &drive, quint32 size = 1024)
{
    // One unit longer than the size passed on, so at(written) below stays valid even when the list
    // fills the whole size. The '#' filling reveals a write beyond the reported length.
    QList<char16_t> buffer(qsizetype(size) + 1, u'#');
    const quint32 written = queryDosDevice(drive, buffer.data(), size);
    if (written == 0)
        return "error " + QString::number(lasterror::lastError());
    // The explicit length keeps the NULs inside the list; without it the text would end at the
    // first one.
    QString text = QString::fromUtf16(buffer.constData(), written);
    text.replace(QChar(0), u'|');
    // Nothing written past the characters it reported.
    return buffer.at(written) == u'#' ? text : text + "(overrun)";
}

} // namespace

class TestDevices : public QObject
{
    Q_OBJECT

private slots:
    void dosDeviceNames();
    void namesThatOpenNothing();
};

void TestDevices::dosDeviceNames()
{
    QCOMPARE(dosDevices("C:"), "\\Device\\HarddiskVolume3||");
    QCOMPARE(dosDevices("c:"), "\\Device\\HarddiskVolume3||");
    QCOMPARE(dosDevices("Q:"), "error 2");
    QCOMPARE(dosDevices(""), "error 87");
    // 23 characters, their NUL and the list's NUL.
    QCOMPARE(dosDevices("C:", 25), "\\Device\\HarddiskVolume3||");
    // One short of the 25 needed: the call fails instead of giving a list without its closing NUL.
    QCOMPARE(dosDevices("C:", 24), "error 122");

    QVERIFY(defineDosDevice(dddRawTargetPath, "Q:", "\\Device\\HarddiskVolume7"));
    // Definitions of one name stack up, and the newest comes first in the list.
    QVERIFY(defineDosDevice(dddRawTargetPath, "Q:", "\\Device\\Mup\\server\\share"));
    QCOMPARE(dosDevices("Q:"), "\\Device\\Mup\\server\\share|\\Device\\HarddiskVolume7||");
    // Without a target the newest definition goes, and the older one shows again.
    QVERIFY(defineDosDevice(dddRemoveDefinition, "Q:", ""));
    QCOMPARE(dosDevices("Q:"), "\\Device\\HarddiskVolume7||");
    // A target that matches no definition removes nothing; the volume is still there for the next
    // removal.
    QVERIFY(!defineDosDevice(dddRemoveDefinition, "Q:", "\\Device\\Other"));
    QCOMPARE(lasterror::lastError(), lasterror::errorFileNotFound);
    QVERIFY(defineDosDevice(dddRemoveDefinition, "Q:", "\\Device\\HarddiskVolume7"));
    QCOMPARE(dosDevices("Q:"), "error 2");
    QVERIFY(!defineDosDevice(dddRawTargetPath, "Q:", ""));
    QCOMPARE(lasterror::lastError(), lasterror::errorInvalidParameter);
    QCOMPARE(dosDevices("C:"), "\\Device\\HarddiskVolume3||");
}

void TestDevices::namesThatOpenNothing()
{
    // Each case fails for its own reason: an unknown device, a path that is no device name, and a
    // disposition other than openExisting.
    const struct
    {
        const char *name;
        quint32 disposition;
        quint32 error;
    } cases[] = {
        {"\\\\.\\NOSUCHDEVICE", openExisting, lasterror::errorFileNotFound},
        {"/etc/hostname", openExisting, lasterror::errorInvalidParameter},
        {"\\\\.\\MULLVADSPLITTUNNEL", 1, lasterror::errorInvalidParameter},
    };
    for (const auto &item : cases) {
        const DeviceHandle handle = createFile(item.name, genericRead, fileShareRead, item.disposition, 0);
        QVERIFY2(!handle, item.name);
        QCOMPARE(lasterror::lastError(), item.error);
    }
    QVERIFY(!fileExists("\\\\.\\NOSUCHDEVICE"));
    QVERIFY(fileExists("/"));

    DeviceHandle none;
    // Starts at 7 so that the 0 checked below must come from the failing call.
    quint32 returned = 7;
    QVERIFY(!deviceIoControl(none, 0x80000024, nullptr, 0, nullptr, 0, &returned));
    QCOMPARE(lasterror::lastError(), lasterror::errorInvalidHandle);
    QCOMPARE(returned, 0u);
    QVERIFY(!closeHandle(none));
    QCOMPARE(lasterror::lastError(), lasterror::errorInvalidHandle);
}

QTEST_GUILESS_MAIN(TestDevices)
#include "tst_devices.moc"
