#pragma once

#include <QByteArray>
#include <QMutex>
#include <QRunnable>
#include <QString>

// One outgoing frame, written on the global thread pool as 65-byte output reports.
class HIDSend : public QRunnable
{
public:
    HIDSend(const QString &path, const QByteArray &data);

    void run() override;

    static constexpr int kReportSize = 65;
    static constexpr int kPieceSize = 64;

    // Serialises every write to every device, so frames never interleave on the wire.
    static QMutex *m_mutex;

private:
    QString m_path;
    QByteArray m_data;
};
