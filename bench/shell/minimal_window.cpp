#include <QGuiApplication>
#include <QQmlApplicationEngine>

// The floor of the start-up benchmark: the least a Qt Quick program must do to show a window of the
// program's size and colour.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nimport QtQuick.Window\n"
                    "Window { width: 1180; height: 700; flags: Qt.Window | Qt.FramelessWindowHint;"
                    " visible: true; color: \"#090B19\" }");
    if (engine.rootObjects().isEmpty())
        return -1;
    return app.exec();
}
