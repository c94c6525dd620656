// Storage writes and list model sync at growing sizes, each beside its floor measured in the same
// run: one JSON round trip of the whole map for the storage's writes; the settings layer's own save of
// the map for the storage's write-out of the file, once per burst of writes; one read of every field of
// every row that a sync must compare.
#include "QmlProgram.h"

#include <QtQml/qqmlextensionplugin.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJSValue>
#include <QQmlEngine>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>

// Links the statically built plugin so that the harness's import QuorilanSync resolves, giving it
// DeviceKVStorage and ListModelUtils.
Q_IMPORT_QML_PLUGIN(QuorilanSyncPlugin)

static const char *harness = R"(
import QtQuick
import QuorilanSync

Item {
    id: root

    // The map of the last measure, for the floor of its write-out.
    property var lastMap

    function record(i) {
        return { usbPath: "/dev/hidraw" + i, uuid: "HVR-" + (100000 + i), pid: "hvr-strip-01",
                 name: "Light " + i, imageUrl: "https://example.invalid/i.png", productId: "hvr-strip-01",
                 model: "HLS-01", firmware: "1.0.0", panelVersion: "1.0.0",
                 panelUrl: "https://example.invalid/p.zip", onlineStatus: true, kvStorage: true,
                 nameUpgrade: true, mcu_ver: "1.0.3" }
    }

    // Microseconds per call of fn, over enough calls to last about 300 ms.
    function perCall(fn) {
        let n = 1
        for (;;) {
            const t0 = Date.now()
            for (let i = 0; i < n; ++i)
                fn(i)
            const ms = Date.now() - t0
            if (ms >= 300)
                return ms * 1000 / n
            n *= 2
        }
    }

    function measure(n) {
        const list = []
        for (let i = 0; i < n; ++i)
            list.push(record(i))
        const kv = storage.createObject(root, { objectName: "bench" + n })
        for (let i = 0; i < n; ++i)
            kv.setMultiple(list[i].uuid, list[i])
        const out = {}
        out.write = perCall(i => kv.setMultiple(list[i % n].uuid, list[i % n]))
        out.syncNow = perCall(() => {
            for (let i = 0; i < n; ++i)
                kv.setMultiple(list[i].uuid, list[i])
        })
        out.writeFloor = perCall(() => JSON.parse(JSON.stringify(kv.devices)))
        out.writeOut = perCall(() => kv._write())
        lastMap = kv.devices

        const model = listModel.createObject(root)
        ListModelUtils.sync(model, list, { key: "usbPath" })
        const keys = Object.keys(list[0])
        out.syncSame = perCall(() => ListModelUtils.sync(model, list, { key: "usbPath" }))
        const flipped = list.map(r => Object.assign({}, r))
        out.syncOneChange = perCall(i => {
            flipped[n >> 1].onlineStatus = (i % 2) === 0
            ListModelUtils.sync(model, flipped, { key: "usbPath" })
        })
        out.syncFloor = perCall(() => {
            let x = 0
            for (let r = 0; r < model.count; ++r) {
                const row = model.get(r)
                for (let k = 0; k < keys.length; ++k)
                    if (row[keys[k]] !== undefined) ++x
            }
            return x
        })
        model.destroy()
        kv.destroy()
        return out
    }

    Component { id: storage; DeviceKVStorage {} }
    Component { id: listModel; ListModel {} }
}
)";

// Microseconds per call of fn, over enough calls to last about 300 ms.
template <typename Fn> double microsecondsPerCall(Fn fn)
{
    // n doubles until one batch lasts 300 ms, and only that batch is counted. At 1 ms a call,
    // batches of 1 to 256 calls fall short, 512 calls take about 512 ms, and the result is about
    // 1000 µs.
    for (qint64 n = 1;; n *= 2) {
        QElapsedTimer timer;
        timer.start();
        for (qint64 i = 0; i < n; ++i)
            fn();
        // The whole milliseconds of elapsed() only decide when to stop. The result divides the
        // nanosecond count, so very short calls keep their precision.
        if (timer.elapsed() >= 300)
            return double(timer.nsecsElapsed()) / 1000.0 / double(n);
    }
}

int main(int argc, char **argv)
{
    // Must be set before the QGuiApplication is built, since that picks the platform. A platform
    // already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made before the application and the engine, so the folder is removed only after both are
    // destroyed at the end of main.
    QTemporaryDir home;
    QGuiApplication app(argc, argv);
    // Gets the same temporary folder whose numbered subfolders the loop below gives each size. It
    // runs after the application object exists and before the harness creates any storage.
    useProgramSettings(home.path());
    QQmlEngine engine;
    // A null object means the harness text did not load, and the run ends with status 1.
    const std::unique_ptr<QObject> root = createFromText(engine, harness, QStringLiteral("bench_qmldata"));
    if (!root)
        return 1;

    // The tables below label row i with sizes[i], so results must be appended one per size in this
    // order.
    const int sizes[] = {10, 50, 200};
    QList<QVariantMap> results;
    for (int n : sizes) {
        // A settings file of its own for each size, so that every write-out writes one map.
        const QString folder = QStringLiteral("%1/%2").arg(home.path()).arg(n);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
        QVariant result;
        // The harness's measure takes and returns a JavaScript value, which crosses as a QVariant
        // holding a QJSValue. The next line turns its fields into a map of doubles keyed write,
        // syncNow, writeFloor, writeOut, syncSame, syncOneChange and syncFloor.
        QMetaObject::invokeMethod(root.get(), "measure", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, n));
        QVariantMap m = result.value<QJSValue>().toVariant().toMap();
        // The settings layer's own save of the same map, from the same JavaScript object.
        const QJSValue map = root->property("lastMap").value<QJSValue>();
        // A file of its own in the size's folder, so the floor's saves never touch the storage's
        // file.
        QSettings floor(folder + QLatin1String("/floor.ini"), QSettings::IniFormat);
        m.insert(QStringLiteral("writeOutFloor"), microsecondsPerCall([&] {
                     // Each timed call converts the JavaScript map to a variant and sets it whole.
                     // The sync then asks the settings layer to write it out, so the conversion
                     // and the save are both inside the figure.
                     floor.setValue(QStringLiteral("bench/devices"), map.toVariant());
                     floor.sync();
                 }));
        results.append(m);
    }
    const auto figure = [](const QVariantMap &m, const char *name) {
        return m.value(QLatin1String(name)).toDouble();
    };
    std::printf("%-8s %12s %14s %14s %14s\n", "records", "write us", "syncNow us", "floor us",
                "syncNow/floor");
    for (qsizetype i = 0; i < results.size(); ++i) {
        const QVariantMap &m = results.at(i);
        // The last column divides n writes by one round trip of the whole map. For example, 200
        // setMultiple calls taking 2000 µs against a 1000 µs round trip print 2.00.
        std::printf("%-8d %12.1f %14.1f %14.1f %14.2f\n", sizes[i], figure(m, "write"), figure(m, "syncNow"),
                    figure(m, "writeFloor"), figure(m, "syncNow") / figure(m, "writeFloor"));
    }
    std::printf(
        "write: one setMultiple into a map of that many records; syncNow: one setMultiple per record;\n"
        "floor: one JSON round trip of the whole map.\n\n");
    std::printf("%-8s %14s %14s\n", "records", "write-out us", "floor us");
    // Same row order as the first table. writeOutFloor comes from the C++ side, and writeOut comes
    // from the harness.
    for (qsizetype i = 0; i < results.size(); ++i) {
        const QVariantMap &m = results.at(i);
        std::printf("%-8d %14.1f %14.1f\n", sizes[i], figure(m, "writeOut"), figure(m, "writeOutFloor"));
    }
    std::printf(
        "write-out: the whole map into the settings file, once per burst of writes (checked and put in\n"
        "place whole); floor: the settings layer's own save of the same map.\n\n");
    std::printf("%-8s %14s %16s %14s\n", "records", "sync same us", "sync 1 change us", "floor us");
    // syncSame re-syncs the unchanged list, and syncOneChange flips onlineStatus of row n >> 1
    // (row 5 of 10) on each call. Both are set beside syncFloor's plain read of every field of
    // every row.
    for (qsizetype i = 0; i < results.size(); ++i) {
        const QVariantMap &m = results.at(i);
        std::printf("%-8d %14.1f %16.1f %14.1f\n", sizes[i], figure(m, "syncSame"),
                    figure(m, "syncOneChange"), figure(m, "syncFloor"));
    }
    std::printf(
        "sync: ListModelUtils.sync of an unchanged list and of a list with one changed field; floor:\n"
        "one read of every field of every row.\n");
    return 0;
}
