#include "TerminationSignals.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <memory>

// From main() on, the program holds the quit signals back in every thread and ignores SIGPIPE. What it
// starts as a process of its own (a browser for a link, by a detached process) must not inherit that:
// it must still end on a logout's SIGTERM, and as usual when the reader of its output goes.
class TerminationSignalsTest final : public QObject
{
    Q_OBJECT
private slots:
    void detachedProcessStartsWithQuitSignalsOpen_data();
    void detachedProcessStartsWithQuitSignalsOpen();
};

void TerminationSignalsTest::detachedProcessStartsWithQuitSignalsOpen_data()
{
    QTest::addColumn<bool>("fromOtherThread");
    QTest::newRow("from the application's thread") << false;
    QTest::newRow("from another thread") << true;
}

void TerminationSignalsTest::detachedProcessStartsWithQuitSignalsOpen()
{
    QFETCH(bool, fromOtherThread);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString maskFile = dir.filePath(QStringLiteral("sigblk"));
    // bash, unlike sh, keeps the signal mask it is given. It reads its own status with builtins, before
    // it forks anything: around a fork it blocks SIGTERM, SIGINT and SIGCHLD itself for a moment.
    const auto start = [&maskFile] {
        return QProcess::startDetached(
            QStringLiteral("/bin/bash"),
            {QStringLiteral("-c"),
             QStringLiteral("while IFS= read -r line; do case $line in SigBlk*|SigIgn*) echo \"$line\";; "
                            "esac; done < /proc/$$/status > '%1.part' && mv '%1.part' '%1'")
                 .arg(maskFile)});
    };
    bool started = false;
    if (fromOtherThread) {
        std::unique_ptr<QThread> thread(QThread::create([&] { started = start(); }));
        thread->start();
        QVERIFY(thread->wait());
    } else {
        started = start();
    }
    QVERIFY(started);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(maskFile), 30000);
    QFile file(maskFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith("SigBlk:"), lines[0].constData());
    QVERIFY2(lines[1].startsWith("SigIgn:"), lines[1].constData());
    const quint64 blocked = lines[0].mid(7).trimmed().toULongLong(nullptr, 16);
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        QVERIFY2(!(blocked & (quint64(1) << (signal - 1))), qPrintable(QString::number(signal)));
    const quint64 ignored = lines[1].mid(7).trimmed().toULongLong(nullptr, 16);
    QVERIFY2(!(ignored & (quint64(1) << (SIGPIPE - 1))), lines[1].constData());
}

int main(int argc, char **argv)
{
    // As the program's main() does, before anything can start a thread.
    TerminationSignals::holdBack();
    struct sigaction pipeAction = {};
    if (::sigaction(SIGPIPE, nullptr, &pipeAction) != 0 || pipeAction.sa_handler != SIG_IGN)
        qFatal("SIGPIPE is not ignored");
    QCoreApplication app(argc, argv);
    TerminationSignalsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_terminationsignals.moc"
