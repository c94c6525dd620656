// A bare window that prints every pointer and key event it gets, one line each, so that the harness's
// input can be checked against what a Qt program really receives. Like the program, it marks its first
// frame ("frame-trace 0x<window id>"); `--first-frame-after <ms>` holds that frame back, as a slow
// program's new window does.

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>

#include <cstdio>

namespace {

void print(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class ProbeWindow final : public QRasterWindow
{
public:
    void holdFirstFrame(int ms)
    {
        m_held = true;
        QTimer::singleShot(ms, this, [this] {
            m_held = false;
            update();
        });
    }

protected:
    bool event(QEvent *event) override
    {
        // Swallowed, nothing is drawn: the window shows what lay beneath it.
        if (m_held && (event->type() == QEvent::Expose || event->type() == QEvent::Paint ||
                       event->type() == QEvent::UpdateRequest))
            return true;
        return QRasterWindow::event(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(QRect(QPoint(), size()), QColor(0x20, 0x60, 0xa0));
        if (!m_drawn) {
            m_drawn = true;
            print(QStringLiteral("frame-trace 0x%1").arg(winId(), 0, 16));
        }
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

    bool m_held = false;
    bool m_drawn = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    ProbeWindow window;
    window.resize(400, 300);
    const QStringList arguments = app.arguments();
    const int hold = arguments.indexOf(QStringLiteral("--first-frame-after"));
    if (hold > 0)
        window.holdFirstFrame(arguments.value(hold + 1).toInt());
    window.show();
    print(QStringLiteral("probe ready"));
    return app.exec();
}
