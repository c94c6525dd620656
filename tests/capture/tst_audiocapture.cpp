// Capture of the system sound through a private sound server with a null output.

#include "AudioCaptureThread.h"
#include "LogRecorder.h"
#include "testservers.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {

int peakBand(const QList<qreal> &bands)
{
    return int(std::max_element(bands.begin(), bands.end()) - bands.begin());
}

// Bands of the bins on either side of a tone, for every transform size.
QList<int> toneBands(double frequency, int sampleRate, int channels)
{
    QList<int> bands;
    for (int size : {2048, 4096, 8192}) {
        const double bin = frequency / (double(sampleRate) * channels) * size;
        for (int k : {int(std::floor(bin)), int(std::ceil(bin))}) {
            const int band = int(std::log10(1.0 + 99.0 * k / (size / 2)) * 64);
            if (!bands.contains(band))
                bands.append(band);
        }
    }
    return bands;
}

} // namespace

class tst_AudioCapture final : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void toneComesBack_data();
    void toneComesBack();
    void noSoundServer();

private:
    testservers::PulseServer m_server;
};

void tst_AudioCapture::initTestCase()
{
    LogRecorder::install(LogRecorder::ForwardAll);
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    QVERIFY2(m_server.play(testservers::sineTone(1000, 0.25, 48000, 2, 60), 48000, 2, &error),
             qPrintable(error));
}

void tst_AudioCapture::cleanupTestCase()
{
    m_server.stop();
    LogRecorder::uninstall();
}

// The analysis reads the interleaved channels as one sequence, so 1 kHz sits at the relative frequency
// 1000 / (rate x channels / 2) whatever the transform size N; its peak is in the band of one of the two
// bins around it. A sine of amplitude 0.25 has an r.m.s. of 0.177, so a volume of 2.8 x 0.177 = 0.495.
void tst_AudioCapture::toneComesBack_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QList<int>>("bands");
    QTest::newRow("48000 stereo") << 48000 << 2 << toneBands(1000, 48000, 2);
    QTest::newRow("48000 mono") << 48000 << 1 << toneBands(1000, 48000, 1);
    QTest::newRow("44100 mono") << 44100 << 1 << toneBands(1000, 44100, 1);
}

void tst_AudioCapture::toneComesBack()
{
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    QFETCH(QList<int>, bands);
    LogRecorder::clear();
    // The newest results; declared before the worker, which outlives nothing it writes to.
    int analysed = 0;
    double volume = 0;
    QList<qreal> spectrum;
    QList<qreal> waveform;
    QMutex mutex;
    AudioCaptureThread worker(nullptr);
    QSignalSpy errors(&worker, &AudioCaptureThread::errorOccurred);
    connect(
        &worker, &AudioCaptureThread::volumeLevel, this,
        [&](double v) {
            QMutexLocker lock(&mutex);
            volume = v;
        },
        Qt::DirectConnection);
    connect(
        &worker, &AudioCaptureThread::waveformData, this,
        [&](const QList<qreal> &w) {
            QMutexLocker lock(&mutex);
            waveform = w;
        },
        Qt::DirectConnection);
    connect(
        &worker, &AudioCaptureThread::spectrumData, this,
        [&](const QList<qreal> &s) {
            QMutexLocker lock(&mutex);
            spectrum = s;
            ++analysed;
        },
        Qt::DirectConnection);

    worker.startCapture(sampleRate, channels);
    QCOMPARE(errors.count(), 0);
    QVERIFY(worker.getCaptureStatus());
    QCOMPARE(LogRecorder::count(QStringLiteral("[Audio Thread] 系统音频采集已启动")), 1);

    // A second start while capturing changes nothing.
    worker.startCapture(sampleRate, channels);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(LogRecorder::count(QStringLiteral("[Audio Thread] 系统音频采集已启动")), 1);

    // Wait for a few analysed blocks in a row that carry the tone throughout.
    int steady = 0;
    int seen = 0;
    const auto toneHeld = [&] {
        QMutexLocker lock(&mutex);
        if (analysed != seen) {
            seen = analysed;
            const bool tone = volume > 0.47 && volume < 0.52 && bands.contains(peakBand(spectrum));
            steady = tone ? steady + 1 : 0;
        }
        return steady >= 3;
    };
    const auto status = [&] {
        QMutexLocker lock(&mutex);
        return QStringLiteral("%1 blocks, volume %2, peak band %3")
            .arg(analysed)
            .arg(volume)
            .arg(spectrum.isEmpty() ? -1 : peakBand(spectrum));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(toneHeld(), qPrintable(status()), 20000);
    worker.stopCapture();
    QVERIFY(!worker.getCaptureStatus());
    QCOMPARE(LogRecorder::count(QStringLiteral("[Audio Thread] 系统音频采集已停止")), 1);

    {
        QMutexLocker lock(&mutex);
        QCOMPARE(spectrum.size(), 128);
        QVERIFY(bands.contains(peakBand(spectrum)));
        QCOMPARE(spectrum.at(peakBand(spectrum)), 1.0);
        QCOMPARE(waveform.size(), 200);
        // Peak to peak of the quarter-scale tone: 0.5 x 1.1 at most.
        QVERIFY(*std::max_element(waveform.begin(), waveform.end()) <= 0.55 + 0.02);
    }

    // After the stop no further block arrives; a second stop is silent.
    const auto analysedSoFar = [&] {
        QMutexLocker lock(&mutex);
        return analysed;
    };
    const int afterStop = analysedSoFar();
    QTest::qWait(300);
    QCOMPARE(analysedSoFar(), afterStop);
    worker.stopCapture();
    QCOMPARE(LogRecorder::count(QStringLiteral("[Audio Thread] 系统音频采集已停止")), 1);
}

void tst_AudioCapture::noSoundServer()
{
    const QByteArray running = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/halvarune/native");
    AudioCaptureThread worker(nullptr);
    QSignalSpy errors(&worker, &AudioCaptureThread::errorOccurred);
    QSignalSpy spectra(&worker, &AudioCaptureThread::spectrumData);
    worker.startCapture();
    qputenv("PULSE_SERVER", running);

    QCOMPARE(errors.count(), 1);
    const QString message = errors.at(0).at(0).toString();
    qInfo().noquote() << "reported:" << message;
    QVERIFY2(message.startsWith(QStringLiteral("初始化失败: ")), qPrintable(message));
    QVERIFY(message.size() > QStringLiteral("初始化失败: ").size());
    QVERIFY(!worker.getCaptureStatus());
    QTest::qWait(300);
    QCOMPARE(spectra.count(), 0);

    // The server is back: the next start succeeds.
    worker.startCapture();
    QCOMPARE(errors.count(), 1);
    QVERIFY(worker.getCaptureStatus());
    worker.stopCapture();
}

QTEST_GUILESS_MAIN(tst_AudioCapture)
#include "tst_audiocapture.moc"
