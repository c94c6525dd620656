/*
 * Tests the HID write task (HIDSend) and read worker (HIDReceive) against devices on the hidsim
 * bus. WriteTaskTest sends frames and reads back what hidsim logged: the 65-byte reports, the
 * frames it assembled and the reports it dropped. ReadWorkerTest runs each HIDReceive on its own
 * QThread through Reader and watches its signals and the order of remove and finshed. Each test
 * calls hidsim::reset() in init(), so devices, write logs and counters start empty. main runs both
 * classes in one process.
 */
#include "EmulatedBusHelpers.h"
#include "HIDReceive.h"
#include "HIDSend.h"
#include "hidsim.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <hidapi/hidapi.h>

#include <memory>

namespace {

// Builds a test frame whose byte 0 is zero and whose other bytes are the fill, e.g. length 300
// with 'x' gives one zero byte then 299 'x'.
QByteArray frameOf(int length, char fill)
{
    QByteArray f(length, fill);
    f[0] = 0;
    return f;
}

// Runs a read worker on its own thread, wired as the device manager wires it.
struct Reader
{
    // Spies and the order-recording lambdas are connected before thread->start(), so no signal
    // emitted once WorkTask runs can be missed; the timer starts just before the thread so elapsed
    // times include start-up.
    explicit Reader(const QString &path)
    {
        worker = new HIDReceive(path, 1200, 512, 1200);
        thread = new QThread;
        worker->moveToThread(thread);
        QObject::connect(thread, &QThread::started, worker, &HIDReceive::WorkTask);
        // DirectConnection runs quit on the worker's thread as soon as finshed is emitted, which
        // lets the thread's event loop end and wait() return.
        QObject::connect(worker, &HIDReceive::finshed, thread, &QThread::quit, Qt::DirectConnection);
        removed = std::make_unique<QSignalSpy>(worker, &HIDReceive::remove);
        finished = std::make_unique<QSignalSpy>(worker, &HIDReceive::finshed);
        info = std::make_unique<QSignalSpy>(worker, &HIDReceive::product_info_handle);
        dps = std::make_unique<QSignalSpy>(worker, &HIDReceive::dp_download_handle);
        // DirectConnection appends on the emitting thread at the moment of emission, so order
        // reflects the true emission sequence rather than event delivery order.
        QObject::connect(
            worker, &HIDReceive::remove, worker, [this] { order << "remove"; }, Qt::DirectConnection);
        QObject::connect(
            worker, &HIDReceive::finshed, worker, [this] { order << "finshed"; }, Qt::DirectConnection);
        timer.start();
        thread->start();
    }
    // Stops the loop through quiteThread, waits for the thread to end, and only then deletes the
    // worker, which must not be deleted while WorkTask still runs.
    ~Reader()
    {
        worker->quiteThread();
        thread->wait();
        delete worker;
        delete thread;
    }
    HIDReceive *worker;
    QThread *thread;
    QElapsedTimer timer;
    QStringList order;
    // One spy per signal the tests inspect; each records the emitted arguments for later checks.
    std::unique_ptr<QSignalSpy> removed, finished, info, dps;
};

} // namespace

class WriteTaskTest final : public QObject
{
    Q_OBJECT
private slots:
    // Gives every test function a bus with no devices and empty logs.
    void init() { hidsim::reset(); }

    // Report count is the frame length divided by 64, rounded up: 65 bytes gives 64 + 1, two
    // reports; 1208 gives 18 full pieces (1152 bytes) plus 56, nineteen reports.
    void framesAreCutInto65ByteReports_data()
    {
        QTest::addColumn<int>("frameLength");
        QTest::addColumn<int>("reports");
        QTest::newRow("13-byte frame, one report") << 13 << 1;
        QTest::newRow("64-byte frame, one report") << 64 << 1;
        QTest::newRow("65-byte frame, two reports") << 65 << 2;
        QTest::newRow("100-byte frame, two reports") << 100 << 2;
        QTest::newRow("longest frame, 19 reports") << 1208 << 19;
    }
    void framesAreCutInto65ByteReports()
    {
        QFETCH(int, frameLength);
        QFETCH(int, reports);
        const std::string path = hidsim::addDevice("{}");
        QByteArray frame(frameLength, 0);
        // Distinct byte values at each position so a piece in the wrong place or order changes the
        // reassembled frame.
        for (int i = 0; i < frameLength; ++i)
            frame[i] = char(i * 7 + 1);
        HIDSend(QString::fromStdString(path), frame).run();

        // Every report reaches the device at full length, the last piece of a frame too.
        const auto writes = hidsim::writes(path);
        QCOMPARE(int(writes.size()), reports);
        QByteArray carried;
        for (size_t i = 0; i < writes.size(); ++i) {
            const QByteArray report = toQt(writes[i]);
            QCOMPARE(report.size(), 65);
            QCOMPARE(report[0], char(0));
            // Size of this report's piece of the frame, e.g. for a 100-byte frame report 0 carries
            // 64 bytes and report 1 carries min(64, 100 - 64) = 36.
            const int piece = qMin(64, frameLength - int(i) * 64);
            carried += report.mid(1, piece);
            // Bytes after the piece are zero filling.
            QCOMPARE(report.mid(1 + piece), QByteArray(report.size() - 1 - piece, 0));
        }
        QCOMPARE(carried, frame);
        QVERIFY(hidsim::droppedReports(path).empty());
        // The sender must close its handle after the frame is written.
        QCOMPARE(hidsim::openHandles(path), 0);
    }

    void aShortReportIsDroppedByTheDevice_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("taken");
        QTest::newRow("full length") << 65 << true;
        QTest::newRow("last piece unpadded") << 14 << false;
        QTest::newRow("report id missing") << 64 << false;
        QTest::newRow("one byte too many") << 66 << false;
    }
    void aShortReportIsDroppedByTheDevice()
    {
        // The stand-in holds the program to what a device takes: a report of another length than
        // 65 bytes never becomes part of a frame, however well-formed its bytes are.
        QFETCH(int, length);
        QFETCH(bool, taken);
        const std::string path = hidsim::addDevice("{}");
        // Built at least 14 bytes long so the 13 frame bytes fit at offset 1, then resized: 14 and
        // 64 cut it, 66 adds one zero byte.
        QByteArray report(qMax(length, 14), 0);
        report.replace(1, 13, QByteArray::fromHex("0055AA00060005140100010121"));
        report.resize(length);
        hid_device *handle = hid_open_path(path.c_str());
        QVERIFY(handle);
        // hid_write reports the full length even for reports the device then drops, so acceptance
        // is judged only by receivedFrames and droppedReports.
        QCOMPARE(
            hid_write(handle, reinterpret_cast<const unsigned char *>(report.constData()), size_t(length)),
            length);
        hid_close(handle);
        QCOMPARE(int(hidsim::receivedFrames(path).size()), taken ? 1 : 0);
        const auto dropped = hidsim::droppedReports(path);
        QCOMPARE(int(dropped.size()), taken ? 0 : 1);
        if (!taken)
            QCOMPARE(toQt(dropped[0]), report);
    }

    void thirteenByteFrameOnTheWire()
    {
        const std::string path = hidsim::addDevice("{}");
        const QByteArray frame = QByteArray::fromHex("0055AA00060005140100010121");
        HIDSend(QString::fromStdString(path), frame).run();
        const auto writes = hidsim::writes(path);
        QCOMPARE(int(writes.size()), 1);
        // One report: the zero report id, the 13 frame bytes and 51 zero bytes of filling make 1 +
        // 13 + 51 = 65.
        QCOMPARE(toQt(writes[0]), QByteArray(1, 0) + frame + QByteArray(51, 0));
        const auto frames = hidsim::receivedFrames(path);
        QCOMPARE(int(frames.size()), 1);
        QCOMPARE(toQt(frames[0].raw), frame);
    }

    void nothingIsWrittenAndTheMutexStaysFree_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("data");
        // The first row uses a device path that exists, so only the empty data can stop the write.
        QTest::newRow("empty data") << QString("/dev/hidsim-known") << QByteArray();
        QTest::newRow("unopenable path")
            << QString("/dev/nothing-here") << QByteArray::fromHex("0055AA0001000000");
        QTest::newRow("empty path") << QString() << QByteArray::fromHex("0055AA0001000000");
    }
    void nothingIsWrittenAndTheMutexStaysFree()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, data);
        hidsim::addDevice("{}", "/dev/hidsim-known");
        // HIDSend is started as a runnable on the global pool; waitForDone bounds the wait at two
        // seconds.
        QThreadPool::globalInstance()->start(new HIDSend(path, data));
        QVERIFY(QThreadPool::globalInstance()->waitForDone(2000));
        QVERIFY(hidsim::writeLog().empty());
        // tryLock(0) succeeds only if every early return left the shared static m_mutex unlocked.
        QVERIFY(HIDSend::m_mutex->tryLock(0));
        HIDSend::m_mutex->unlock();
    }

    void failedWriteDropsTheRestOfTheFrame()
    {
        const std::string path = hidsim::addDevice("{}");
        // With writes failing, the 300-byte frame would need five reports, yet none is logged: the
        // first failure ends the frame, and the handle must still be closed.
        hidsim::setFailWrites(path, true);
        HIDSend(QString::fromStdString(path), frameOf(300, 'x')).run();
        QVERIFY(hidsim::writes(path).empty());
        QCOMPARE(hidsim::openHandles(path), 0);
    }

    void concurrentFramesNeverInterleave()
    {
        const std::string a = hidsim::addDevice("{}");
        const std::string b = hidsim::addDevice("{}");
        // The write delay widens each frame's time on the bus, giving concurrent tasks room to
        // interleave if the mutex did not hold a whole frame.
        hidsim::setWriteDelayMicros(300);
        const int framesEach = 12;
        for (int i = 0; i < framesEach; ++i) {
            QThreadPool::globalInstance()->start(
                new HIDSend(QString::fromStdString(a), frameOf(300, char('a' + i))));
            QThreadPool::globalInstance()->start(
                new HIDSend(QString::fromStdString(b), frameOf(300, char('A' + i))));
        }
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));

        const auto log = hidsim::writeLog();
        // Each 300-byte frame is 4 full pieces of 64 plus 44 bytes, five reports, so 2 devices x
        // 12 frames x 5 = 120 log entries.
        QCOMPARE(int(log.size()), 2 * framesEach * 5);
        // Each frame is five reports in a row to one device, all carrying that frame's fill byte.
        for (size_t at = 0; at < log.size(); at += 5) {
            // Byte 2 of a report is used because byte 1 of the first report is frame byte 0, which
            // frameOf sets to zero; every other carried byte holds the fill.
            const char fill = char(log[at].report[2]);
            for (size_t k = 0; k < 5; ++k) {
                QCOMPARE(log[at + k].path, log[at].path);
                QCOMPARE(char(log[at + k].report[2]), fill);
            }
        }
        QCOMPARE(int(hidsim::receivedFrames(a).size()), 0); // fill bytes make no valid frame
    }
};

class ReadWorkerTest final : public QObject
{
    Q_OBJECT
private slots:
    void init() { hidsim::reset(); }

    // A device that never sends anything makes the worker give up on its own, emitting remove with
    // the path and then finshed.
    void silentDeviceIsGivenUpAfterThirtyEmptyReads()
    {
        const std::string path = hidsim::addDevice("{}");
        Reader r(QString::fromStdString(path));
        QTRY_COMPARE_WITH_TIMEOUT(r.finished->count(), 1, 10000);
        const qint64 elapsed = r.timer.elapsed();
        // Accepts 2.8 to 6 s so scheduling jitter does not fail the test.
        QVERIFY2(elapsed >= 2800 && elapsed < 6000, qPrintable(QString::number(elapsed)));
        // The time only brackets the count; the stand-in counts the reads that came back empty.
        QCOMPARE(hidsim::emptyReads(path), 30);
        QCOMPARE(r.removed->count(), 1);
        QCOMPARE(r.removed->at(0).at(0).toString(), QString::fromStdString(path));
        QCOMPARE(r.order, (QStringList{"remove", "finshed"}));
        QCOMPARE(hidsim::openHandles(path), 0);
    }

    // After one frame arrives the device is not given up: four more seconds of silence, beyond the
    // roughly three seconds the silent case needs, leave the worker running and the handle open.
    void deviceThatAnsweredOnceStaysOpen()
    {
        // The JSON given to addDevice is what this device answers to a product-information query.
        const std::string path = hidsim::addDevice(R"({"uuid":"x"})");
        Reader r(QString::fromStdString(path));
        QTRY_COMPARE(hidsim::openHandles(path), 1);
        QThread::msleep(500);
        hidsim::sendFrame(path, 0x07, {0x14, 0x01, 0x00, 0x01, 0x01});
        QTRY_COMPARE_WITH_TIMEOUT(r.dps->count(), 1, 2000);
        QTest::qWait(4000);
        QCOMPARE(r.finished->count(), 0);
        QCOMPARE(hidsim::openHandles(path), 1);
    }

    void framesReachTheSignals()
    {
        const std::string path =
            hidsim::addDevice(R"({"uuid":"abc","pid":"p1","mcu_ver":"1.0","sub_ver":"2"})");
        Reader r(QString::fromStdString(path));
        QTRY_COMPARE(hidsim::openHandles(path), 1);
        // The product-information query answered by the device reaches product_info_handle.
        HIDSend(QString::fromStdString(path), QByteArray::fromHex("0055AA0001000000")).run();
        QTRY_COMPARE_WITH_TIMEOUT(r.info->count(), 1, 2000);
        // The first argument of product_info_handle is the device's JSON, byte for byte as given
        // to addDevice.
        QCOMPARE(r.info->at(0).at(0).toByteArray(),
                 QByteArray(R"({"uuid":"abc","pid":"p1","mcu_ver":"1.0","sub_ver":"2"})"));
        HIDSend(QString::fromStdString(path), QByteArray::fromHex("0055AA00060005140100010121")).run();
        QTRY_COMPARE_WITH_TIMEOUT(r.dps->count(), 1, 2000);
        // The test expects 20 in the first argument and the single byte 01 in the third for this
        // frame.
        QCOMPARE(r.dps->at(0).at(0).value<uchar>(), uchar(20));
        QCOMPARE(r.dps->at(0).at(2).toByteArray(), QByteArray::fromHex("01"));
    }

    void readErrorReportsThePathRemoved_data()
    {
        QTest::addColumn<bool>("unplug");
        QTest::newRow("device unplugged") << true;
        QTest::newRow("read fails") << false;
    }
    // Both an unplug and a failing read end the loop the same way; the debug line the worker
    // prints is declared expected so it does not count as stray output.
    void readErrorReportsThePathRemoved()
    {
        QFETCH(bool, unplug);
        const std::string path = hidsim::addDevice("{}");
        Reader r(QString::fromStdString(path));
        QTRY_COMPARE(hidsim::openHandles(path), 1);
        // A frame is sent first so the worker is past the silence case and only the read error can
        // end it.
        hidsim::sendFrame(path, 0x07, {0x14, 0x01, 0x00, 0x01, 0x01});
        QTRY_COMPARE(r.dps->count(), 1);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(R"(^hid read error!!! -1 "hidsim: .*"$)"));
        QElapsedTimer t;
        t.start();
        if (unplug)
            hidsim::unplug(path);
        else
            hidsim::setFailReads(path, true);
        QTRY_COMPARE_WITH_TIMEOUT(r.removed->count(), 1, 2000);
        // Remove must come at least 45 ms after the error is injected.
        QVERIFY2(t.elapsed() >= 45, qPrintable(QString::number(t.elapsed())));
        QTRY_COMPARE(r.finished->count(), 1);
        QCOMPARE(r.order, (QStringList{"remove", "finshed"}));
    }

    void stopRequestEndsTheLoopQuickly()
    {
        const std::string path = hidsim::addDevice("{}");
        Reader r(QString::fromStdString(path));
        QTRY_COMPARE(hidsim::openHandles(path), 1);
        hidsim::sendFrame(path, 0x07, {0x14, 0x01, 0x00, 0x01, 0x01});
        QTRY_COMPARE(r.dps->count(), 1);
        QElapsedTimer t;
        t.start();
        // The stop request comes after the device answered; the worker still emits remove and then
        // finshed, and closes its handle.
        r.worker->quiteThread();
        QVERIFY(r.thread->wait(2000));
        QVERIFY2(t.elapsed() < 1000,
                 qPrintable(QString::number(t.elapsed()))); // far below the 3 s silence limit
        QCOMPARE(r.removed->count(), 1);
        QCOMPARE(r.order, (QStringList{"remove", "finshed"}));
        QCOMPARE(hidsim::openHandles(path), 0);
    }

    void unopenablePathIsRemovedAtOnce_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("unknown path") << QString("/dev/not-there");
        QTest::newRow("empty path") << QString();
    }
    // A path that cannot be opened, including an empty one, is reported removed with the exact
    // path it was given, before any read is tried.
    void unopenablePathIsRemovedAtOnce()
    {
        QFETCH(QString, path);
        Reader r(path);
        QTRY_COMPARE_WITH_TIMEOUT(r.finished->count(), 1, 5000);
        QVERIFY(r.timer.elapsed() < 1500); // no waiting for reads at all
        QCOMPARE(r.order, (QStringList{"remove", "finshed"}));
        QCOMPARE(r.removed->at(0).at(0).toString(), path);
    }

    // quiteThread is called before WorkTask runs, and the worker is never moved to a thread, so
    // WorkTask runs synchronously here; it must still emit remove once and leave no handle open.
    void stopBeforeTheLoopStillRemoves()
    {
        const std::string path = hidsim::addDevice("{}");
        auto *worker = new HIDReceive(QString::fromStdString(path), 1200, 512, 1200);
        QSignalSpy removed(worker, &HIDReceive::remove);
        worker->quiteThread();
        worker->WorkTask();
        QCOMPARE(removed.count(), 1);
        QCOMPARE(hidsim::openHandles(path), 0);
        delete worker;
    }
};

// Runs both test classes in one process and ORs their results, so the exit status is non-zero if
// either class fails; each object is destroyed before the next runs.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        WriteTaskTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        ReadWorkerTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}

#include "tst_hidlink.moc"
