/*
 * Pins down when two installed app records count as equal, and that Qt's type system finds the
 * type by name. A row is compared directly, inside QVariant and inside lists, because those routes
 * reach the operator differently. initTestCase() registers the type before registeredName() looks
 * it up.
 */
#include "installedappinfo.h"

#include <QTest>
#include <QVariant>

using qelv::InstalledAppInfo;

class TestInstalledAppInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void equality_data();
    void equality();
    void registeredName();
};

void TestInstalledAppInfo::initTestCase()
{
    qelv::registerInstalledAppInfoMetaType();
}

void TestInstalledAppInfo::equality_data()
{
    QTest::addColumn<InstalledAppInfo>("left");
    QTest::addColumn<InstalledAppInfo>("right");
    QTest::addColumn<bool>("equal");

    const QString app = "C:/Program Files/App/app.exe";
    QTest::newRow("no package names, same path, other names")
        << InstalledAppInfo{"App", "", app} << InstalledAppInfo{"Other name", "", app} << true;
    QTest::newRow("no package names, other paths")
        << InstalledAppInfo{"App", "", app} << InstalledAppInfo{"App", "", "C:/app.exe"} << false;
    QTest::newRow("same package name, other paths")
        << InstalledAppInfo{"App", "org.app", app} << InstalledAppInfo{"App", "org.app", "C:/elsewhere.exe"} << true;
    QTest::newRow("other package names, same path")
        << InstalledAppInfo{"App", "org.app", app} << InstalledAppInfo{"App", "org.other", app} << false;
    // The left operand picks the key: with no package name on the left, paths decide, and here
    // both are the same. The next row swaps the operands and the result turns from true to false.
    QTest::newRow("one-sided: left without package name compares paths")
        << InstalledAppInfo{"App", "", app} << InstalledAppInfo{"App", "org.app", app} << true;
    QTest::newRow("one-sided: left with package name compares package names")
        << InstalledAppInfo{"App", "org.app", app} << InstalledAppInfo{"App", "", app} << false;
}

void TestInstalledAppInfo::equality()
{
    QFETCH(InstalledAppInfo, left);
    QFETCH(InstalledAppInfo, right);
    QFETCH(bool, equal);

    QCOMPARE(left == right, equal);
    QCOMPARE(QVariant::fromValue(left) == QVariant::fromValue(right), equal);
    // The leading pair differs in name only, so it is equal by path and the second pair decides.
    // No row uses the path "same", so contains() cannot match on that element.
    const QList<InstalledAppInfo> leftList{InstalledAppInfo{"x", "", "same"}, left};
    const QList<InstalledAppInfo> rightList{InstalledAppInfo{"y", "", "same"}, right};
    QCOMPARE(leftList == rightList, equal);
    QCOMPARE(leftList.contains(right), equal);
}

void TestInstalledAppInfo::registeredName()
{
    const QMetaType type = QMetaType::fromName("qelv::InstalledAppInfo");
    QVERIFY(type.isValid());
    QCOMPARE(type, QMetaType::fromType<InstalledAppInfo>());
}

QTEST_GUILESS_MAIN(TestInstalledAppInfo)
#include "tst_installedappinfo.moc"
