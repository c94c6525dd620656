// From a device being plugged in to its card drawn with the cloud's product name, in the program's
// own window (its QML, the device manager on the emulated bus, the local cloud stand-in, a private
// Xvfb), beside its floor measured on the same plugs: plug to the device manager's deviceArrived.
#include "BenchStats.h"
#include "HIDControl.h"
#include "LanguageManager.h"
#include "QmlTypes.h"
#include "cloudsim.h"
#include "hidsim.h"
#include "testservers.h"

#include <QtQml/qqmlextensionplugin.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(QuorilanSyncPlugin)

namespace {

using Clock = std::chrono::steady_clock;

const char *const kUuid = "HVR-A1B2C3D4E5F60001";
const char *const kCloudName = "Halvarune Light Strip";

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Only warnings reach the terminal; the device link and the list log every step at debug level.
void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// A card of the grid showing this path with this name.
bool cardShows(QQuickItem *grid, const QString &path, const QString &name)
{
    const QList<QQuickItem *> items = grid->property("contentItem").value<QQuickItem *>()->childItems();
    for (QQuickItem *item : items) {
        if (item->property("usbPath").toString() == path && item->property("name").toString() == name)
            return item->isVisible();
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 15;
    QTemporaryDir home;
    for (const char *sub : {"config", "data", "cache", "runtime"})
        QDir(home.path()).mkpath(QString::fromLatin1(sub));
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home.path() + "/runtime").toUtf8());
    QFile::setPermissions(home.path() + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    testservers::XvfbServer xvfb(QStringLiteral("1280x800x24"));
    QString error;
    if (!xvfb.start(&error)) {
        std::fprintf(stderr, "Xvfb: %s\n", qPrintable(error));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qInstallMessageHandler(quietHandler);

    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Halvarune"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvarune"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.8.5"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path() + "/data");

    CloudSim cloud;
    if (!cloud.start(QStringList{QStringLiteral(HALVARUNE_CLOUD_FILES)},
                     QStringLiteral(HALVARUNE_CLOUD_PRODUCTS))) {
        std::fprintf(stderr, "the cloud stand-in did not start\n");
        return 1;
    }

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    registerQmlTypes();
    LanguageManager language(&engine);
    engine.rootContext()->setContextProperty(QStringLiteral("Language"), &language);
    engine.rootContext()->setContextProperty(QStringLiteral("startMinimized"), QString());
    engine.rootContext()->setContextProperty(QStringLiteral("serviceHostOverride"), cloud.base());
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/QuorilanSync/Main.qml")));
    auto *window =
        engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window) {
        std::fprintf(stderr, "the main window did not load\n");
        return 1;
    }
    auto *grid = window->findChild<QQuickItem *>(QStringLiteral("deviceGrid"));
    auto *hid = window->findChild<HIDControl *>();
    if (!grid || !hid) {
        std::fprintf(stderr, "no device grid or device manager in the window\n");
        return 1;
    }
    spinUntil([&] { return window->isExposed(); }, 10000);

    // A frame shows the card when the card was in the scene as the frame was synchronised (the GUI
    // thread waits meanwhile) and that frame has then been swapped onto the screen.
    QString wantedPath;
    std::atomic<bool> inScene{false};
    std::atomic<bool> drawn{false};
    Clock::time_point drawnAt, arrivedAt;
    bool arrived = false;
    QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, window,
        [&] {
            if (!wantedPath.isEmpty() && !inScene &&
                cardShows(grid, wantedPath, QString::fromLatin1(kCloudName)))
                inScene = true;
        },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            if (inScene && !drawn) {
                drawnAt = Clock::now();
                drawn = true;
            }
        },
        Qt::DirectConnection);
    QObject::connect(hid, &HIDControl::deviceArrived, hid, [&](const QString &path, const QString &) {
        if (path == wantedPath && !arrived) {
            arrivedAt = Clock::now();
            arrived = true;
        }
    });

    std::vector<double> toCard, toArrival, arrivalToCard;
    const std::string product =
        std::string(R"({"uuid":")") + kUuid + R"(","pid":"p1","mcu_ver":"1.0.3","sub_ver":"1"})";
    // The first round also loads the card's images and the QML of the card; it is not counted.
    for (int i = 0; i <= rounds; ++i) {
        const QString path = QStringLiteral("/dev/hidraw-bench%1").arg(i);
        wantedPath = path;
        inScene = false;
        drawn = false;
        arrived = false;
        // Plugged at any moment of the bus scan's period, as a user plugs.
        QElapsedTimer pause;
        pause.start();
        const int phase = QRandomGenerator::global()->bounded(500);
        spinUntil([&] { return pause.elapsed() >= phase; }, 1000);
        const auto plugged = Clock::now();
        hidsim::addDevice(product, path.toStdString());
        if (!spinUntil([&] { return arrived && drawn; }, 20000)) {
            std::fprintf(stderr, "round %d: the card never showed\n", i);
            return 1;
        }
        if (i > 0) {
            toCard.push_back(msBetween(plugged, drawnAt));
            toArrival.push_back(msBetween(plugged, arrivedAt));
            arrivalToCard.push_back(msBetween(arrivedAt, drawnAt));
        }
        // Gone from the bus, the list and the storage, so the next card is again the first one.
        hidsim::unplug(path.toStdString());
        QMetaObject::invokeMethod(hid, "removeDeviceByUsbPath", Q_ARG(QVariant, path),
                                  Q_ARG(QVariant, QString::fromLatin1(kUuid)));
        spinUntil([&] { return grid->property("count").toInt() == 0; }, 5000);
    }

    const Stats card = stats(toCard), floor = stats(toArrival), share = stats(arrivalToCard);
    std::printf("plug to card drawn with the cloud's name (%d plugs, bus scan every 500 ms)\n", rounds);
    std::printf("                                       median      p90      max\n");
    std::printf("  plug -> card drawn                 %7.1f  %7.1f  %7.1f ms\n", card.median, card.p90,
                card.max);
    std::printf("  floor: plug -> deviceArrived       %7.1f  %7.1f  %7.1f ms\n", floor.median, floor.p90,
                floor.max);
    std::printf("  deviceArrived -> card drawn        %7.1f  %7.1f  %7.1f ms\n", share.median, share.p90,
                share.max);
    return 0;
}
