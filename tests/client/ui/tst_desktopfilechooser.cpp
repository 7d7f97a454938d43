// Whether the client uses the desktop's own file chooser is decided by Qt's platform theme
// for the desktop: on a GTK desktop the GTK theme (installed by scripts/setup) offers its
// chooser, the desktop portal offers one where it is asked for, and a display with no
// desktop offers none, where the window's own chooser is used. Each case is a copy of this
// program on a display of its own, started as a desktop would start the client.

#include "systemcontroller.h"
#include "testsupport.h"
#include "virtualdisplay.h"

#include <QGuiApplication>
#include <QProcess>
#include <QtTest>

#include <cstdio>

namespace {

constexpr char probeArgument[] = "--probe-file-chooser";

} // namespace

class TestDesktopFileChooser : public QObject
{
    Q_OBJECT

private slots:
    void chooserOfTheDesktop_data();
    void chooserOfTheDesktop();
};

void TestDesktopFileChooser::chooserOfTheDesktop_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("desktopChooser");
    QTest::newRow("no desktop: the client's own") << "" << "" << false;
    QTest::newRow("GNOME: GTK's") << "GNOME" << "" << true;
    QTest::newRow("XFCE: GTK's") << "XFCE" << "" << true;
    QTest::newRow("the portal, asked for") << "" << "xdgdesktopportal" << true;
}

void TestDesktopFileChooser::chooserOfTheDesktop()
{
    QFETCH(QString, desktop);
    QFETCH(QString, theme);
    QFETCH(bool, desktopChooser);
    VELMORIN_REQUIRE_TOOL("Xvfb");
    testsupport::VirtualDisplay display;
    QVERIFY2(display.start(), qPrintable(display.errorString()));
    QProcessEnvironment environment = display.environment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    if (!desktop.isEmpty())
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
    if (!theme.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), theme);

    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QCoreApplication::applicationFilePath(), {QLatin1String(probeArgument)});
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(probe.readAllStandardOutput().trimmed(), desktopChooser ? QByteArray("desktop") : QByteArray("own"));
}

int main(int argc, char **argv)
{
    // The copy on the display answers what the client would find there.
    if (argc == 2 && qstrcmp(argv[1], probeArgument) == 0) {
        QGuiApplication app(argc, argv);
        const SystemController system(nullptr);
        std::printf("%s\n", system.hasNativeFileDialog() ? "desktop" : "own");
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestDesktopFileChooser test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktopfilechooser.moc"
