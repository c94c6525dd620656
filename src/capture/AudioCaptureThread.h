#pragma once

#include <QList>
#include <QObject>

class QThread;
struct AudioDeviceContext;
struct ma_device;

// Audio-capture worker: captures what the computer plays as 32-bit float samples and analyses every 10th
// block into a volume level, a 200-point waveform and a 128-band logarithmic spectrum. The analysis runs
// on the audio library's device thread, so the three result signals come from that thread.
class AudioCaptureThread : public QObject
{
    Q_OBJECT
public:
    // Must have no parent: the object moves itself onto its own (idle) thread.
    explicit AudioCaptureThread(QObject *parent = nullptr);
    ~AudioCaptureThread() override;

    // Analyses one block of n interleaved samples and emits volumeLevel, waveformData and spectrumData.
    // Blocks of more than 8192 samples are transformed by their first 8192 samples.
    void processAudioData(const float *samples, int n);

public slots:
    void startCapture(int sampleRate = 48000, int channels = 2);
    void stopCapture();
    bool getCaptureStatus() const;

signals:
    void volumeLevel(double level);
    void waveformData(QList<qreal> points);
    void spectrumData(QList<qreal> bands);
    void errorOccurred(QString message);

private:
    friend class AudioCallbackProbe;
    // Registered with the audio library; a member only so that tests can hand it fabricated blocks.
    static void dataCallback(ma_device *device, void *output, const void *input, unsigned int frameCount);

    AudioDeviceContext *m_context = nullptr;
    QThread *m_thread = nullptr;
    bool m_capturing = false;
};
