#pragma once

#include <QSettings>
#include <QTemporaryDir>

// Points the per-user settings store at a throw-away folder, so tests never touch the real user's
// settings. Must run before the first QSettings object is made.
inline void isolate_user_settings(const QTemporaryDir &dir)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
}
