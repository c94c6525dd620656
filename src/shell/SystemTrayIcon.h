#pragma once

#include <QObject>
#include <QString>

class QSystemTrayIcon;

// QML face of the notification-area icon: reasons as 1 (context), 2 (click), 3 (double click) with
// the pointer position, so that QML can open its own menu window at the pointer.
class SystemTrayIcon : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool visible READ isVisible WRITE setVisible NOTIFY visibleChanged)
    Q_PROPERTY(QString toolTip READ toolTip WRITE setToolTip NOTIFY toolTipChanged)
public:
    explicit SystemTrayIcon(QObject *parent = nullptr);

    bool isVisible() const;
    void setVisible(bool v);
    QString toolTip() const;
    void setToolTip(const QString &text);
    Q_INVOKABLE void showMessage(const QString &title, const QString &msg, int timeout = 5000);

    // The icon file beside the executable.
    static QString iconPath();

signals:
    void activated(int reason, int x, int y);
    void visibleChanged();
    void toolTipChanged();

private:
    void forwardActivation(int platformReason);

    QSystemTrayIcon *m_trayIcon;
    bool m_requestedVisible = false;
};
