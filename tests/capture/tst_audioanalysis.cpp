// Analysis of captured blocks: volume, waveform, spectrum, and which blocks are analysed.

#include "AudioCaptureThread.h"

#include <QSignalSpy>
#include <QTest>

#include <miniaudio.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

// Hands fabricated blocks to the worker's data callback, as the audio library's device thread would.
class AudioCallbackProbe
{
public:
    // Calls the static data callback the way the audio library's device thread does. The worker's
    // context goes into the device's user data, where miniaudio callbacks find their state. The
    // output buffer is null because only capture is driven.
    static void deliver(AudioCaptureThread &worker, ma_device &device, const float *input, ma_uint32 frames)
    {
        device.pUserData = worker.m_context;
        AudioCaptureThread::dataCallback(&device, nullptr, input, frames);
    }
};

namespace {

// What one call of processAudioData emitted: order lists the signal names in emission order, and a
// volume of -1 means no volume signal came.
struct Result
{
    QStringList order;
    double volume = -1;
    QList<qreal> waveform;
    QList<qreal> spectrum;
};

// Runs one block through processAudioData on this thread, so each signal reaches its lambda before
// the call returns. n is the sample count passed. INT_MIN stands for the vector's size, which lets
// tests hand 0 or negative counts with real data behind them.
Result analyse(AudioCaptureThread &worker, const std::vector<float> &samples, int n = INT_MIN)
{
    Result result;
    // The connections end with this object when the function returns; without it the lambdas would
    // keep writing into a result that no longer exists.
    QObject guard;
    QObject::connect(&worker, &AudioCaptureThread::volumeLevel, &guard, [&](double v) {
        result.order << QStringLiteral("volume");
        result.volume = v;
    });
    QObject::connect(&worker, &AudioCaptureThread::waveformData, &guard, [&](const QList<qreal> &points) {
        result.order << QStringLiteral("waveform");
        result.waveform = points;
    });
    QObject::connect(&worker, &AudioCaptureThread::spectrumData, &guard, [&](const QList<qreal> &bands) {
        result.order << QStringLiteral("spectrum");
        result.spectrum = bands;
    });
    worker.processAudioData(samples.data(), n == INT_MIN ? int(samples.size()) : n);
    return result;
}

// The band that bin k of a transform of `size` points falls into.
int bandOf(int k, int size)
{
    const int half = size / 2;
    // The band is log10(1 + 99 k / half) x 64, clamped to 0..127. For size 2048, bin 30 gives
    // log10(3.90) x 64 = 37.8, so band 37. Bin 1 already gives band 2, so bands 0 and 1 stay
    // unreached at that size.
    return std::clamp(int(std::log10(1.0 + 99.0 * k / half) * 0.5 * 128), 0, 127);
}

QList<int> bandsReached(int size)
{
    // Bins 1 to size/2 - 1, the same range directSpectrum uses; at small sizes the low bins lie
    // far apart on the log scale, so some low bands are skipped.
    QList<int> bands;
    for (int k = 1; k < size / 2; ++k)
        if (!bands.contains(bandOf(k, size)))
            bands.append(bandOf(k, size));
    return bands;
}

std::vector<float> sine(int n, double cyclesPerSample, double amplitude)
{
    std::vector<float> s(size_t(n), 0.0f);
    for (int i = 0; i < n; ++i)
        s[size_t(i)] = float(amplitude * std::sin(2 * M_PI * cyclesPerSample * i));
    return s;
}

// The spectrum by a direct discrete Fourier transform of the zero-padded block.
QList<qreal> directSpectrum(const std::vector<float> &samples, int size)
{
    QList<qreal> bands(128, 0.0);
    // Only the first size samples take part: the rest of a longer block is cut off, and a shorter
    // one is padded with zeros, which add nothing to the sums.
    const int used = std::min<int>(int(samples.size()), size);
    for (int k = 1; k < size / 2; ++k) {
        std::complex<double> sum(0, 0);
        for (int t = 0; t < used; ++t)
            sum += double(samples[size_t(t)]) * std::polar(1.0, -2 * M_PI * double(k) * t / size);
        // A band keeps the largest magnitude among its bins, not their sum.
        const int b = bandOf(k, size);
        bands[b] = std::max(bands[b], std::abs(sum));
    }
    // Starting at 1e-6 makes the test below hold only when some band exceeds it; a spectrum whose
    // bands are all at most 1e-6 comes back unscaled, as smallSpectrumIsNotNormalised checks.
    double largest = 1e-6;
    for (qreal b : bands)
        largest = std::max(largest, b);
    // Scaled so the largest band would be 1.3, then capped, so every band within 1/1.3 (about
    // 0.77) of the largest reads exactly 1.
    if (largest > 1e-6)
        for (qreal &b : bands)
            b = std::min(1.0, b / largest * 1.3);
    return bands;
}

} // namespace

// One worker serves every test, made in initTestCase and freed in cleanupTestCase; QtTest runs the
// slots in declaration order.
class tst_AudioAnalysis final : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    // First: it relies on the process-wide block counter starting at 0.
    void onlyEveryTenthBlockIsAnalysed();
    void transformSize_data();
    void transformSize();
    void volume_data();
    void volume();
    void waveform_data();
    void waveform();
    void peakBand_data();
    void peakBand();
    void matchesDirectTransform_data();
    void matchesDirectTransform();
    void smallSpectrumIsNotNormalised_data();
    void smallSpectrumIsNotNormalised();
    void silence();
    void emptyBlock();
    void blockLargerThanTransform_data();
    void blockLargerThanTransform();

private:
    std::unique_ptr<AudioCaptureThread> m_worker;
};

void tst_AudioAnalysis::initTestCase()
{
    m_worker = std::make_unique<AudioCaptureThread>(nullptr);
    // Constructing the worker starts no capture; only processAudioData and the data callback are
    // driven here.
    QVERIFY(!m_worker->getCaptureStatus());
}

void tst_AudioAnalysis::cleanupTestCase()
{
    m_worker.reset();
}

void tst_AudioAnalysis::onlyEveryTenthBlockIsAnalysed()
{
    // A second worker, to show that the block count is shared between instances.
    AudioCaptureThread other(nullptr);
    auto device = std::make_unique<ma_device>();
    // Every field of the device is zeroed and only the capture channel count is set, which with
    // 480 frames makes the callback read 960 samples.
    std::memset(device.get(), 0, sizeof(ma_device));
    device->capture.channels = 2;
    // 480 stereo frames: the first 480 samples are silent, the rest full scale, so a block cut to its
    // frame count would read as silence.
    std::vector<float> block(960, 0.0f);
    for (size_t i = 480; i < block.size(); ++i)
        block[i] = (i % 2) ? 1.0f : -1.0f;

    QSignalSpy volumes(m_worker.get(), &AudioCaptureThread::volumeLevel);
    QSignalSpy spectra(m_worker.get(), &AudioCaptureThread::spectrumData);
    QSignalSpy otherVolumes(&other, &AudioCaptureThread::volumeLevel);
    for (int i = 1; i <= 9; ++i)
        AudioCallbackProbe::deliver(*m_worker, *device, block.data(), 480);
    QCOMPARE(volumes.count(), 0);
    // The tenth block is analysed. Its r.m.s. is sqrt(0.5) = 0.707, and volume is 2.8 x r.m.s.
    // capped at 1 (see blockLargerThanTransform): 1.98, so 1.0. The first 480 samples alone would
    // give 0.
    AudioCallbackProbe::deliver(*m_worker, *device, block.data(), 480);
    QCOMPARE(volumes.count(), 1);
    QCOMPARE(spectra.count(), 1);
    QCOMPARE(volumes.at(0).at(0).toDouble(), 1.0); // mean square 0.5 over all 960 samples

    // One counter for the whole process: blocks of two workers count together.
    for (int i = 1; i <= 9; ++i)
        AudioCallbackProbe::deliver(i % 2 ? other : *m_worker, *device, block.data(), 480);
    // Odd i went to the other worker and even i to this one, blocks 11 to 19 in all. The
    // twentieth, delivered next to the other worker, is analysed there.
    QCOMPARE(volumes.count(), 1);
    QCOMPARE(otherVolumes.count(), 0);
    AudioCallbackProbe::deliver(other, *device, block.data(), 480);
    QCOMPARE(otherVolumes.count(), 1);
    QCOMPARE(volumes.count(), 1);

    // A block without samples counts as one of the ten and emits nothing.
    for (int i = 1; i <= 9; ++i)
        AudioCallbackProbe::deliver(*m_worker, *device, block.data(), 480);
    // Block 30 carries no frames: it is the tenth but emits nothing, and it still counts, so block
    // 40 and not 41 is analysed below.
    AudioCallbackProbe::deliver(*m_worker, *device, block.data(), 0);
    QCOMPARE(volumes.count(), 1);
    for (int i = 1; i <= 9; ++i)
        AudioCallbackProbe::deliver(*m_worker, *device, block.data(), 480);
    QCOMPARE(volumes.count(), 1);
    AudioCallbackProbe::deliver(*m_worker, *device, block.data(), 480);
    QCOMPARE(volumes.count(), 2);
}

// An impulse has the same magnitude in every bin, so the bands that stay 0 show the transform size.
void tst_AudioAnalysis::transformSize_data()
{
    // The rows pin 2048 points for 512 to 1024 samples and 4096 for 1025 and 2048. Blocks of 4097
    // and more get 8192, including blocks longer than 8192.
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("size");
    QTest::newRow("512 doubles to 1024, still 2048") << 512 << 2048;
    QTest::newRow("513") << 513 << 2048;
    QTest::newRow("1024") << 1024 << 2048;
    QTest::newRow("1025 needs 4096") << 1025 << 4096;
    QTest::newRow("2048") << 2048 << 4096;
    QTest::newRow("4097 clamped to 8192") << 4097 << 8192;
    QTest::newRow("8192") << 8192 << 8192;
    QTest::newRow("9000 beyond the largest transform") << 9000 << 8192;
}

void tst_AudioAnalysis::transformSize()
{
    QFETCH(int, n);
    QFETCH(int, size);
    std::vector<float> impulse(size_t(n), 0.0f);
    // Every bin of a lone sample of 0.5 has magnitude 0.5, so every reached band is 0.5 before
    // scaling and 1.0 after, while the others stay 0.
    impulse[0] = 0.5f;
    const Result r = analyse(*m_worker, impulse);
    QCOMPARE(r.spectrum.size(), 128);
    const QList<int> reached = bandsReached(size);
    for (int b = 0; b < 128; ++b)
        QCOMPARE(r.spectrum.at(b), reached.contains(b) ? 1.0 : 0.0);
    // At 2048 points these bands are also listed by hand, so an error in bandsReached cannot hide
    // one.
    if (size == 2048) {
        for (int b : {0, 1, 3, 5, 6, 8, 11, 13, 16, 19, 26})
            QCOMPARE(r.spectrum.at(b), 0.0);
    }
    // At 8192 points the bins are dense enough that all 128 bands are reached.
    if (size == 8192)
        QCOMPARE(reached.size(), 128);
}

void tst_AudioAnalysis::volume_data()
{
    QTest::addColumn<QList<float>>("pattern");
    QTest::addColumn<int>("n");
    QTest::addColumn<double>("expected");
    // Volume is 2.8 x r.m.s., capped at 1. A constant 0.25 gives 0.7 and 0.01 gives 0.028. One
    // sample of 1 in 100 has r.m.s. 0.1, so 0.28. Alternating 0.5 gives 1.4, capped to 1.
    QTest::newRow("alternating half scale caps at 1") << QList<float>{0.5f, -0.5f} << 960 << 1.0;
    QTest::newRow("constant quarter") << QList<float>{0.25f} << 960 << 0.7;
    QTest::newRow("constant hundredth") << QList<float>{0.01f} << 512 << 0.028;
    QTest::newRow("one loud sample in 100") << (QList<float>{1.0f} + QList<float>(99, 0.0f)) << 100 << 0.28;
}

void tst_AudioAnalysis::volume()
{
    QFETCH(QList<float>, pattern);
    QFETCH(int, n);
    QFETCH(double, expected);
    std::vector<float> samples(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        samples[size_t(i)] = pattern.at(i % pattern.size());
    const Result r = analyse(*m_worker, samples);
    QVERIFY2(std::abs(r.volume - expected) < 1e-6, qPrintable(QString::number(r.volume, 'g', 10)));
}

void tst_AudioAnalysis::waveform_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("covered");
    // The step is n / 200 samples a point, at least 1. Only the first 200 x step samples are read,
    // so 960 leaves 160 unread.
    QTest::newRow("960: step 4 over the first 800") << 960 << 4 << 200;
    QTest::newRow("450: step 2 over the first 400") << 450 << 2 << 200;
    QTest::newRow("399: one sample a point") << 399 << 1 << 200;
    QTest::newRow("100: points from 100 on stay 0") << 100 << 1 << 100;
}

void tst_AudioAnalysis::waveform()
{
    QFETCH(int, n);
    QFETCH(int, step);
    QFETCH(int, covered);
    // Within point i's range: a peak of +(i+1)/1000 and a trough of -(i+1)/2000; points whose range
    // holds one sample get alternately the peak or the trough alone. Samples past the covered range are
    // full scale and must not show.
    std::vector<float> s(size_t(n), 0.9f);
    QList<double> expected(200, 0.0);
    for (int i = 0; i < covered; ++i) {
        const float peak = float(i + 1) / 1000.0f;
        const float trough = -float(i + 1) / 2000.0f;
        // With one sample a point, the value is its distance from 0 times 1.1, since the maximum
        // and minimum are each measured against 0 (checked by the fills at the end).
        if (step == 1) {
            s[size_t(i)] = i % 2 ? trough : peak;
            expected[i] = (i % 2 ? -double(trough) : double(peak)) * 1.1;
        } else {
            for (int j = 0; j < step; ++j)
                s[size_t(i * step + j)] = j == 0 ? peak : j == 1 ? trough : 0.0f;
            // Point 0, for example: peak 0.001 and trough -0.0005 give (0.001 + 0.0005) x 1.1 =
            // 0.00165.
            expected[i] = (double(peak) - double(trough)) * 1.1;
        }
    }
    const Result r = analyse(*m_worker, s);
    // 200 points even for a block of 100 samples.
    QCOMPARE(r.waveform.size(), 200);
    for (int i = 0; i < 200; ++i)
        QVERIFY2(std::abs(r.waveform.at(i) - expected.at(i)) < 1e-9,
                 qPrintable(QStringLiteral("point %1: %2 instead of %3")
                                .arg(i)
                                .arg(r.waveform.at(i))
                                .arg(expected.at(i))));

    // A range without negative samples measures from 0, and so does one without positive samples.
    std::fill(s.begin(), s.end(), 0.25f);
    QCOMPARE(analyse(*m_worker, s).waveform.at(0), 0.25 * 1.1);
    std::fill(s.begin(), s.end(), -0.25f);
    QCOMPARE(analyse(*m_worker, s).waveform.at(0), 0.25 * 1.1);
}

// Blocks of 1024 samples (transform 2048) with a whole number of periods: the two bins next to the peak
// keep 2/pi of it, below the 1/1.3 that normalisation lifts to 1, so exactly one band reaches 1.
void tst_AudioAnalysis::peakBand_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<double>("cyclesPerSample");
    QTest::addColumn<int>("band");
    // bandOf(30, 2048) is band 37; the rows take their band from the formula the analysis is held
    // to.
    QTest::newRow("bin 30") << 1024 << 30.0 / 2048 << bandOf(30, 2048);
    QTest::newRow("bin 200") << 1024 << 200.0 / 2048 << bandOf(200, 2048);
    QTest::newRow("bin 700") << 1024 << 700.0 / 2048 << bandOf(700, 2048);
    // 960 samples take 2048 points, and 1000 / 48000 x 2048 = 42.67 lies between bins 42 and 43,
    // both in band 45.
    QTest::newRow("1 kHz at 48000 a second, 960 mono samples") << 960 << 1000.0 / 48000 << 45;
}

void tst_AudioAnalysis::peakBand()
{
    QFETCH(int, n);
    QFETCH(double, cyclesPerSample);
    QFETCH(int, band);
    const Result r = analyse(*m_worker, sine(n, cyclesPerSample, 0.5));
    QCOMPARE(r.spectrum.at(band), 1.0);
    for (int b = 0; b < 128; ++b) {
        if (b != band)
            QVERIFY2(r.spectrum.at(b) < 1.0, qPrintable(QStringLiteral("band %1 also at 1").arg(b)));
    }
}

void tst_AudioAnalysis::matchesDirectTransform_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("size");
    // 700 samples are padded to 2048 points and 1500 to 4096, so the direct transform is given the
    // same sizes.
    QTest::newRow("700 samples, 2048 points") << 700 << 2048;
    QTest::newRow("1500 samples, 4096 points") << 1500 << 4096;
}

void tst_AudioAnalysis::matchesDirectTransform()
{
    QFETCH(int, n);
    QFETCH(int, size);
    // Seeded with n, so each row sees the same noise on every run.
    std::mt19937 random(n);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> s(static_cast<size_t>(n));
    for (float &v : s)
        v = noise(random) * 0.3f + 0.4f * float(std::sin(0.05 * double(&v - s.data())));
    const QList<qreal> expected = directSpectrum(s, size);
    const Result r = analyse(*m_worker, s);
    // A tolerance of 1e-9 leaves room only for rounding: band assignment and the 1.3 scaling must
    // match exactly.
    for (int b = 0; b < 128; ++b)
        QVERIFY2(
            std::abs(r.spectrum.at(b) - expected.at(b)) < 1e-9,
            qPrintable(QStringLiteral("band %1: %2 vs %3").arg(b).arg(r.spectrum.at(b)).arg(expected.at(b))));
}

void tst_AudioAnalysis::smallSpectrumIsNotNormalised_data()
{
    QTest::addColumn<float>("impulse");
    QTest::addColumn<double>("reachedBand");
    // A lone sample of 1e-7 makes every bin 1e-7, under the 1e-6 floor, so bands keep raw
    // magnitudes. 1e-5 is above the floor, so reached bands become 1. double(1e-7f) is the float
    // impulse widened, not the decimal 1e-7.
    QTest::newRow("largest band 1e-7: raw magnitudes") << 1e-7f << double(1e-7f);
    QTest::newRow("largest band 1e-5: normalised") << 1e-5f << 1.0;
}

void tst_AudioAnalysis::smallSpectrumIsNotNormalised()
{
    QFETCH(float, impulse);
    QFETCH(double, reachedBand);
    // 512 samples take a 2048-point transform.
    std::vector<float> s(512, 0.0f);
    s[0] = impulse;
    const Result r = analyse(*m_worker, s);
    const QList<int> reached = bandsReached(2048);
    for (int b = 0; b < 128; ++b)
        QCOMPARE(r.spectrum.at(b), reached.contains(b) ? reachedBand : 0.0);
}

void tst_AudioAnalysis::silence()
{
    // Silence still emits all three signals, volume first, and the spectrum stays 0 since no band
    // exceeds the floor.
    const Result r = analyse(*m_worker, std::vector<float>(960, 0.0f));
    QCOMPARE(r.order, (QStringList{"volume", "waveform", "spectrum"}));
    QCOMPARE(r.volume, 0.0);
    QCOMPARE(r.waveform, QList<qreal>(200, 0.0));
    QCOMPARE(r.spectrum, QList<qreal>(128, 0.0));
}

void tst_AudioAnalysis::emptyBlock()
{
    std::vector<float> s(16, 0.5f);
    // A count of 0 or below emits nothing, although the buffer holds 16 samples.
    QVERIFY(analyse(*m_worker, s, 0).order.isEmpty());
    QVERIFY(analyse(*m_worker, s, -5).order.isEmpty());
}

// The transform takes the first 8192 samples of a longer block; volume and waveform take the whole.
void tst_AudioAnalysis::blockLargerThanTransform_data()
{
    QTest::addColumn<int>("n");
    QTest::newRow("16384") << 16384;
    QTest::newRow("100000") << 100000;
}

void tst_AudioAnalysis::blockLargerThanTransform()
{
    QFETCH(int, n);
    // An impulse (flat spectrum) in the first 8192 samples, a loud tone after them.
    std::vector<float> s(size_t(n), 0.0f);
    // The impulse alone lies in the first 8192 samples, so a spectrum all at 1 shows that the tone
    // after them was not read.
    s[0] = 0.5f;
    for (int i = 8192; i < n; ++i)
        s[size_t(i)] = float(0.9 * std::sin(2 * M_PI * 0.1 * i));
    const Result r = analyse(*m_worker, s);
    QCOMPARE(r.spectrum, QList<qreal>(128, 1.0));

    double sum = 0;
    for (float v : s)
        sum += double(v * v);
    // Volume is taken over every sample, impulse and tone included, as 2.8 x r.m.s. capped at 1.
    QVERIFY(std::abs(r.volume - std::min(1.0, 2.8 * std::sqrt(sum / n))) < 1e-9);
    // 16384 samples give a step of 81, so point 199 starts at 16119. 100000 give 500, so it starts
    // at 99500. Both lie in the tone, whose peak to peak of 1.8 x 1.1 = 1.98 clears 1.5.
    const int step = n / 200;
    QVERIFY(r.waveform.at(199) > 1.5); // the last point lies in the tone
    QVERIFY(199 * step >= 8192);
}

QTEST_GUILESS_MAIN(tst_AudioAnalysis)
#include "tst_audioanalysis.moc"
