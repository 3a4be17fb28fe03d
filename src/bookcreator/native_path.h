#pragma once

#include <QString>
#include <QStringList>

// How path text is written: Windows takes both slashes as separators and writes backslashes,
// POSIX takes and writes the forward slash only.
enum class PathFlavour { Windows, Posix };

#ifdef Q_OS_WIN
inline constexpr PathFlavour HOST_PATH_FLAVOUR = PathFlavour::Windows;
#else
inline constexpr PathFlavour HOST_PATH_FLAVOUR = PathFlavour::Posix;
#endif

// The one normalisation of every path the user sees or the builder receives: native separators,
// empty and "." components dropped, ".." kept where it stands, no trailing separator, roots keep
// theirs. Nothing is trimmed and nothing is resolved against the file system.
QString native_path_text(const QString &path, PathFlavour flavour = HOST_PATH_FLAVOUR);

// The path without its last component, in native path text: "." for a bare name, a root for itself.
QString native_parent_path(const QString &path, PathFlavour flavour = HOST_PATH_FLAVOUR);

// Every folder from the highest one below the root down to the path itself, in native path text:
// "out/sub" gives "out" and "out/sub". The root or drive prefix is never listed on its own.
QStringList native_path_levels(const QString &path, PathFlavour flavour = HOST_PATH_FLAVOUR);
