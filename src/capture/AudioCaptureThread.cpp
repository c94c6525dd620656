/*
 * Captures system playback through miniaudio and reduces sampled blocks to three results: an
 * RMS-based volume, a peak-to-peak waveform and a per-band maximum of a radix-2 FFT. The device
 * callback runs on miniaudio's thread, thins blocks with a shared counter and calls
 * processAudioData there directly. The object itself lives on its own QThread, so queued slot
 * calls run there, while the device context is allocated apart from it and freed only when that
 * thread finishes.
 */
#include "AudioCaptureThread.h"

#include "SystemSoundSource.h"

#include <QDebug>
#include <QThread>

#include <miniaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <vector>

struct AudioDeviceContext
{
    ma_device device;
    ma_device_config config;
    AudioCaptureThread *owner;
};

namespace {

constexpr int kWaveformPoints = 200;
constexpr int kBands = 128;
constexpr int kMaxTransform = 8192;
// Below this the largest band counts as silence and the spectrum is left unscaled.
constexpr double kBandFloor = 0.000001;

// One counter for every capture device of the process: only every 10th block is analysed.
std::atomic<int> g_blockCounter{0};

// Smallest power of two of at least twice the sample count, kept within 2048..8192: n = 960 gives
// 1920, rounded up to 2048; n = 3000 gives 6000, rounded to 8192; n = 10000 would give 32768 and
// is clamped to 8192.
int transformSize(int n)
{
    const qint64 twice = 2 * qint64(n);
    if (twice <= 1024)
        return 2048;
    qint64 size = 1024;
    while (size < twice)
        size *= 2;
    return int(std::clamp<qint64>(size, 2048, kMaxTransform));
}

// Iterative radix-2 decimation in time, in place; size is a power of two.
void transform(std::complex<double> *a, int size)
{
    // Bit-reversal permutation: j follows the reversed index of i, and each pair is swapped once,
    // when i < j.
    for (int i = 1, j = 0; i < size; ++i) {
        int bit = size >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Butterfly passes of doubling length; the twiddle advances by e^(-2πi/length) per pair,
    // giving the forward transform.
    for (int length = 2; length <= size; length <<= 1) {
        const double angle = 2 * M_PI / length;
        const std::complex<double> step(std::cos(angle), -std::sin(angle));
        const int half = length / 2;
        for (int block = 0; block < size; block += length) {
            std::complex<double> twiddle(1.0, 0.0);
            for (int j = 0; j < half; ++j) {
                const std::complex<double> u = a[block + j];
                const std::complex<double> v = a[block + j + half] * twiddle;
                a[block + j] = u + v;
                a[block + j + half] = u - v;
                twiddle *= step;
            }
        }
    }
}

// Band of every bin 1 .. size/2 - 1 of a transform of `size` points (2048, 4096 or 8192), worked out once.
const std::vector<quint8> &bandOfBin(int size)
{
    const auto table = [](int points) {
        const int half = points / 2;
        std::vector<quint8> bands(size_t(half), 0);
        for (int k = 1; k < half; ++k) {
            // position = 64 * log10(1 + 99k/half), rising from near 0 to 128 at the top and
            // clamped to band 127. At size 2048, bin 1 gives about 2.56, band 2; at size 8192, bin
            // 1 gives about 0.66, band 0.
            const double position = std::log10(1.0 + 99.0 * k / half) * 0.5 * kBands;
            bands[size_t(k)] = quint8(std::clamp(int(position), 0, kBands - 1));
        }
        return bands;
    };
    static const std::vector<quint8> small = table(2048);
    static const std::vector<quint8> middle = table(4096);
    static const std::vector<quint8> large = table(8192);
    return size == 2048 ? small : size == 4096 ? middle : large;
}

} // namespace

AudioCaptureThread::AudioCaptureThread(QObject *parent) : QObject(parent)
{
    // Zeroed, and kept apart from this object so the callback's context stays valid until the
    // thread finishes and the finished handler frees it.
    m_context = static_cast<AudioDeviceContext *>(std::calloc(1, sizeof(AudioDeviceContext)));
    m_context->owner = this;

    // The thread object stays on the creating thread: were it a child of this object it would move onto
    // the thread it runs and be destroyed there while that thread is still finishing.
    m_thread = new QThread;
    moveToThread(m_thread);
    connect(
        m_thread, &QThread::finished, m_thread, [context = m_context] { std::free(context); },
        Qt::DirectConnection);
    m_thread->start(QThread::InheritPriority);
}

AudioCaptureThread::~AudioCaptureThread()
{
    // The device is stopped and uninitialised before the thread quits and the context is freed.
    stopCapture();
    m_thread->quit();
    if (m_thread->wait(1000))
        delete m_thread;
    m_context = nullptr;
}

void AudioCaptureThread::startCapture(int sampleRate, int channels)
{
    if (m_capturing || !m_context)
        return;
    ma_device_config &config = m_context->config;
    // The configuration lives in the context so it outlives this call; pUserData hands the
    // callback the context, whose owner leads back here.
    SystemSoundSource::initDeviceConfig(&config);
    config.capture.format = ma_format_f32;
    config.capture.channels = ma_uint32(channels);
    config.sampleRate = ma_uint32(sampleRate);
    config.dataCallback = &AudioCaptureThread::dataCallback;
    config.pUserData = m_context;

    ma_result result = ma_device_init(nullptr, &config, &m_context->device);
    if (result != MA_SUCCESS) {
        emit errorOccurred(
            QStringLiteral("初始化失败: %1").arg(QString::fromUtf8(ma_result_description(result))));
        return;
    }
    result = ma_device_start(&m_context->device);
    if (result != MA_SUCCESS) {
        ma_device_uninit(&m_context->device);
        emit errorOccurred(
            QStringLiteral("启动失败: %1").arg(QString::fromUtf8(ma_result_description(result))));
        return;
    }
    m_capturing = true;
    qDebug("[Audio Thread] 系统音频采集已启动");
}

void AudioCaptureThread::stopCapture()
{
    if (!m_capturing)
        return;
    if (m_context) {
        ma_device_stop(&m_context->device);
        ma_device_uninit(&m_context->device);
    }
    m_capturing = false;
    qDebug("[Audio Thread] 系统音频采集已停止");
}

bool AudioCaptureThread::getCaptureStatus() const
{
    return m_capturing;
}

void AudioCaptureThread::dataCallback(ma_device *device, void *output, const void *input,
                                      ma_uint32 frameCount)
{
    Q_UNUSED(output);
    const auto *context = device ? static_cast<AudioDeviceContext *>(device->pUserData) : nullptr;
    if (!context || !context->owner)
        return;
    // Calls 1 to 9 only advance the counter; the 10th resets it and goes on to the analysis.
    const int next = g_blockCounter.load(std::memory_order_relaxed) + 1;
    if (next <= 9) {
        g_blockCounter.store(next, std::memory_order_relaxed);
        return;
    }
    g_blockCounter.store(0, std::memory_order_relaxed);
    // A block without input still used up its turn, since the counter was reset first.
    if (!input)
        return;
    // Interleaved samples: 480 frames of 2 channels give 960 floats.
    const qint64 samples = qint64(frameCount) * device->capture.channels;
    context->owner->processAudioData(static_cast<const float *>(input), int(qMin<qint64>(samples, INT_MAX)));
}

void AudioCaptureThread::processAudioData(const float *samples, int n)
{
    if (n < 1)
        return;

    double sumOfSquares = 0.0;
    for (int i = 0; i < n; ++i) {
        const float square = samples[i] * samples[i];
        sumOfSquares += square;
    }
    // RMS times 2.8, capped at 1: RMS 0.25 gives 0.7, and any RMS above about 0.357 gives 1.
    const double volume = std::min(1.0, 2.8 * std::sqrt(sumOfSquares / n));

    QList<qreal> waveform(kWaveformPoints, 0.0);
    // With n = 960 the step is 4 and the 200 points cover the first 800 samples; below 400 samples
    // each point is one sample and points past n stay 0.
    const int step = n >= 400 ? n / kWaveformPoints : 1;
    for (int i = 0; i < kWaveformPoints; ++i) {
        const qint64 begin = qint64(i) * step;
        const qint64 end = std::min<qint64>(begin + step, n);
        if (begin >= end)
            continue;
        // Both start at zero, so a segment of only positive samples is measured from zero; the
        // point is half the peak-to-peak span times 2.2.
        float largest = 0.0f;
        float smallest = 0.0f;
        for (qint64 s = begin; s < end; ++s) {
            largest = std::max(largest, samples[s]);
            smallest = std::min(smallest, samples[s]);
        }
        waveform[i] = (double(largest) - double(smallest)) * 0.5 * 2.2;
    }

    // A block longer than the largest transform is analysed by its first samples.
    const int size = transformSize(n);
    const int used = std::min(n, size);
    std::vector<std::complex<double>> buffer(size_t(size), std::complex<double>(0.0, 0.0));
    for (int i = 0; i < used; ++i)
        buffer[size_t(i)] = std::complex<double>(samples[i], 0.0);
    transform(buffer.data(), size);

    QList<qreal> spectrum(kBands, 0.0);
    const std::vector<quint8> &bandOf = bandOfBin(size);
    const int half = size / 2;
    // Bin 0 and bins from size/2 up are skipped; each band keeps the largest magnitude among its
    // bins, and a band no bin maps to stays 0.
    for (int k = 1; k < half; ++k) {
        const double magnitude = std::sqrt(std::norm(buffer[size_t(k)]));
        const int band = bandOf[size_t(k)];
        if (magnitude > spectrum[band])
            spectrum[band] = magnitude;
    }
    double largestBand = kBandFloor;
    for (const qreal band : std::as_const(spectrum))
        largestBand = std::max(largestBand, band);
    // The loudest band becomes 1.3 before the cap at 1, so a band at half the loudest becomes
    // 0.65.
    if (largestBand > kBandFloor) {
        for (qreal &band : spectrum)
            band = std::min(1.0, band / largestBand * 1.3);
    }

    emit volumeLevel(volume);
    emit waveformData(waveform);
    emit spectrumData(spectrum);
}
