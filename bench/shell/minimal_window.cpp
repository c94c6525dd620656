#include "StartupTrace.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

// The floor of the start-up benchmark: the least a Qt Quick program must do to show a window of the
// program's size and colour. It writes the program's start-up marks at the same steps (its main
// stands for the program's qMain), so the benchmark can set each phase beside the program's.
int main(int argc, char *argv[])
{
    StartupTrace::mark("qMain");
    QGuiApplication app(argc, argv);
    StartupTrace::mark("application");
    QQmlApplicationEngine engine;
    StartupTrace::mark("engine");
    engine.loadData("import QtQuick\nimport QtQuick.Window\n"
                    "Window { width: 1180; height: 700; flags: Qt.Window | Qt.FramelessWindowHint;"
                    " visible: true; color: \"#090B19\" }");
    if (engine.rootObjects().isEmpty())
        return -1;
    StartupTrace::mark("loaded");
    if (auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst())) {
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window, [] { StartupTrace::mark("frame"); },
            Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    }
    return app.exec();
}
