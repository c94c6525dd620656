/*
 * Tests the tray icon wrapper, which owns a QSystemTrayIcon child and forwards visibility, tool
 * tip, activations and icon to it. A show request emits visibleChanged at once, but isVisible()
 * turns true only after the event loop has run, while a hide takes effect immediately. Clicks on
 * the platform icon come back out as activated(reason, x, y), with numeric reasons and the cursor
 * position. The icon is read from the file at iconPath(), and a different image is used when that
 * file is missing or unreadable.
 */
#include "SystemTrayIcon.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

class SystemTrayIconTest final : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void showIsDeferredToNextTurn();
    void hideIsImmediate();
    void unchangedRequestEmitsNothing();
    void qmlCreatedVisibleIconShows();
    void toolTipSignalsEveryTime();
    void activationReasons_data();
    void activationReasons();
    void iconFile_data();
    void iconFile();

private:
    // Finds the platform icon among the wrapper's children, so tests can inspect it or emit its
    // signals directly.
    static QSystemTrayIcon *platformIcon(SystemTrayIcon &tray) { return tray.findChild<QSystemTrayIcon *>(); }
    static QImage logoImage(int side);
};

// The image of one size out of the program's icon file, which holds several.
QImage SystemTrayIconTest::logoImage(int side)
{
    QImageReader reader(QStringLiteral(HALVARUNE_LOGO_ICO));
    for (int i = 0; i < reader.imageCount(); ++i) {
        reader.jumpToImage(i);
        const QImage image = reader.read();
        // Converted to ARGB32 so that comparing it with a shown pixmap is not thrown off by a
        // different pixel format.
        if (image.width() == side)
            return image.convertToFormat(QImage::Format_ARGB32);
    }
    return QImage();
}

void SystemTrayIconTest::cleanup()
{
    // Removes any file iconFile wrote, so the next test starts with no icon file.
    QFile::remove(SystemTrayIcon::iconPath());
}

void SystemTrayIconTest::showIsDeferredToNextTurn()
{
    SystemTrayIcon tray;
    QTest::qWait(0);
    QSignalSpy spy(&tray, &SystemTrayIcon::visibleChanged);
    tray.setVisible(true);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(tray.isVisible(), false); // the real state, not the request
    QTRY_COMPARE(tray.isVisible(), true);
    QCOMPARE(platformIcon(tray)->isVisible(), true);
    // visibleChanged fires once for the request and not again when the deferred show takes effect.
    QCOMPARE(spy.count(), 1);
}

void SystemTrayIconTest::hideIsImmediate()
{
    SystemTrayIcon tray;
    tray.setVisible(true);
    QTRY_COMPARE(tray.isVisible(), true);
    QSignalSpy spy(&tray, &SystemTrayIcon::visibleChanged);
    tray.setVisible(false);
    // Hiding is in effect at once, with a single signal.
    QCOMPARE(tray.isVisible(), false);
    QCOMPARE(spy.count(), 1);
}

void SystemTrayIconTest::unchangedRequestEmitsNothing()
{
    SystemTrayIcon tray;
    QSignalSpy spy(&tray, &SystemTrayIcon::visibleChanged);
    tray.setVisible(false); // already the request of a fresh icon
    QCOMPARE(spy.count(), 0);
    tray.setVisible(true);
    tray.setVisible(true);
    // Repeating the same request emits nothing: two setVisible(true) calls give one signal.
    QCOMPARE(spy.count(), 1);
    QTRY_COMPARE(tray.isVisible(), true);
}

void SystemTrayIconTest::qmlCreatedVisibleIconShows()
{
    qmlRegisterType<SystemTrayIcon>("Quorilan.Tray", 1, 0, "SystemTrayIcon");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import Quorilan.Tray 1.0\nSystemTrayIcon { visible: true }", QUrl());
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    // Right after creation the property still reads false, because the show from visible: true is
    // deferred like any other.
    QCOMPARE(object->property("visible").toBool(), false);
    QTRY_COMPARE(object->property("visible").toBool(), true);
}

void SystemTrayIconTest::toolTipSignalsEveryTime()
{
    SystemTrayIcon tray;
    QCOMPARE(tray.toolTip(), "QuorilanSync");
    QSignalSpy spy(&tray, &SystemTrayIcon::toolTipChanged);
    tray.setToolTip("QuorilanSync");
    tray.setToolTip("Halvarune");
    tray.setToolTip("Halvarune");
    // The tool tip, unlike visibility, signals on every set, even for the same text: three calls
    // give three signals.
    QCOMPARE(spy.count(), 3);
    QCOMPARE(tray.toolTip(), "Halvarune");
    QCOMPARE(platformIcon(tray)->toolTip(), "Halvarune");
}

void SystemTrayIconTest::activationReasons_data()
{
    QTest::addColumn<int>("platformReason");
    QTest::addColumn<int>("reason"); // 0: nothing emitted
    QTest::newRow("context click") << int(QSystemTrayIcon::Context) << 1;
    QTest::newRow("single click") << int(QSystemTrayIcon::Trigger) << 2;
    QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << 3;
    // Only context, trigger and double click map to reasons 1 to 3; every other platform reason is
    // dropped.
    QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << 0;
    QTest::newRow("unknown") << int(QSystemTrayIcon::Unknown) << 0;
}

void SystemTrayIconTest::activationReasons()
{
    QFETCH(int, platformReason);
    QFETCH(int, reason);
    SystemTrayIcon tray;
    QSignalSpy spy(&tray, &SystemTrayIcon::activated);
    QCursor::setPos(321, 123);
    // Read back after the move, since the platform may clamp or refuse it; the emitted coordinates
    // must match this value.
    const QPoint pointer = QCursor::pos();
    // Emits the child's signal by hand, as a platform click would.
    emit platformIcon(tray)->activated(QSystemTrayIcon::ActivationReason(platformReason));
    if (reason == 0) {
        QCOMPARE(spy.count(), 0);
        return;
    }
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), reason);
    QCOMPARE(spy.at(0).at(1).toInt(), pointer.x());
    QCOMPARE(spy.at(0).at(2).toInt(), pointer.y());
}

void SystemTrayIconTest::iconFile_data()
{
    QTest::addColumn<QString>("source"); // empty: no file; "garbage": unreadable bytes
    QTest::addColumn<bool>("fallback");
    QTest::newRow("logo beside the program") << QStringLiteral(HALVARUNE_LOGO_ICO) << false;
    QTest::newRow("no icon file") << QString() << true;
    QTest::newRow("unreadable icon file") << QString("garbage") << true;
}

void SystemTrayIconTest::iconFile()
{
    QFETCH(QString, source);
    QFETCH(bool, fallback);
    // The icon's folder may not exist yet, so it is created before writing to it.
    QDir().mkpath(QFileInfo(SystemTrayIcon::iconPath()).path());
    if (source == "garbage") {
        QFile file(SystemTrayIcon::iconPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // No image reader accepts these bytes, so loading must fall back.
        file.write("not an icon at all");
    } else if (!source.isEmpty()) {
        QVERIFY(QFile::copy(source, SystemTrayIcon::iconPath()));
    }
    SystemTrayIcon tray;
    const QIcon icon = platformIcon(tray)->icon();
    QVERIFY(!icon.isNull());
    QVERIFY(!icon.availableSizes().isEmpty());
    const QImage shown = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    // The 32-pixel image equals the logo's 32-pixel frame only when the logo file was the source.
    QCOMPARE(shown == logoImage(32), !fallback);
}

QTEST_MAIN(SystemTrayIconTest)
#include "tst_systemtrayicon.moc"
