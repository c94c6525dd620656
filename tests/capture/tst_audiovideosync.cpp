// The capture coordinator: configurations per device, when the captures run, and the payloads that
// reach emulated devices through the device manager.

#include "AudioVideoSync.h"
#include "DeviceFrames.h"
#include "HIDControl.h"
#include "LogRecorder.h"
#include "ScreenCaptureThread.h"
#include "hidsim.h"
#include "testservers.h"

#include <QJSEngine>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// A socket path that does not exist, so any attempt to reach the sound server fails. It is set in
// initTestCase and put back after the one test that runs a real server.
const char *const kNoServer = "unix:/nonexistent/halvarune/native";

// The emulated device identifiers are std::string; the coordinator takes them as QString paths.
QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

// Every write task queued so far has run.
void flush()
{
    // Waits up to five seconds for the global thread pool to go idle, so the records a test reads
    // include every value sent so far.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
}

// Zone z is (16z, 100 + z, 255 - z).
QList<QColor> zoneColors()
{
    // Zone 1 is (16, 101, 254), hex 1065fe, and zone 9 is (144, 109, 246), hex 906df6; zone z sits
    // at index z - 1.
    QList<QColor> colors;
    for (int zone = 1; zone <= 9; ++zone)
        colors << QColor(16 * zone, 100 + zone, 255 - zone);
    return colors;
}

// A spectrum of count bands: the first ten hold 0.77, the values of from10 go from band 10 on, and
// the rest are 0. A count below 10 + from10.size() cuts from10 short.
QList<double> bandsWith(const QList<double> &from10, qsizetype count = 128)
{
    QList<double> bands(count, 0.0);
    for (qsizetype i = 0; i < 10 && i < count; ++i)
        bands[i] = 0.77; // never sent
    for (qsizetype i = 0; i < from10.size() && 10 + i < count; ++i)
        bands[10 + i] = from10.at(i);
    return bands;
}

} // namespace

class tst_AudioVideoSync final : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void interfaceKeepsItsOrder();
    void initialState();
    void videoPayload_data();
    void videoPayload();
    void audioPayload_data();
    void audioPayload();
    void nothingIsSentWithoutManager();
    void screenCaptureFollowsTheTable();
    void stoppedDevicesKeepTheirConfiguration();
    void framesPerSecond();
    void framesPerSecondRestartOnlyWhenCaptureGoesOn();
    void volumeAndWaveformNotify();
    void audioFailureIsLoggedAndRetried();
    void spectrumOfPlayedSoundReachesTheDevice();
    void destructionStopsAndReleasesTheWorkers();
    void drivenFromScript();

private:
    // Parented to m_parent, so a coordinator that a test does not delete goes in cleanup.
    AudioVideoSync *makeSync();
    // Looks for the worker under m_parent rather than under the coordinator, per the parenting
    // initialState checks.
    ScreenCaptureThread *screenWorker() const { return m_parent->findChild<ScreenCaptureThread *>(); }

    // Identifiers hidsim returned for the two emulated devices; they serve both as device paths
    // and as keys for reading back what was sent.
    std::string m_a;
    std::string m_b;
    // Kept across tests; nothingIsSentWithoutManager resets it, and init then rebuilds the devices
    // and a new manager.
    std::unique_ptr<HIDControl> m_hid;
    std::unique_ptr<QObject> m_parent;
};

void tst_AudioVideoSync::initTestCase()
{
    // Log lines are recorded so that tests can count and order them.
    LogRecorder::install(LogRecorder::Quiet);
    // Hermetic: no screen to grab and no sound server; the tests hand the coordinator its colours and
    // spectra. The one test that captures sound starts its own server.
    qunsetenv("DISPLAY");
    qputenv("PULSE_SERVER", kNoServer);
}

// The two emulated devices and their manager live across tests; a test that destroys the manager gets a
// new one for the next.
void tst_AudioVideoSync::init()
{
    LogRecorder::clear();
    // Runs once, and again after a test has destroyed the manager: the simulator is reset, both
    // devices are added, and the test waits until the manager reports each.
    if (!m_hid) {
        hidsim::reset();
        m_a = hidsim::addDevice(R"({"uuid":"a"})", "/dev/hidsim-capture-a");
        m_b = hidsim::addDevice(R"({"uuid":"b"})", "/dev/hidsim-capture-b");
        m_hid = std::make_unique<HIDControl>();
        QSignalSpy arrived(m_hid.get(), &HIDControl::deviceArrived);
        QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 2, 5000);
    }
    // Writes still queued by the previous test must land before its records are cleared, or they
    // would count for this one.
    flush();
    hidsim::clearRecords(m_a);
    hidsim::clearRecords(m_b);
    // A fresh parent each test, so the coordinator and its screen worker are new every time.
    m_parent = std::make_unique<QObject>();
}

void tst_AudioVideoSync::cleanup()
{
    // Deleting the parent destroys whatever coordinator and worker remain, and the flush lets any
    // writes they queued finish before the next init.
    m_parent.reset();
    flush();
}

void tst_AudioVideoSync::cleanupTestCase()
{
    // The manager goes before the simulator is reset, with pending writes flushed in between.
    m_hid.reset();
    flush();
    hidsim::reset();
    LogRecorder::uninstall();
}

AudioVideoSync *tst_AudioVideoSync::makeSync()
{
    return new AudioVideoSync(m_parent.get());
}

void tst_AudioVideoSync::interfaceKeepsItsOrder()
{
    // Walks only the signals and invokable methods AudioVideoSync itself adds, from methodOffset
    // on. The expected list fixes their names, argument types and order, so adding, renaming or
    // reordering one fails here.
    const QMetaObject &mo = AudioVideoSync::staticMetaObject;
    QStringList methods;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod m = mo.method(i);
        methods << QString::fromLatin1((m.methodType() == QMetaMethod::Signal ? "signal " : "method ") +
                                       m.methodSignature());
    }
    QCOMPARE(methods, (QStringList{
                          "signal videoFPS(int)",
                          "signal volumeChanged()",
                          "signal waveformChanged()",
                          "signal spectrumChanged()",
                          "method hidInstance(HIDControl*)",
                          "method startCaptureVideo(QString,QString)",
                          "method stopCaptureVideo(QString)",
                          "method startCaptureAudio(QString,QString)",
                          "method stopCaptureAudio(QString)",
                      }));
    QStringList properties;
    for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i) {
        const QMetaProperty p = mo.property(i);
        // Each property must be read-only; its type, name and notify signal are compared below.
        QVERIFY(!p.isWritable());
        properties << QStringLiteral("%1 %2 %3")
                          .arg(QString::fromLatin1(p.typeName()), QString::fromLatin1(p.name()),
                               QString::fromLatin1(p.notifySignal().name()));
    }
    QCOMPARE(properties, (QStringList{"double volume volumeChanged", "QList<double> waveform waveformChanged",
                                      "QList<double> spectrum spectrumChanged"}));
}

void tst_AudioVideoSync::initialState()
{
    AudioVideoSync *sync = makeSync();
    // Before any data arrives: volume 0, and 200 waveform points and 128 bands, all 0.
    QCOMPARE(sync->volume(), 0.0);
    QCOMPARE(sync->waveform(), QList<qreal>(200, 0.0));
    QCOMPARE(sync->spectrum(), QList<qreal>(128, 0.0));
    // The screen worker takes the coordinator's parent, and runs with capture off.
    ScreenCaptureThread *screen = screenWorker();
    QVERIFY(screen);
    QVERIFY(screen->isRunning());
    QVERIFY(!screen->getCaptureStatus());
}

void tst_AudioVideoSync::videoPayload_data()
{
    // A configuration is hex: the data point id, then a byte the payload does not show (00 and ff
    // give the same), then the LED count, then one zone number per LED. The payload is the count
    // followed by red, green and blue of each LED's zone.
    QTest::addColumn<QString>("config");
    QTest::addColumn<int>("dpid");
    QTest::addColumn<QByteArray>("payload"); // hex; empty: nothing is sent

    // Zone colours as hex: 1 1065fe, 2 2066fd, 5 5069fa, 9 906df6.
    QTest::newRow("three LEDs from zones 1 5 9") << "0a0003010509" << 10
                                                 << QByteArray("03"
                                                               "1065fe"
                                                               "5069fa"
                                                               "906df6");
    // Zone numbers 0, 10 and 255 give black.
    QTest::newRow("zone 0 and zone 10 are dark") << "0a0003000a05" << 10
                                                 << QByteArray("03"
                                                               "000000"
                                                               "000000"
                                                               "5069fa");
    QTest::newRow("zone 255 is dark") << "0a0001ff" << 10
                                      << QByteArray("01"
                                                    "000000");
    QTest::newRow("nine LEDs in reverse") << "14ff09090807060504030201" << 20
                                          << QByteArray("09"
                                                        "906df6"
                                                        "806cf7"
                                                        "706bf8"
                                                        "606af9"
                                                        "5069fa"
                                                        "4068fb"
                                                        "3067fc"
                                                        "2066fd"
                                                        "1065fe");
    // Characters other than hex digits are dropped before the bytes are read, so this reads as
    // 0a000109.
    QTest::newRow("capitals and separators are read as hex") << "0A:00 01-09" << 10
                                                             << QByteArray("01"
                                                                           "906df6");
    QTest::newRow("entries after the zones are ignored") << "0a00010203" << 10
                                                         << QByteArray("01"
                                                                       "2066fd");
    QTest::newRow("data point id 255") << "ff000105" << 255
                                       << QByteArray("01"
                                                     "5069fa");
    QTest::newRow("fewer zone numbers than LEDs: the missing are dark") << "0a000401" << 10
                                                                        << QByteArray("04"
                                                                                      "1065fe"
                                                                                      "000000"
                                                                                      "000000"
                                                                                      "000000");
    // Fewer than four bytes, a count of 0 or of 10, or nothing left after dropping non-hex
    // characters: the device gets no payload.
    QTest::newRow("three entries: not taken") << "0a0001" << 10 << QByteArray();
    QTest::newRow("LED count 0: not taken") << "0a000001" << 10 << QByteArray();
    QTest::newRow("LED count 10: not taken") << "0a000a0102030405060708090a" << 10 << QByteArray();
    QTest::newRow("empty: not taken") << "" << 10 << QByteArray();
    QTest::newRow("no hex digits: not taken") << "zzzz" << 10 << QByteArray();
}

void tst_AudioVideoSync::videoPayload()
{
    QFETCH(QString, config);
    QFETCH(int, dpid);
    QFETCH(QByteArray, payload);
    AudioVideoSync *sync = makeSync();
    sync->hidInstance(m_hid.get());
    sync->startCaptureVideo(q(m_a), config);
    // Two sets: the configuration holds for each, and each set sends one value.
    sync->sendVideoToDevice(zoneColors());
    sync->sendVideoToDevice(zoneColors());
    flush();
    if (payload.isEmpty()) {
        QCOMPARE(sentFrames(m_a), 0);
    } else {
        const QByteArray value = QByteArray::fromHex(payload);
        QCOMPARE(rawValues(m_a, dpid), (QList<QByteArray>{value, value}));
        QCOMPARE(sentFrames(m_a), 2);
    }
    // The other device was never configured and gets nothing.
    QCOMPARE(sentFrames(m_b), 0);
}

void tst_AudioVideoSync::audioPayload_data()
{
    // The first byte is the data point id, and further bytes change nothing, but a configuration
    // of one byte sends nothing. Bands from 10 on are sent, one byte each: the value x 100,
    // rounded half away from 0, clamped to 0..100, with NaN as 0.
    QTest::addColumn<QString>("config");
    QTest::addColumn<QList<double>>("bands");
    QTest::addColumn<QByteArray>("payload"); // the first bytes (from band 10) of a sent value; empty: none

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 0.25, 1.0, 1.3 and -0.2 give 25, 100, 100 (clamped) and 0: bytes 19 64 64 00.
    QTest::newRow("scaled, rounded and clamped")
        << "1400" << bandsWith({0.25, 1.0, 1.3, -0.2}) << QByteArray::fromHex("19646400");
    // 12.5 rounds to 13, 37.5 to 38, 99.4 to 99, -0.4 to 0 and 0.5 to 1.
    QTest::newRow("halves away from zero") << "1400" << bandsWith({0.125, 0.375, 0.994, -0.004, 0.005})
                                           << QByteArray::fromHex("0d2663"
                                                                  "0001");
    QTest::newRow("not a number is silence") << "14"
                                                "00"
                                             << bandsWith({nan, 0.5}) << QByteArray::fromHex("0032");
    QTest::newRow("further entries are not read")
        << "14ffeedd" << bandsWith({0.5}) << QByteArray::fromHex("32");
    // Eleven bands leave one band past the first ten: 0.42 gives 42, hex 2a.
    QTest::newRow("eleven bands give one byte")
        << "1400" << bandsWith({0.42}, 11) << QByteArray::fromHex("2a");
    // Ten bands leave nothing from band 10 on, so nothing is sent.
    QTest::newRow("ten bands: nothing") << "1400" << bandsWith({}, 10) << QByteArray();
    QTest::newRow("one entry: nothing") << "14" << bandsWith({0.5}) << QByteArray();
    QTest::newRow("empty: nothing") << "" << bandsWith({0.5}) << QByteArray();
}

void tst_AudioVideoSync::audioPayload()
{
    QFETCH(QString, config);
    QFETCH(QList<double>, bands);
    QFETCH(QByteArray, payload);
    AudioVideoSync *sync = makeSync();
    QSignalSpy changed(sync, &AudioVideoSync::spectrumChanged);
    sync->hidInstance(m_hid.get());
    sync->startCaptureAudio(q(m_a), config);
    sync->sendAudioToDevice(bands);
    flush();
    // The spectrum is stored and announced whether or not anything is sent.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(sync->spectrum().size(), bands.size());
    if (payload.isEmpty()) {
        QCOMPARE(sentFrames(m_a), 0);
        return;
    }
    const QList<QByteArray> values = rawValues(m_a, 0x14);
    QCOMPARE(values.size(), 1);
    // One byte per band from 10 on; the first ten, set to 0.77 by bandsWith, are never in the
    // value.
    QCOMPARE(values.at(0).size(), bands.size() - 10);
    QCOMPARE(values.at(0).left(payload.size()), payload);
    // The rest of the bands are 0.
    QCOMPARE(values.at(0).mid(payload.size()), QByteArray(values.at(0).size() - payload.size(), '\0'));
}

void tst_AudioVideoSync::nothingIsSentWithoutManager()
{
    AudioVideoSync *sync = makeSync();
    QSignalSpy spectrum(sync, &AudioVideoSync::spectrumChanged);
    // Configured and sent to without a manager: nothing leaves, yet the spectrum is still stored
    // and notified.
    sync->startCaptureVideo(q(m_a), QStringLiteral("0a00010509"));
    sync->startCaptureAudio(q(m_a), QStringLiteral("1400"));
    sync->sendVideoToDevice(zoneColors());
    sync->sendAudioToDevice(bandsWith({0.5}));
    flush();
    QCOMPARE(sentFrames(m_a), 0);
    QCOMPARE(spectrum.count(), 1);
    QCOMPARE(sync->spectrum().at(10), 0.5);

    sync->hidInstance(m_hid.get());
    sync->sendVideoToDevice(zoneColors());
    sync->sendAudioToDevice(bandsWith({0.5}));
    flush();
    // One video and one audio value once the manager is set.
    QCOMPARE(sentFrames(m_a), 2);

    // A null manager stops sending again.
    sync->hidInstance(nullptr);
    sync->sendVideoToDevice(zoneColors());
    flush();
    QCOMPARE(sentFrames(m_a), 2);

    // A device manager destroyed before the coordinator stops the sending as well.
    sync->hidInstance(m_hid.get());
    // The next init sees no manager and rebuilds the devices and a new manager.
    m_hid.reset();
    sync->sendVideoToDevice(zoneColors());
    sync->sendAudioToDevice(bandsWith({0.5}));
    flush();
    QCOMPARE(sentFrames(m_a), 2);
}

void tst_AudioVideoSync::screenCaptureFollowsTheTable()
{
    AudioVideoSync *sync = makeSync();
    ScreenCaptureThread *screen = screenWorker();
    QVERIFY(!screen->getCaptureStatus());

    // Capture follows the configurations alone; no manager is set in this test.
    sync->startCaptureVideo(q(m_a), QStringLiteral("0a00010509"));
    QVERIFY(screen->getCaptureStatus());
    sync->startCaptureVideo(q(m_b), QStringLiteral("0b000101"));
    QVERIFY(screen->getCaptureStatus());

    // One device with an empty configuration does not stop capture while the other has one.
    sync->startCaptureVideo(q(m_a), QString());
    QVERIFY(screen->getCaptureStatus());
    // Only empty configurations left: capture stops, and both paths stay in the table.
    sync->startCaptureVideo(q(m_b), QString());
    QVERIFY(!screen->getCaptureStatus());
    // The last log line names both paths, which is how their presence in the table is seen.
    QVERIFY(LogRecorder::lines().last().contains(q(m_a)));
    QVERIFY(LogRecorder::lines().last().contains(q(m_b)));

    // A stop for a path that was never configured still stops capture.
    sync->startCaptureVideo(q(m_a), QStringLiteral("0a00010509"));
    QVERIFY(screen->getCaptureStatus());
    sync->stopCaptureVideo(QStringLiteral("/dev/never-configured"));
    QVERIFY(!screen->getCaptureStatus());
    // The stop's log line begins with the method's name.
    QVERIFY(LogRecorder::lines().last().startsWith(QStringLiteral("stopCaptureVideo")));
}

void tst_AudioVideoSync::stoppedDevicesKeepTheirConfiguration()
{
    AudioVideoSync *sync = makeSync();
    ScreenCaptureThread *screen = screenWorker();
    sync->hidInstance(m_hid.get());
    sync->startCaptureVideo(q(m_a), QStringLiteral("0a00010501"));
    sync->startCaptureVideo(q(m_b), QStringLiteral("0b000109"));
    QVERIFY(screen->getCaptureStatus());

    // A stop for one device stops capture for both; the other keeps its configuration.
    sync->stopCaptureVideo(q(m_a));
    QVERIFY(!screen->getCaptureStatus());

    // Any later start resumes sending to every stored configuration.
    sync->startCaptureVideo(QStringLiteral("/dev/third"), QStringLiteral("0c000102"));
    QVERIFY(screen->getCaptureStatus());
    sync->sendVideoToDevice(zoneColors());
    flush();
    // The stopped device's own configuration is gone, so it gets nothing, while the other device's
    // zone 9 arrives as count 1 and 906df6. /dev/third is no emulated device and is not read back.
    QCOMPARE(sentFrames(m_a), 0);
    QCOMPARE(rawValues(m_b, 0x0b), QList<QByteArray>{QByteArray::fromHex("01906df6")});
}

void tst_AudioVideoSync::framesPerSecond()
{
    AudioVideoSync *sync = makeSync();
    QSignalSpy fps(sync, &AudioVideoSync::videoFPS);
    // Capture going on restarts the count and the interval.
    sync->startCaptureVideo(q(m_a), QStringLiteral("0a00010509"));
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Thirty sets well inside the first second give no report yet.
    for (int i = 0; i < 30; ++i)
        sync->sendVideoToDevice(zoneColors());
    QVERIFY2(sinceStart.elapsed() < 900, "the first 30 sets took too long to tell");
    QCOMPARE(fps.count(), 0);
    // Waits until about 1050 ms after capture went on.
    QTest::qWait(int(1050 - sinceStart.elapsed()));
    sync->sendVideoToDevice(zoneColors());
    QCOMPARE(fps.count(), 1);
    // The first set after the second has passed reports the count including itself: 30 + 1.
    QCOMPARE(fps.at(0).at(0).toInt(), 31);
    // Counting starts again from 0.
    sync->sendVideoToDevice(zoneColors());
    QCOMPARE(fps.count(), 1);
    QTest::qWait(1050);
    sync->sendVideoToDevice(zoneColors());
    QCOMPARE(fps.count(), 2);
    QCOMPARE(fps.at(1).at(0).toInt(), 2);
}

// The count and the interval restart when capture goes on, and only then: sets received before it are
// forgotten, and a start for a second device while capture runs changes nothing. Only "at once" (well
// under a second) and "after more than a second" matter here.
void tst_AudioVideoSync::framesPerSecondRestartOnlyWhenCaptureGoesOn()
{
    AudioVideoSync *sync = makeSync();
    QSignalSpy fps(sync, &AudioVideoSync::videoFPS);
    // Five sets before any capture; the wait lets the interval since construction run out.
    for (int i = 0; i < 5; ++i)
        sync->sendVideoToDevice(zoneColors());
    QTest::qWait(1100);
    fps.clear(); // whatever a stalled machine reported before capture went on

    sync->startCaptureVideo(q(m_a), QStringLiteral("0a00010509"));
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Without the restart the interval since construction would already be over.
    sync->sendVideoToDevice(zoneColors());
    QCOMPARE(fps.count(), 0);
    // Capture already on: neither the count nor the interval restarts.
    sync->startCaptureVideo(q(m_b), QStringLiteral("0b000101"));
    sync->sendVideoToDevice(zoneColors());
    QCOMPARE(fps.count(), 0);
    QTest::qWait(int(qMax<qint64>(0, 1100 - sinceStart.elapsed())));
    sync->sendVideoToDevice(zoneColors());
    QCOMPARE(fps.count(), 1);
    // Three, the sets since capture went on, and not eight: the five earlier ones were dropped,
    // and the second start restarted nothing.
    QCOMPARE(fps.at(0).at(0).toInt(), 3);
}

void tst_AudioVideoSync::volumeAndWaveformNotify()
{
    AudioVideoSync *sync = makeSync();
    QSignalSpy volume(sync, &AudioVideoSync::volumeChanged);
    QSignalSpy waveform(sync, &AudioVideoSync::waveformChanged);
    // Equal to the initial 0, so there is no notification.
    sync->volumeLevel(0.0);
    QCOMPARE(volume.count(), 0);
    sync->volumeLevel(0.5);
    QCOMPARE(volume.count(), 1);
    QCOMPARE(sync->volume(), 0.5);
    sync->volumeLevel(0.5);
    // A change of 1e-14 counts as none, while the 0.01 change below counts.
    sync->volumeLevel(0.5 + 1e-14);
    QCOMPARE(volume.count(), 1);
    sync->volumeLevel(0.51);
    QCOMPARE(volume.count(), 2);

    const QList<double> points(200, 0.25);
    sync->waveformData(points);
    // The waveform notifies on every call, even with the same points.
    sync->waveformData(points);
    QCOMPARE(waveform.count(), 2);
    QCOMPARE(sync->waveform(), points);
}

void tst_AudioVideoSync::audioFailureIsLoggedAndRetried()
{
    AudioVideoSync *sync = makeSync();
    sync->hidInstance(m_hid.get());
    // With PULSE_SERVER pointing nowhere the start fails, and the coordinator logs the worker's
    // error behind its own prefix.
    sync->startCaptureAudio(q(m_a), QStringLiteral("1400"));
    QCOMPARE(LogRecorder::countStartingWith(QStringLiteral("音频采集错误: 初始化失败: ")), 1);
    // The configuration stays, and the next start tries again.
    sync->startCaptureAudio(q(m_b), QStringLiteral("1500"));
    QCOMPARE(LogRecorder::countStartingWith(QStringLiteral("音频采集错误: 初始化失败: ")), 2);
    sync->sendAudioToDevice(bandsWith({0.5}));
    flush();
    // Spectra still reach both configured devices, each at its own data point, though no capture
    // runs.
    QCOMPARE(rawValues(m_a, 0x14).size(), 1);
    QCOMPARE(rawValues(m_b, 0x15).size(), 1);
    // Nothing runs, so nothing is stopped.
    sync->stopCaptureAudio(q(m_a));
    QCOMPARE(LogRecorder::count(QStringLiteral("[Audio Thread] 系统音频采集已停止")), 0);
}

void tst_AudioVideoSync::spectrumOfPlayedSoundReachesTheDevice()
{
    testservers::PulseServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // However this test ends, PULSE_SERVER goes back to the unreachable path, so later tests still
    // find no sound server.
    const auto restore = qScopeGuard([] { qputenv("PULSE_SERVER", kNoServer); });
    // 1 kHz read as interleaved stereo at 48000 lies at bins in bands 30 and 31 (payload bytes 20, 21).
    QVERIFY2(server.play(testservers::sineTone(1000, 0.25, 48000, 2, 60), 48000, 2, &error),
             qPrintable(error));

    AudioVideoSync *sync = makeSync();
    QSignalSpy volume(sync, &AudioVideoSync::volumeChanged);
    sync->hidInstance(m_hid.get());
    const QString started = QStringLiteral("[Audio Thread] 系统音频采集已启动");
    const QString stopped = QStringLiteral("[Audio Thread] 系统音频采集已停止");

    sync->startCaptureAudio(q(m_a), QStringLiteral("1400"));
    QCOMPARE(LogRecorder::count(started), 1);
    // One capture serves every device: the second start logs no second start line.
    sync->startCaptureAudio(q(m_b), QStringLiteral("1500"));
    QCOMPARE(LogRecorder::count(started), 1);
    // A value counts when it has 118 bytes (bands 10 to 127), band 30 or 31 is at 100, and bands
    // 10 to 28 stay below 100.
    const auto toneReached = [](const std::string &path, int dpid) {
        for (const QByteArray &v : rawValues(path, dpid)) {
            if (v.size() == 118 && (uchar(v.at(20)) == 100 || uchar(v.at(21)) == 100) &&
                *std::max_element(v.begin(), v.begin() + 19) < 100)
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(toneReached(m_a, 0x14) && toneReached(m_b, 0x15), 20000);
    QVERIFY(volume.count() > 0);
    // The r.m.s. of a 0.25 sine is 0.177, and 2.8 x 0.177 = 0.495.
    QVERIFY(std::abs(sync->volume() - 0.495) < 0.03);

    // An empty configuration keeps capture on while another device has one; a stop ends it for both.
    sync->startCaptureAudio(q(m_a), QString());
    QCOMPARE(LogRecorder::count(stopped), 0);
    sync->stopCaptureAudio(q(m_b));
    QCOMPARE(LogRecorder::count(stopped), 1);
    sync->startCaptureAudio(q(m_a), QStringLiteral("1400"));
    // Starting again after the stop logs a second start line.
    QCOMPARE(LogRecorder::count(started), 2);

    // Destroyed with both captures on: screen stop, audio stop, the screen thread's end, then the last line.
    sync->startCaptureVideo(q(m_a), QStringLiteral("0a00010509"));
    QVERIFY(screenWorker()->getCaptureStatus());
    LogRecorder::clear();
    delete sync;
    const QStringList lines = LogRecorder::lines();
    const QStringList expected{QStringLiteral("screen capture stop"), stopped,
                               QStringLiteral("audio capture stop"),
                               QStringLiteral("ScreenCaptureThread 安全退出，永不卡死"),
                               QStringLiteral("AudioVideoSync deleteLater")};
    // Each expected line must appear exactly once, and after the line before it.
    qsizetype at = -1;
    for (const QString &line : expected) {
        QCOMPARE(lines.count(line), 1);
        QVERIFY2(lines.indexOf(line) > at, qPrintable(lines.join(QLatin1Char('|'))));
        at = lines.indexOf(line);
    }
}

void tst_AudioVideoSync::destructionStopsAndReleasesTheWorkers()
{
    AudioVideoSync *sync = makeSync();
    // The pointer turns null once the worker is deleted with the coordinator.
    QPointer<ScreenCaptureThread> screen = screenWorker();
    sync->startCaptureVideo(q(m_a), QStringLiteral("0a00010509"));
    QVERIFY(screen->getCaptureStatus());
    LogRecorder::clear();
    delete sync;
    QVERIFY(screen.isNull());
    const QStringList lines = LogRecorder::lines();
    const qsizetype stop = lines.indexOf(QStringLiteral("screen capture stop"));
    const qsizetype thread = lines.indexOf(QStringLiteral("ScreenCaptureThread 安全退出，永不卡死"));
    const qsizetype last = lines.indexOf(QStringLiteral("AudioVideoSync deleteLater"));
    // First the screen stop, then the screen thread's end, then the coordinator's last line.
    QVERIFY2(stop >= 0 && thread > stop && last > thread, qPrintable(lines.join(QLatin1Char('|'))));
    // Audio never started, so there is no audio stop line.
    QCOMPARE(lines.count(QStringLiteral("audio capture stop")), 0);
    // Neither the coordinator nor its worker is left under the parent.
    QVERIFY(m_parent->children().isEmpty());
}

void tst_AudioVideoSync::drivenFromScript()
{
    AudioVideoSync *sync = makeSync();
    QJSEngine engine;
    // C++ ownership keeps the engine from deleting the coordinator and the manager when it goes.
    QJSEngine::setObjectOwnership(sync, QJSEngine::CppOwnership);
    QJSEngine::setObjectOwnership(m_hid.get(), QJSEngine::CppOwnership);
    engine.globalObject().setProperty(QStringLiteral("sync"), engine.newQObject(sync));
    engine.globalObject().setProperty(QStringLiteral("hid"), engine.newQObject(m_hid.get()));
    engine.globalObject().setProperty(QStringLiteral("path"), q(m_a));
    const QJSValue result =
        engine.evaluate(QStringLiteral("sync.hidInstance(hid); sync.startCaptureVideo(path, '0a0003010509'); "
                                       "[sync.volume, sync.waveform.length, "
                                       "sync.spectrum.length]"));
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    // Properties read from script: volume 0, and the lengths 200 and 128.
    QCOMPARE(result.toVariant().toList(), (QVariantList{0.0, 200, 128}));
    sync->sendVideoToDevice(zoneColors());
    flush();
    // The configuration set from script sends count 3 and the colours of zones 1, 5 and 9.
    QCOMPARE(rawValues(m_a, 10), QList<QByteArray>{QByteArray::fromHex("031065fe5069fa906df6")});
}

QTEST_MAIN(tst_AudioVideoSync)
#include "tst_audiovideosync.moc"
