/*
 * Tests the single-instance guard. The first SingleInstance in a session holds a shared memory
 * segment, and later guards report isAlreadyRunning(). startListening() opens a local socket, and
 * sendArgumentsToRunningInstance() sends a compact JSON array of arguments to it, which the guard
 * reports through newInstanceDetected. Each test points TMPDIR at a folder of its own, so the
 * names one test derives never meet another's. Tests build the guard, check it holds, start
 * listening and attach a QSignalSpy before sending, while raw QLocalSocket and POSIX clients probe
 * malformed, silent, idle and split messages.
 */
#include "SingleInstance.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSharedMemory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

class SingleInstanceTest final : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstHoldsSecondSeesIt();
    void segmentFreedAfterHolderEnds();
    void staleSegmentOfDeadHolderIsRecovered();
    void socketIsUserOnly();
    void handOverCarriesArguments_data();
    void handOverCarriesArguments();
    void wireMessageIsCompactJsonArray_data();
    void wireMessageIsCompactJsonArray();
    void malformedMessageGivesEmptyList_data();
    void malformedMessageGivesEmptyList();
    void silentClientGivesNoSignal();
    void idleClientIsDroppedAfterThreeSeconds();
    void messageInTwoPiecesIsReadFromFirstOnly();
    void twoQuickHandOversGiveTwoSignals();
    void senderWithoutServerGivesUp();
    void listenFailureIsLogged();

private:
    // Replaced in init() and deleted in cleanup(), which removes the folder together with anything
    // a test left inside it.
    std::unique_ptr<QTemporaryDir> m_tmp;
};

void SingleInstanceTest::init()
{
    // The segment's key file and the socket lie in the temporary folder: one of our own per test.
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    // Must be set before any guard is built in the test, so that both the segment key and the
    // socket name derived by the guard point into this folder.
    qputenv("TMPDIR", m_tmp->path().toUtf8());
}

void SingleInstanceTest::cleanup()
{
    // Deleting the folder also clears a socket file or key file left behind by a test that failed
    // halfway.
    m_tmp.reset();
    qunsetenv("TMPDIR");
}

void SingleInstanceTest::firstHoldsSecondSeesIt()
{
    SingleInstance first;
    // In a fresh TMPDIR no segment exists yet, so the first guard takes it.
    QVERIFY(!first.isAlreadyRunning());
    SingleInstance second;
    QVERIFY(second.isAlreadyRunning());
    // A live holder survives the stale-segment probe of later starts.
    SingleInstance third;
    QVERIFY(third.isAlreadyRunning());
}

void SingleInstanceTest::segmentFreedAfterHolderEnds()
{
    {
        // When this block ends, destroying the holder must release the segment, or next would see
        // a running instance.
        SingleInstance first;
        QVERIFY(!first.isAlreadyRunning());
    }
    SingleInstance next;
    QVERIFY(!next.isAlreadyRunning());
}

void SingleInstanceTest::staleSegmentOfDeadHolderIsRecovered()
{
    // A holder that dies without detaching, as after kill -9.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    // The child leaves through _exit, which skips destructors, so its segment is never detached;
    // exit code 0 means it did become the holder.
    if (child == 0) {
        SingleInstance holder;
        _exit(holder.isAlreadyRunning() ? 1 : 0);
    }
    int status = 0;
    // The child's pid from waitpid, a normal exit and status 0 together prove a holder existed and
    // died.
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    // Left over, seen without attaching: the last one to detach from a segment removes it, which
    // would leave nothing stale for the guard to recover.
    QSharedMemory leftOver(SingleInstance::sharedMemoryKey());
    // create(1) failing with AlreadyExists proves the orphaned segment is still there.
    QVERIFY(!leftOver.create(1));
    QCOMPARE(leftOver.error(), QSharedMemory::AlreadyExists);

    // The guard must treat the orphan as free and take it over; later then sees next as a live
    // holder.
    SingleInstance next;
    QVERIFY(!next.isAlreadyRunning());
    SingleInstance later;
    QVERIFY(later.isAlreadyRunning());
}

void SingleInstanceTest::socketIsUserOnly()
{
    SingleInstance guard;
    QVERIFY(!guard.isAlreadyRunning());
    guard.startListening();
    const QFileInfo socket(SingleInstance::serverName());
    QVERIFY(socket.exists());
    QCOMPARE(socket.path(), m_tmp->path());
    // The socket file may carry no group or other bits, so masking its permissions must leave
    // nothing.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(socket.permissions() & others, QFile::Permissions());
}

void SingleInstanceTest::handOverCarriesArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("one flag") << QStringList{"--silent"};
    // Raw strings keep the quote and backslashes literal; R"(\")" is two characters, and all must
    // arrive unchanged.
    QTest::newRow("quote and backslash unchanged") << QStringList{R"(a"b)", R"(C:\dir\file)", R"(\")"};
    // An empty string must survive as its own element, and non-Latin text must round-trip
    // unchanged.
    QTest::newRow("blanks, empty and non-latin") << QStringList{"two words", "", "设备 ✓"};
}

void SingleInstanceTest::handOverCarriesArguments()
{
    QFETCH(QStringList, arguments);
    SingleInstance guard;
    QVERIFY(!guard.isAlreadyRunning());
    guard.startListening();
    // The spy exists before sending, and QTRY_COMPARE keeps processing events until the
    // asynchronous signal is counted.
    QSignalSpy spy(&guard, &SingleInstance::newInstanceDetected);
    QVERIFY(sendArgumentsToRunningInstance(arguments));
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toStringList(), arguments);
}

void SingleInstanceTest::wireMessageIsCompactJsonArray_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("no arguments") << QStringList() << QByteArray("[]");
    QTest::newRow("two arguments") << QStringList{"--silent", "x y"} << QByteArray(R"(["--silent","x y"])");
    // a"b\c, five characters, goes on the wire as "a\"b\\c" with JSON escapes, and the array holds
    // no spaces.
    QTest::newRow("escaped quote and backslash") << QStringList{R"(a"b\c)"} << QByteArray(R"(["a\"b\\c"])");
}

void SingleInstanceTest::wireMessageIsCompactJsonArray()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, wire);
    QLocalServer server;
    // A plain QLocalServer listens under the guard's name, so the test sees the raw bytes the
    // sender writes.
    QVERIFY(server.listen(SingleInstance::serverName()));
    QVERIFY(sendArgumentsToRunningInstance(arguments));
    QVERIFY(server.waitForNewConnection(2000));
    QLocalSocket *socket = server.nextPendingConnection();
    QByteArray received;
    // Reads until the sender has closed and the buffer is empty, or until 2 s pass with no data,
    // so a message sent in several writes is collected whole.
    while (socket->state() == QLocalSocket::ConnectedState || socket->bytesAvailable()) {
        if (!socket->bytesAvailable() && !socket->waitForReadyRead(2000))
            break;
        received += socket->readAll();
    }
    QCOMPARE(received, wire);
}

void SingleInstanceTest::malformedMessageGivesEmptyList_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QStringList>("expected");
    // Anything that is not a JSON array still gives one signal, with an empty list.
    QTest::newRow("json object") << QByteArray(R"({"a":"b"})") << QStringList();
    QTest::newRow("not json") << QByteArray("--silent") << QStringList();
    QTest::newRow("cut-off array") << QByteArray(R"(["a",)") << QStringList();
    // Inside an array each non-string becomes an empty string, so ["a",1,null,"b"] gives four
    // entries.
    QTest::newRow("non-string elements give empty text")
        << QByteArray(R"(["a",1,null,"b"])") << QStringList{"a", "", "", "b"};
}

void SingleInstanceTest::malformedMessageGivesEmptyList()
{
    QFETCH(QByteArray, message);
    QFETCH(QStringList, expected);
    SingleInstance guard;
    QVERIFY(!guard.isAlreadyRunning());
    guard.startListening();
    QSignalSpy spy(&guard, &SingleInstance::newInstanceDetected);
    QLocalSocket client;
    client.connectToServer(SingleInstance::serverName());
    QVERIFY(client.waitForConnected(2000));
    // Written straight to the socket, not through sendArgumentsToRunningInstance, so malformed
    // bytes reach the guard as they are.
    client.write(message);
    QVERIFY(client.waitForBytesWritten(2000));
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toStringList(), expected);
}

void SingleInstanceTest::silentClientGivesNoSignal()
{
    SingleInstance guard;
    QVERIFY(!guard.isAlreadyRunning());
    guard.startListening();
    QSignalSpy spy(&guard, &SingleInstance::newInstanceDetected);
    {
        QLocalSocket client;
        client.connectToServer(SingleInstance::serverName());
        QVERIFY(client.waitForConnected(2000));
        // Connects and leaves without writing a byte, which must not count as a hand-over.
        client.disconnectFromServer();
    }
    // A proper hand-over after it: exactly its own signal arrives, none for the silent client.
    QVERIFY(sendArgumentsToRunningInstance({"after"}));
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toStringList(), QStringList{"after"});
    // Waits 200 ms more, so a late signal caused by the silent client would still be counted.
    QTest::qWait(200);
    QCOMPARE(spy.count(), 1);
}

void SingleInstanceTest::idleClientIsDroppedAfterThreeSeconds()
{
    SingleInstance guard;
    QVERIFY(!guard.isAlreadyRunning());
    guard.startListening();
    QSignalSpy spy(&guard, &SingleInstance::newInstanceDetected);
    QElapsedTimer timer;
    timer.start();
    QLocalSocket idle;
    idle.connectToServer(SingleInstance::serverName());
    QVERIFY(idle.waitForConnected(2000));
    // The reader waits for the idle client, then drops it without a signal.
    QTRY_COMPARE_WITH_TIMEOUT(idle.state(), QLocalSocket::UnconnectedState, 15000);
    // At least 3 s, with 100 ms of slack for timer granularity.
    QVERIFY2(timer.elapsed() >= 2900, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(spy.count(), 0);
    // The server goes on serving.
    QVERIFY(sendArgumentsToRunningInstance({"next"}));
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toStringList(), QStringList{"next"});
}

void SingleInstanceTest::messageInTwoPiecesIsReadFromFirstOnly()
{
    SingleInstance guard;
    QVERIFY(!guard.isAlreadyRunning());
    guard.startListening();
    QSignalSpy spy(&guard, &SingleInstance::newInstanceDetected);
    // Set by the signal in the main thread and polled by the client thread, hence atomic.
    std::atomic<bool> signalled{false};
    connect(&guard, &SingleInstance::newInstanceDetected, this, [&] { signalled = true; });
    // A client in another thread: the second piece follows once the first has been reported, or
    // after 5 s when the reader is still waiting for more.
    const QByteArray path = QFile::encodeName(SingleInstance::serverName());
    std::thread client([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most sun_path's size minus one, so the zeroed last byte keeps the path
        // terminated.
        std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) {
            ::send(fd, "[\"a\",", 5, MSG_NOSIGNAL);
            // 500 rounds of 10 ms give the 5 s limit, stopping early once the first piece has been
            // reported.
            for (int i = 0; i < 500 && !signalled; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::send(fd, "\"b\"]", 4, MSG_NOSIGNAL);
        }
        ::close(fd);
    });
    // The cut-off first piece alone yields one signal with an empty list, and the second piece
    // must add no further signal.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 15000);
    client.join();
    QCOMPARE(spy.at(0).at(0).toStringList(), QStringList());
    QTest::qWait(200);
    QCOMPARE(spy.count(), 1);
}

void SingleInstanceTest::twoQuickHandOversGiveTwoSignals()
{
    SingleInstance guard;
    QVERIFY(!guard.isAlreadyRunning());
    guard.startListening();
    QSignalSpy spy(&guard, &SingleInstance::newInstanceDetected);
    // Two connections sent back to back must each be read and reported, in the order they were
    // sent.
    QVERIFY(sendArgumentsToRunningInstance({"one"}));
    QVERIFY(sendArgumentsToRunningInstance({"two"}));
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toStringList(), QStringList{"one"});
    QCOMPARE(spy.at(1).at(0).toStringList(), QStringList{"two"});
}

void SingleInstanceTest::senderWithoutServerGivesUp()
{
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!sendArgumentsToRunningInstance({"--silent"}));
    // Without a server the sender must give up in under 5 s, written as 2000 + 3000 ms.
    QVERIFY2(timer.elapsed() < 2000 + 3000, qPrintable(QString::number(timer.elapsed())));
}

void SingleInstanceTest::listenFailureIsLogged()
{
    // A socket path longer than the platform allows cannot be listened on.
    const QString deep = m_tmp->path() + QLatin1Char('/') + QString(120, QLatin1Char('d'));
    QVERIFY(QDir().mkpath(deep));
    // Changed after init(), so the guard built next derives its socket path inside the deep
    // folder.
    qputenv("TMPDIR", deep.toUtf8());
    SingleInstance guard;
    QVERIFY(!guard.isAlreadyRunning());
    // Registered before startListening(), so the warning is consumed rather than printed, and the
    // test fails if it never appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^SingleInstance: 无法启动本地服务器 .+"));
    guard.startListening();
    // A failed listen leaves no server, so a hand-over is refused.
    QVERIFY(!sendArgumentsToRunningInstance({}));
}

QTEST_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
