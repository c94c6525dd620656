#pragma once

#include <QString>

// The per-user start-with-system entry: one string value per application name, holding the command
// that the desktop session runs at sign-in. Reading an absent entry gives the empty text.
namespace AutoStartEntry {

// Where the entries live (the folder of the session's autostart entries).
QString location();
// The command stored under `name`, or the empty text when there is none.
QString read(const QString &name);
// Stores `command` under `name`; false when it could not be written.
bool write(const QString &name, const QString &command);
// Removes the entry of `name`; true also when there was none.
bool remove(const QString &name);

} // namespace AutoStartEntry
