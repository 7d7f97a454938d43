// The style singleton's palette at start: a window painted from it shows, in its first
// frame, the palette the stored dark-mode flag names, as the program's window would.

#include "settings.h"
#include "settingscontroller.h"
#include "settingsfixture.h"

#include <QColor>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The window background and a square of the main text colour.
constexpr char probeWindow[] = R"(
import QtQuick
import Style 1.0

Window {
    width: 100
    height: 100
    color: VelmorinStyle.color.midnightBlack

    Rectangle {
        x: 50
        width: 50
        height: 50
        color: VelmorinStyle.color.paleGray
    }
}
)";

} // namespace

class TestVelmorinStyle : public QObject, private uitesting::SettingsFixture
{
    Q_OBJECT

private:
    // The first frame of a window made by a fresh engine over the store, as colours at
    // the background and in the square.
    std::pair<QColor, QColor> firstFrame()
    {
        SettingsController controller(nullptr, nullptr, nullptr, nullptr, nullptr, m_settings);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/ui/qml/Modules/"));
        engine.rootContext()->setContextProperty(QStringLiteral("SettingsController"), &controller);
        QQmlComponent component(&engine);
        component.setData(probeWindow, QUrl(QStringLiteral("qrc:/ui/qml/probe.qml")));
        std::unique_ptr<QObject> object(component.create());
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        if (!window) {
            qWarning() << component.errorString();
            return {};
        }
        QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
        window->show();
        if (!swapped.wait(5000) && swapped.isEmpty())
            return {};
        const QImage frame = window->grabWindow();
        return {frame.pixelColor(10, 10), frame.pixelColor(75, 25)};
    }

private slots:
    void initTestCase() { QVERIFY(useOwnStore("velmorinstyle")); }

    void init() { QVERIFY(freshSettings()); }

    void firstFrameFollowsTheStoredFlag_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("mainText");

        // -1: nothing stored yet.
        QTest::newRow("nothing stored: dark") << -1 << QColor("#000000") << QColor("#E5E5E6");
        QTest::newRow("dark mode on") << 1 << QColor("#000000") << QColor("#E5E5E6");
        QTest::newRow("dark mode off: the regular palette") << 0 << QColor("#FFFFFF") << QColor("#121314");
    }

    void firstFrameFollowsTheStoredFlag()
    {
        QFETCH(int, stored);
        QFETCH(QColor, background);
        QFETCH(QColor, mainText);

        if (stored >= 0)
            m_settings->setDarkMode(stored == 1); // "QELV/darkMode"
        const auto [shownBackground, shownText] = firstFrame();
        QCOMPARE(shownBackground, background);
        QCOMPARE(shownText, mainText);
    }

    // The application page's switch stores the flag; the next start paints from it.
    void switchedFlagHoldsAtTheNextStart()
    {
        QCOMPARE(firstFrame().first, QColor("#000000"));
        SettingsController(nullptr, nullptr, nullptr, nullptr, nullptr, m_settings).toggleQelvDarkMode(false);
        QCOMPARE(firstFrame().first, QColor("#FFFFFF"));
        SettingsController(nullptr, nullptr, nullptr, nullptr, nullptr, m_settings).toggleQelvDarkMode(true);
        QCOMPARE(firstFrame().first, QColor("#000000"));
    }
};

QTEST_MAIN(TestVelmorinStyle)

#include "tst_velmorinstyle.moc"
