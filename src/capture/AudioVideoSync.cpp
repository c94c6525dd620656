/*
 * Keeps per device path the bytes decoded from its hex configuration, runs the screen or audio
 * worker while any path holds a non-empty one, and turns each worker result into raw data-point
 * writes through the device manager. Colours and spectra are emitted on the workers' threads and
 * so reach this object's slots as queued calls on its own thread. Entry 0 of every configuration
 * is the data point written; video configurations also carry an LED count at entry 2 and zone
 * numbers from entry 3.
 */
#include "AudioVideoSync.h"

#include "AudioCaptureThread.h"
#include "ScreenCaptureThread.h"

#include <QDebug>

#include <cmath>

namespace {

// Hex text to one entry per byte; characters that are not hex digits are skipped.
QList<int> decodeConfig(const QString &value)
{
    // "0a0305" decodes to [10, 3, 5].
    const QByteArray bytes = QByteArray::fromHex(value.toUtf8());
    QList<int> entries;
    entries.reserve(bytes.size());
    for (const char byte : bytes)
        entries.append(int(uchar(byte)));
    return entries;
}

bool anyConfiguration(const QMap<QString, QList<int>> &table)
{
    // A path whose value decoded to nothing keeps its table entry but does not keep capture
    // running.
    for (const QList<int> &entries : table)
        if (!entries.isEmpty())
            return true;
    return false;
}

QString hexText(const QByteArray &payload)
{
    return QString::fromLatin1(payload.toHex());
}

} // namespace

AudioVideoSync::AudioVideoSync(QObject *parent) : QObject(parent)
{
    // The screen worker takes this object's parent, not this object, and starts its thread in its
    // own constructor; the QPointer clears if that parent deletes it first.
    m_screen = new ScreenCaptureThread(parent);
    // Without a parent of its own: the audio worker moves itself onto its own thread.
    m_audio = new AudioCaptureThread(nullptr);
    m_waveform = QList<qreal>(200, 0.0);
    m_spectrum = QList<qreal>(128, 0.0);

    connect(m_screen, &ScreenCaptureThread::newColors, this, &AudioVideoSync::sendVideoToDevice);
    connect(m_audio, &AudioCaptureThread::volumeLevel, this, &AudioVideoSync::volumeLevel);
    connect(m_audio, &AudioCaptureThread::waveformData, this, &AudioVideoSync::waveformData);
    connect(m_audio, &AudioCaptureThread::spectrumData, this, &AudioVideoSync::sendAudioToDevice);
    connect(m_audio, &AudioCaptureThread::errorOccurred, this,
            [](const QString &message) { qDebug().noquote() << "音频采集错误:" << message; });

    // Starts the window used to count frames per second.
    m_fpsTimer.start();
}

AudioVideoSync::~AudioVideoSync()
{
    if (m_screen && m_screen->getCaptureStatus()) {
        m_screen->stopCapture();
        qDebug("screen capture stop");
    }
    if (m_audio->getCaptureStatus()) {
        m_audio->stopCapture();
        qDebug("audio capture stop");
    }
    videoSyncDevices.clear();
    audioSyncDevices.clear();
    // The screen thread is asked to quit and given up to two seconds before deletion.
    if (m_screen && m_screen->isRunning()) {
        m_screen->quit();
        m_screen->wait(2000);
    }
    qDebug("AudioVideoSync deleteLater");
    // The workers go with the coordinator: each one owns a thread.
    delete m_screen;
    delete m_audio;
}

void AudioVideoSync::hidInstance(HIDControl *hid)
{
    m_hid = hid;
}

void AudioVideoSync::startCaptureVideo(const QString &path, const QString &value)
{
    // Inserting replaces any earlier configuration for the same path.
    videoSyncDevices.insert(path, decodeConfig(value));
    qDebug() << "startCaptureVideo" << videoSyncDevices;
    if (anyConfiguration(videoSyncDevices)) {
        if (!m_screen->getCaptureStatus()) {
            // The frame count restarts with capture so the first reported rate covers captured
            // frames only.
            m_frameCounter = 0;
            m_fpsTimer.restart();
            m_screen->startCapture();
        }
    } else if (m_screen->getCaptureStatus()) {
        m_screen->stopCapture();
    }
}

void AudioVideoSync::stopCaptureVideo(const QString &path)
{
    qDebug() << "stopCaptureVideo" << videoSyncDevices;
    // Stops the worker whatever other paths still hold; capture resumes only on a later start
    // call.
    if (m_screen->getCaptureStatus())
        m_screen->stopCapture();
    videoSyncDevices.remove(path);
}

void AudioVideoSync::startCaptureAudio(const QString &path, const QString &value)
{
    audioSyncDevices.insert(path, decodeConfig(value));
    qDebug() << "startCaptureAudio" << audioSyncDevices;
    if (anyConfiguration(audioSyncDevices)) {
        if (!m_audio->getCaptureStatus())
            m_audio->startCapture(48000, 2);
    } else if (m_audio->getCaptureStatus()) {
        m_audio->stopCapture();
    }
}

void AudioVideoSync::stopCaptureAudio(const QString &path)
{
    qDebug() << "stopCaptureAudio" << audioSyncDevices;
    if (m_audio->getCaptureStatus())
        m_audio->stopCapture();
    audioSyncDevices.remove(path);
}

void AudioVideoSync::volumeLevel(double level)
{
    if (qFuzzyCompare(level, m_volume))
        return;
    m_volume = level;
    emit volumeChanged();
}

void AudioVideoSync::waveformData(const QList<double> &points)
{
    m_waveform = points;
    emit waveformChanged();
}

void AudioVideoSync::sendVideoToDevice(const QList<QColor> &colors)
{
    ++m_frameCounter;
    // Once more than 999 ms have passed, the frames counted since the last report are emitted as
    // the rate and counting restarts: 12 frames in that window reports 12.
    if (m_fpsTimer.elapsed() > 999) {
        emit videoFPS(m_frameCounter);
        m_frameCounter = 0;
        m_fpsTimer.restart();
    }
    if (!m_hid)
        return;

    // A copy: a receiver of the send could change the table under the walk.
    const QMap<QString, QList<int>> devices = videoSyncDevices;
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        const QList<int> &config = it.value();
        // Needs at least four entries and an LED count of 1 to 9 at entry 2.
        if (config.size() <= 3 || config.at(2) < 1 || config.at(2) > 9)
            continue;
        const int leds = config.at(2);
        QByteArray payload;
        // The LED count, then red, green and blue per LED: configuration [5, 0, 2, 1, 9] gives 7
        // bytes from zones 1 and 9, sent as 14 hex digits to data point 5.
        payload.reserve(1 + 3 * leds);
        payload.append(char(leds));
        for (int led = 0; led < leds; ++led) {
            // A zone number missing from a short configuration leaves its LED dark, like an invalid one.
            const int zone = 3 + led < config.size() ? config.at(3 + led) : 0;
            if (zone >= 1 && zone <= 9 && zone <= colors.size()) {
                const QColor &color = colors.at(zone - 1);
                payload.append(char(color.red())).append(char(color.green())).append(char(color.blue()));
            } else {
                payload.append(3, char(0));
            }
        }
        // Checked per device: the pointer clears if the manager is destroyed during an earlier
        // send.
        if (!m_hid)
            return;
        m_hid->dpRawDataUpdated(it.key(), uchar(config.at(0)), hexText(payload));
    }
}

void AudioVideoSync::sendAudioToDevice(const QList<double> &bands)
{
    // Stored and announced even without a manager, so the property follows every spectrum.
    m_spectrum = bands;
    emit spectrumChanged();
    if (!m_hid || bands.size() <= 10)
        return;

    // The first 10 bands are left out, so 128 bands give 118 bytes, each the band as a percentage
    // rounded and capped at 100: 0.456 becomes 46.
    QByteArray payload;
    payload.reserve(bands.size() - 10);
    for (qsizetype i = 10; i < bands.size(); ++i) {
        const double scaled = std::round(bands.at(i) * 100.0);
        // Not a number counts as silence.
        const int level = scaled >= 0.0 ? int(std::min(scaled, 100.0)) : 0;
        payload.append(char(level));
    }
    const QString hex = hexText(payload);
    const QMap<QString, QList<int>> devices = audioSyncDevices;
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        // Every audio path with at least two entries gets the same hex text on the data point in
        // its entry 0.
        if (it.value().size() < 2)
            continue;
        if (!m_hid)
            return;
        m_hid->dpRawDataUpdated(it.key(), uchar(it.value().at(0)), hex);
    }
}
