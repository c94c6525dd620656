// Runs the device manager as the program does (linked with the system's hidapi) and prints what it
// reports, one line each: "arrived PATH CFG", "removed PATH", "data PATH DPID VALUE". Takes commands
// on its standard input: "bool PATH DPID 0|1", "raw PATH DPID HEX", "reset PATH 0|1", "state PATH",
// "quit". Started with the stand-in library preloaded, it meets the device emulator's devices.

#include "HIDControl.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

void print(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void perform(HIDControl &hid, const QStringList &w)
{
    if (w.value(0) == "bool" && w.size() == 4)
        hid.dpBoolDataUpdated(w[1], uchar(w[2].toUInt()), uchar(w[3].toUInt()));
    else if (w.value(0) == "raw" && w.size() == 4)
        hid.dpRawDataUpdated(w[1], uchar(w[2].toUInt()), w[3]);
    else if (w.value(0) == "reset" && w.size() == 3)
        hid.hid_reset(w[1], w[2] == "1");
    else if (w.value(0) == "state" && w.size() == 2)
        hid.devStateQuery(w[1]);
    else if (w.value(0) == "quit")
        QCoreApplication::quit();
    else
        print("unknown command: " + w.join(' '));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    auto *hid = new HIDControl;
    QObject::connect(hid, &HIDControl::deviceArrived,
                     [](const QString &path, const QString &cfg) { print("arrived " + path + " " + cfg); });
    QObject::connect(hid, &HIDControl::deviceRemoved, [](const QString &path) { print("removed " + path); });
    QObject::connect(hid, &HIDControl::deviceDataReceive,
                     [](const QString &path, uchar dpid, const QVariant &v) {
                         print(QString("data %1 %2 %3").arg(path).arg(dpid).arg(v.toString()));
                     });

    std::thread([hid] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QStringList words = QString::fromStdString(line).split(' ', Qt::SkipEmptyParts);
            QMetaObject::invokeMethod(
                hid, [hid, words] { perform(*hid, words); }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }).detach();

    print("ready");
    const int status = app.exec();
    // As the program ends: the device manager goes, then the application object, with no event loop
    // between them.
    delete hid;
    return status;
}
