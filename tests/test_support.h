#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#ifdef Q_OS_WIN
#include <windows.h>

#include <string>

namespace test_support_detail {

// The user's registry seen through a key of the test's own, removed when the test ends.
class RegistryRedirect {
public:
    explicit RegistryRedirect(const QString &name)
        : path((QStringLiteral("Software\\ZELKOR-Book-Creator-tests\\") + name).toStdWString())
    {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
                == ERROR_SUCCESS
            && RegOverridePredefKey(HKEY_CURRENT_USER, key) == ERROR_SUCCESS)
            redirected = true;
        if (key)
            RegCloseKey(key);
    }
    ~RegistryRedirect()
    {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
        // The common parent goes with its last test.
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\ZELKOR-Book-Creator-tests");
    }

    const std::wstring path;
    bool redirected = false;
};

} // namespace test_support_detail
#endif

// Points the per-user settings store at a throw-away place, so tests never touch the real user's settings. Must
// run before the first QSettings object is made. On Windows the store is the registry, which no path moves: the
// process's view of the current user's keys is mapped onto a key of its own, named after the folder and removed
// at the end.
inline void isolate_user_settings(const QTemporaryDir &dir)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
#ifdef Q_OS_WIN
    static const test_support_detail::RegistryRedirect redirect(QFileInfo(dir.path()).fileName());
    if (!redirect.redirected)
        qFatal("The registry could not be redirected: the test would change the user's settings.");
#endif
}

// Makes a symbolic link at `link` to `target`, as QFile::link does on POSIX. On Windows QFile::link makes a
// shortcut, which the file system takes for a plain file; a symbolic link needs the right to make one (or the
// developer mode), and Wine makes none though it says it did. False where no link stands afterwards.
inline bool make_symbolic_link(const QString &target, const QString &link)
{
#ifdef Q_OS_WIN
    const QString native_target = QDir::toNativeSeparators(target);
    const QString native_link = QDir::toNativeSeparators(link);
    const QFileInfo resolved(QFileInfo(link).dir(), target);
    const DWORD kind = resolved.isDir() ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    CreateSymbolicLinkW(reinterpret_cast<const wchar_t *>(native_link.utf16()),
                        reinterpret_cast<const wchar_t *>(native_target.utf16()),
                        kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t *>(native_link.utf16()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    return QFile::link(target, link);
#endif
}

// Whether make_symbolic_link works here, tried once in a folder of its own.
inline bool system_makes_symbolic_links()
{
    static const bool makes = [] {
        QTemporaryDir dir;
        return make_symbolic_link(QStringLiteral("target"), dir.filePath(QStringLiteral("link")));
    }();
    return makes;
}

inline const char NO_SYMBOLIC_LINKS[] =
    "The system makes no symbolic link here (Windows needs the right to make one, Wine makes none).";
