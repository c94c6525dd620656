#pragma once

#include "HIDControl.h"

#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

class AudioCaptureThread;
class ScreenCaptureThread;

// Capture coordinator: keeps per device path what each device asked for (which screen zones feed its
// LEDs, which data point takes the sound spectrum), runs the screen and audio workers while some device
// needs them, and sends every set of zone colours and every spectrum to those devices as raw data points.
class AudioVideoSync : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qreal volume READ volume NOTIFY volumeChanged)
    Q_PROPERTY(QList<qreal> waveform READ waveform NOTIFY waveformChanged)
    Q_PROPERTY(QList<qreal> spectrum READ spectrum NOTIFY spectrumChanged)
public:
    explicit AudioVideoSync(QObject *parent = nullptr);
    ~AudioVideoSync() override;

    qreal volume() const { return m_volume; }
    QList<qreal> waveform() const { return m_waveform; }
    QList<qreal> spectrum() const { return m_spectrum; }

    Q_INVOKABLE void hidInstance(HIDControl *hid);
    Q_INVOKABLE void startCaptureVideo(const QString &path, const QString &value);
    Q_INVOKABLE void stopCaptureVideo(const QString &path);
    Q_INVOKABLE void startCaptureAudio(const QString &path, const QString &value);
    Q_INVOKABLE void stopCaptureAudio(const QString &path);

    // Receivers of the workers' results; not for QML.
    void volumeLevel(double level);
    void waveformData(const QList<double> &points);
    void sendVideoToDevice(const QList<QColor> &colors);
    void sendAudioToDevice(const QList<double> &bands);

signals:
    void videoFPS(int fps);
    void volumeChanged();
    void waveformChanged();
    void spectrumChanged();

private:
    int m_frameCounter = 0;
    // Not owned; follows the device manager's life, so a manager destroyed first stops the sending.
    QPointer<HIDControl> m_hid;
    QElapsedTimer m_fpsTimer;
    qreal m_volume = 0;
    QList<qreal> m_waveform;
    QList<qreal> m_spectrum;
    QMap<QString, QList<int>> videoSyncDevices;
    QMap<QString, QList<int>> audioSyncDevices;
    QPointer<ScreenCaptureThread> m_screen;
    AudioCaptureThread *m_audio = nullptr;
};
