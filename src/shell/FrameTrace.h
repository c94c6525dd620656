#pragma once

#include <QEvent>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QVariant>

#include <cstdio>

// Marks the first frame of each window with the window's native id, for the end-to-end harness: until
// it has drawn, a new window shows what lay beneath it, which a screenshot must not take for the
// window. Silent unless HALVARUNE_FRAME_TRACE is set.
namespace FrameTrace {

class Watcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = event->type() == QEvent::Expose ? qobject_cast<QQuickWindow *>(watched) : nullptr;
        if (!window || window->property("frameTraced").toBool())
            return false;
        window->setProperty("frameTraced", true);
        const unsigned long long id = window->winId();
        // Marked on the render thread the moment the frame is swapped.
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [id] {
                std::fprintf(stderr, "frame-trace 0x%llx\n", id);
                std::fflush(stderr);
            },
            Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
        return false;
    }
};

inline void install(QGuiApplication &app)
{
    if (!qEnvironmentVariableIsEmpty("HALVARUNE_FRAME_TRACE"))
        app.installEventFilter(new Watcher(&app));
}

} // namespace FrameTrace
