#include "AutoStartEntry.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

// XDG autostart: $XDG_CONFIG_HOME/autostart/<name>.desktop, a desktop entry whose Exec= value is the
// stored command. The command is escaped on the way in and unescaped on the way out, so that any
// command comes back exactly as it was written and the file stays a valid desktop entry.

namespace {

QString entryPath(const QString &name)
{
    return AutoStartEntry::location() + QLatin1Char('/') + name + QLatin1String(".desktop");
}

// Exec escaping: '%' doubles (field codes); inside a quoted argument '"', '`', '$' and '\' take a
// backslash. Then the string-value layer escapes every backslash once more.
QString escapeExec(const QString &command)
{
    QString exec;
    bool quoted = false;
    for (const QChar c : command) {
        if (c == QLatin1Char('%')) {
            exec += QLatin1String("%%");
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
            exec += c;
        } else if (quoted && (c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))) {
            exec += QLatin1Char('\\');
            exec += c;
        } else {
            exec += c;
        }
    }
    QString value;
    for (const QChar c : exec) {
        if (c == QLatin1Char('\\'))
            value += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            value += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            value += QLatin1String("\\r");
        else
            value += c;
    }
    // Readers trim the ends of a value; a blank there is written as "\s" so that it survives.
    int tail = value.size();
    while (tail > 0 && value.at(tail - 1) == QLatin1Char(' '))
        --tail;
    QString ends = value.left(tail);
    for (int i = tail; i < value.size(); ++i)
        ends += QLatin1String("\\s");
    int head = 0;
    while (head < ends.size() && ends.at(head) == QLatin1Char(' '))
        ++head;
    return QString(QLatin1String("\\s")).repeated(head) + ends.mid(head);
}

QString unescapeExec(const QString &value)
{
    QString exec;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar n = value.at(++i);
            if (n == QLatin1Char('s'))
                exec += QLatin1Char(' ');
            else if (n == QLatin1Char('n'))
                exec += QLatin1Char('\n');
            else if (n == QLatin1Char('t'))
                exec += QLatin1Char('\t');
            else if (n == QLatin1Char('r'))
                exec += QLatin1Char('\r');
            else
                exec += n;
        } else {
            exec += c;
        }
    }
    QString command;
    bool quoted = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (c == QLatin1Char('%') && i + 1 < exec.size() && exec.at(i + 1) == QLatin1Char('%')) {
            command += c;
            ++i;
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
            command += c;
        } else if (quoted && c == QLatin1Char('\\') && i + 1 < exec.size()) {
            command += exec.at(++i);
        } else {
            command += c;
        }
    }
    return command;
}

} // namespace

namespace AutoStartEntry {

QString location()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1String("/autostart");
}

QString read(const QString &name)
{
    QFile file(entryPath(name));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    bool inMainGroup = false;
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString key = line.trimmed();
        if (key.startsWith(QLatin1Char('['))) {
            inMainGroup = key == QLatin1String("[Desktop Entry]");
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (!inMainGroup || eq < 0 || line.left(eq).trimmed() != QLatin1String("Exec"))
            continue;
        // Blanks after '=' belong to the separator; blanks at the end are part of the command.
        int start = eq + 1;
        while (start < line.size() && line.at(start) == QLatin1Char(' '))
            ++start;
        return unescapeExec(line.mid(start));
    }
    return QString();
}

bool write(const QString &name, const QString &command)
{
    if (!QDir().mkpath(location()))
        return false;
    QSaveFile file(entryPath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QByteArray text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + name.toUtf8() + '\n';
    text += "Exec=" + escapeExec(command).toUtf8() + '\n';
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    file.write(text);
    return file.commit();
}

bool remove(const QString &name)
{
    QFile file(entryPath(name));
    return !file.exists() || file.remove();
}

} // namespace AutoStartEntry
