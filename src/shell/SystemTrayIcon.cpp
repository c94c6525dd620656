#include "SystemTrayIcon.h"

#include <QCoreApplication>
#include <QCursor>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

// The program is a GUI application without a widget style, so the style's standard computer icon is
// not there: take the icon theme's, and our own drawing of one where no theme has it.
QIcon standardComputerIcon()
{
    QIcon icon = QIcon::fromTheme(QStringLiteral("computer"));
    if (icon.isNull())
        icon = QIcon(QStringLiteral(":/halvarune/shell/computer.png"));
    return icon;
}

} // namespace

SystemTrayIcon::SystemTrayIcon(QObject *parent) : QObject(parent), m_trayIcon(new QSystemTrayIcon(this))
{
    const QIcon icon(iconPath());
    // QIcon of a missing file is not null until painted; ask for its sizes to know it was read.
    if (icon.isNull() || icon.availableSizes().isEmpty())
        m_trayIcon->setIcon(standardComputerIcon());
    else
        m_trayIcon->setIcon(icon);
    m_trayIcon->setToolTip(QStringLiteral("QuorilanSync"));
    connect(m_trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { forwardActivation(reason); });
    // QML sets `visible: true` while it creates the object; show it once that is over.
    QTimer::singleShot(0, this, [this] {
        if (m_requestedVisible)
            m_trayIcon->show();
    });
}

QString SystemTrayIcon::iconPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1String("/assets/logo.ico");
}

bool SystemTrayIcon::isVisible() const
{
    return m_trayIcon->isVisible();
}

void SystemTrayIcon::setVisible(bool v)
{
    if (v == m_requestedVisible)
        return;
    m_requestedVisible = v;
    if (v)
        QTimer::singleShot(0, m_trayIcon, [icon = m_trayIcon] { icon->show(); });
    else
        m_trayIcon->hide();
    emit visibleChanged();
}

QString SystemTrayIcon::toolTip() const
{
    return m_trayIcon->toolTip();
}

void SystemTrayIcon::setToolTip(const QString &text)
{
    m_trayIcon->setToolTip(text);
    emit toolTipChanged();
}

void SystemTrayIcon::showMessage(const QString &title, const QString &msg, int timeout)
{
    if (m_trayIcon->isVisible())
        m_trayIcon->showMessage(title, msg, QSystemTrayIcon::Information, timeout);
}

void SystemTrayIcon::forwardActivation(int platformReason)
{
    const QPoint pos = QCursor::pos();
    int reason = 0;
    switch (platformReason) {
    case QSystemTrayIcon::Context:
        reason = 1;
        break;
    case QSystemTrayIcon::Trigger:
        reason = 2;
        break;
    case QSystemTrayIcon::DoubleClick:
        reason = 3;
        break;
    default:
        return;
    }
    emit activated(reason, pos.x(), pos.y());
}
