// The program's two storages ("platform" and "deviceList") on a settings folder of the test's, writing
// bursts of records as the device list does, for tst_storagekill. Prints one line each:
//   LOADED {"platform": {...}, "deviceList": {...}}   the records as the storages read them at start
//   BURST G                                            before it writes generation G
//   WROTE G                                            once generation G is in the file
// Generation G is the records rec000.. with the fields recordOf(G, i) below (the test builds the same)
// and the preference record {"gen": G}. A burst is written either by destroying the storages (as at
// exit; they are then made anew and read the file again) or, every fourth, by the event loop as in a
// run. Options: --dir DIR (the settings folder), --once G (write generation G, run until the storages
// have written it but at most --wait MS, 3000 by default, and quit).
#include "QmlProgram.h"

#include <QtQml/qqmlextensionplugin.h>

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJSValue>
#include <QTimer>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(QuorilanSyncPlugin)

namespace {

const char *harness = R"(
import QtQuick
import QuorilanSync

Item {
    id: root

    readonly property int records: 100
    property Item pair: null

    function nameOf(i) {
        return "rec" + ("00" + i).slice(-3)
    }

    function recordOf(g, i) {
        return { name: "Light " + i, gen: g, index: i, onlineStatus: (g + i) % 2 === 0,
                 note: "x".repeat((g * 7 + i * 3) % 200), zones: [g % 5, i % 7, (g + i) % 11] }
    }

    function open() {
        pair = pairComponent.createObject(root)
    }

    function loaded() {
        const out = { platform: {}, deviceList: {} }
        const storages = { platform: pair.platform, deviceList: pair.devices }
        for (const group in storages) {
            const names = storages[group].getAllUuids()
            for (let i = 0; i < names.length; ++i)
                out[group][names[i]] = storages[group].getAll(names[i])
        }
        return JSON.stringify(out)
    }

    function pending() {
        return pair.platform._dirty || pair.devices._dirty
    }

    function nextGeneration() {
        return pair.platform.get("platform", "gen", -1) + 1
    }

    function burst(g) {
        for (let i = 0; i < records; ++i)
            pair.devices.setMultiple(nameOf(i), recordOf(g, i))
        pair.platform.set("platform", "gen", g)
    }

    Component {
        id: pairComponent

        Item {
            property alias platform: platformKV
            property alias devices: devKV

            DeviceKVStorage {
                id: platformKV

                objectName: "platform"
            }

            DeviceKVStorage {
                id: devKV

                objectName: "deviceList"
            }
        }
    }
}
)";

void print(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("settings folder"),
                                       QStringLiteral("dir"));
    const QCommandLineOption onceOption(QStringLiteral("once"), QStringLiteral("generation"),
                                        QStringLiteral("g"));
    const QCommandLineOption waitOption(QStringLiteral("wait"), QStringLiteral("longest run after --once"),
                                        QStringLiteral("ms"), QStringLiteral("3000"));
    parser.addOptions({dirOption, onceOption, waitOption});
    parser.process(app);

    useProgramSettings(parser.value(dirOption));
    QQmlEngine engine;
    const std::unique_ptr<QObject> root = createFromText(engine, harness, QStringLiteral("storage_writer"));
    if (!root)
        return 1;
    const auto call = [&root](const char *method, const QVariant &argument = {}) {
        QVariant result;
        if (argument.isValid())
            QMetaObject::invokeMethod(root.get(), method, Q_RETURN_ARG(QVariant, result),
                                      Q_ARG(QVariant, argument));
        else
            QMetaObject::invokeMethod(root.get(), method, Q_RETURN_ARG(QVariant, result));
        return result.metaType() == QMetaType::fromType<QJSValue>() ? result.value<QJSValue>().toVariant()
                                                                    : result;
    };
    // Destroyed now, not later: the storages hand over and the settings objects write on the way out.
    const auto closePair = [&root] { delete root->property("pair").value<QObject *>(); };

    call("open");
    print(QStringLiteral("LOADED ") + call("loaded").toString());

    if (parser.isSet(onceOption)) {
        const int generation = parser.value(onceOption).toInt();
        print(QStringLiteral("BURST %1").arg(generation));
        call("burst", generation);
        QElapsedTimer running;
        running.start();
        do
            runEventLoop(50);
        while (call("pending").toBool() && running.elapsed() < parser.value(waitOption).toInt());
        closePair();
        return 0;
    }

    for (int generation = call("nextGeneration").toInt(), burst = 1;; ++generation, ++burst) {
        print(QStringLiteral("BURST %1").arg(generation));
        call("burst", generation);
        if (burst % 4 == 0) {
            runEventLoop(700);
            continue;
        }
        closePair();
        print(QStringLiteral("WROTE %1").arg(generation));
        call("open");
    }
}
