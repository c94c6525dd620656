// A bare window that prints every pointer and key event it gets, one line each, so that the harness's
// input can be checked against what a Qt program really receives.

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>

#include <cstdio>

namespace {

void print(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class ProbeWindow final : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(QRect(QPoint(), size()), QColor(0x20, 0x60, 0xa0));
    }
    void mousePressEvent(QMouseEvent *event) override { printMouse("press", event); }
    void mouseReleaseEvent(QMouseEvent *event) override { printMouse("release", event); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { printMouse("double", event); }
    void mouseMoveEvent(QMouseEvent *event) override { printMouse("move", event); }
    void keyPressEvent(QKeyEvent *event) override { printKey("key", event); }
    void keyReleaseEvent(QKeyEvent *event) override { printKey("keyup", event); }

private:
    static void printMouse(const char *what, QMouseEvent *event)
    {
        const QPoint p = event->position().toPoint();
        print(QStringLiteral("%1 button=%2 buttons=%3 at=%4,%5")
                  .arg(QLatin1String(what))
                  .arg(int(event->button()))
                  .arg(int(event->buttons()))
                  .arg(p.x())
                  .arg(p.y()));
    }
    static void printKey(const char *what, QKeyEvent *event)
    {
        print(QStringLiteral("%1 0x%2 text=%3")
                  .arg(QLatin1String(what))
                  .arg(event->key(), 0, 16)
                  .arg(event->text().isEmpty() || event->text().at(0).isPrint() ? event->text()
                                                                                : QStringLiteral("-")));
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    ProbeWindow window;
    window.resize(400, 300);
    window.show();
    print(QStringLiteral("probe ready"));
    return app.exec();
}
