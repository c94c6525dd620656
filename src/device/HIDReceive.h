#pragma once

#include "DeviceProtocol.h"

#include <QString>

#include <atomic>

// Read worker of one open device: runs on its own thread, reads input reports and feeds the scanner.
class HIDReceive : public DeviceProtocol
{
    Q_OBJECT
public:
    HIDReceive(const QString &path, quint16 process_size, quint16 ring_size, quint16 send_size);
    ~HIDReceive() override;

    // Stop request from the GUI thread; the loop sees it within one read timeout.
    void quiteThread();

    const QString &path() const { return m_path; }

    static constexpr int kReadTimeoutMs = 100;
    static constexpr int kSilentReadsBeforeGivingUp = 30;
    static constexpr int kReadErrorPauseMs = 50;

signals:
    void finshed();
    void remove(const QString &path);

public slots:
    void WorkTask();

private:
    QString m_path;
    std::atomic<bool> m_running{true};
};
