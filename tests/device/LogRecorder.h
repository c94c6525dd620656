#pragma once

// Records every log line of the process, from any thread, so tests can assert on the fixed log texts
// and count objects that log their construction and destruction (read and scan workers).

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class LogRecorder
{
public:
    enum Forwarding { ForwardAll, Quiet };
    // Installs over the test framework's handler (inside a test run, so QTest::ignoreMessage still
    // works when lines are forwarded). A quiet recorder forwards only info, critical and fatal messages.
    static void install(Forwarding forwarding)
    {
        QMutexLocker lock(&state().mutex);
        state().quiet = forwarding == Quiet;
        state().previous = qInstallMessageHandler(&handler);
    }
    static void uninstall()
    {
        QMutexLocker lock(&state().mutex);
        qInstallMessageHandler(state().previous);
        state().previous = nullptr;
    }

    static QStringList lines()
    {
        QMutexLocker lock(&state().mutex);
        return state().lines;
    }
    static int count(const QString &line)
    {
        QMutexLocker lock(&state().mutex);
        return int(state().lines.count(line));
    }
    static int countStartingWith(const QString &prefix)
    {
        QMutexLocker lock(&state().mutex);
        int n = 0;
        for (const QString &l : std::as_const(state().lines))
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
    static void clear()
    {
        QMutexLocker lock(&state().mutex);
        state().lines.clear();
    }

    // Read workers and scan workers constructed and not yet destroyed.
    static int liveReaders()
    {
        QMutexLocker lock(&state().mutex);
        return state().liveReaders;
    }
    static int liveScans()
    {
        QMutexLocker lock(&state().mutex);
        return state().liveScans;
    }

private:
    struct State
    {
        QMutex mutex;
        QStringList lines;
        QtMessageHandler previous = nullptr;
        bool quiet = false;
        int liveReaders = 0;
        int liveScans = 0;
    };
    static State &state()
    {
        static State *s = new State; // threads may still log while the process ends
        return *s;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        QtMessageHandler forward = nullptr;
        {
            QMutexLocker lock(&state().mutex);
            State &s = state();
            // Keep memory bounded in long stress runs: counters carry what matters there.
            if (s.lines.size() < 200000)
                s.lines.append(message);
            if (message == QLatin1String("HIDReceive"))
                ++s.liveReaders;
            else if (message == QLatin1String("~HIDReceive"))
                --s.liveReaders;
            else if (message == QLatin1String("HIDThread"))
                ++s.liveScans;
            else if (message == QLatin1String("~HIDThread"))
                --s.liveScans;
            if (!s.quiet || type == QtInfoMsg || type == QtCriticalMsg || type == QtFatalMsg)
                forward = s.previous;
        }
        if (forward)
            forward(type, context, message);
    }
};
