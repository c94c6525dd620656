#pragma once

#include <QObject>
#include <QString>

// Start with the system: the mode lives only in the session's start-with-system entry, read anew
// each time.
class AutoStartManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AutoStartMode mode READ mode WRITE setMode NOTIFY modeChanged)
public:
    enum AutoStartMode { Disabled = 0, Normal = 1, Silent = 2 };
    Q_ENUM(AutoStartMode)

    explicit AutoStartManager(QObject *parent = nullptr);

    static QString appRegistryPath();
    static QString currentExePath();
    AutoStartMode detectCurrentMode() const;
    AutoStartMode mode() const;
    Q_INVOKABLE void setMode(AutoStartMode newMode);

signals:
    void modeChanged();
};
