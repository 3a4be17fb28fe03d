#include "native_path.h"

namespace {

// A path split into its anchor (drive, share or root, as written back) and its kept components.
struct PathParts {
    QString anchor;
    QStringList components;
};

bool is_drive_letter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

QStringList kept_components(const QString &text, QChar separator)
{
    QStringList kept;
    for (const QString &component : text.split(separator, Qt::SkipEmptyParts))
        if (component != u'.')
            kept << component;
    return kept;
}

PathParts split_windows(QString text)
{
    text.replace(u'/', u'\\');
    QString anchor;
    QString rest;
    if (text.startsWith(QLatin1String("\\\\")) && text.size() > 2 && text[2] != u'\\') {
        // A share: two separators, a server, then the first non-empty component as the share name. Written as a
        // device path, \\?\UNC\server\share, its server and share come after the prefix.
        QStringList parts = text.mid(2).split(u'\\', Qt::SkipEmptyParts);
        anchor = QStringLiteral("\\\\") + parts.takeFirst();
        if ((anchor == QLatin1String("\\\\?") || anchor == QLatin1String("\\\\.")) && parts.size() >= 2
            && parts.first().compare(QLatin1String("UNC"), Qt::CaseInsensitive) == 0) {
            anchor += u'\\' + parts.takeFirst();
            anchor += u'\\' + parts.takeFirst();
        }
        if (!parts.isEmpty())
            anchor += u'\\' + parts.takeFirst() + u'\\';
        rest = parts.join(u'\\');
    } else if (text.size() >= 2 && text[1] == u':' && is_drive_letter(text[0])) {
        anchor = text.left(2);
        rest = text.mid(2);
        if (rest.startsWith(u'\\'))
            anchor += u'\\';
    } else {
        if (text.startsWith(u'\\'))
            anchor = QStringLiteral("\\");
        rest = text;
    }
    return {anchor, kept_components(rest, u'\\')};
}

PathParts split_posix(const QString &text)
{
    QString anchor;
    // Exactly two leading slashes may mean something of their own on POSIX, so they stay.
    if (text.startsWith(QLatin1String("//")) && !text.startsWith(QLatin1String("///")))
        anchor = QStringLiteral("//");
    else if (text.startsWith(u'/'))
        anchor = QStringLiteral("/");
    return {anchor, kept_components(text, u'/')};
}

PathParts split_path(const QString &text, PathFlavour flavour)
{
    return flavour == PathFlavour::Windows ? split_windows(text) : split_posix(text);
}

QString joined(const QString &anchor, const QStringList &components, PathFlavour flavour)
{
    if (components.isEmpty())
        return anchor.isEmpty() ? QStringLiteral(".") : anchor;
    const QChar separator = flavour == PathFlavour::Windows ? u'\\' : u'/';
    // Every anchor that needs a separator after it already ends with one.
    return anchor + components.join(separator);
}

} // namespace

QString native_path_text(const QString &path, PathFlavour flavour)
{
    const PathParts parts = split_path(path, flavour);
    return joined(parts.anchor, parts.components, flavour);
}

QString native_parent_path(const QString &path, PathFlavour flavour)
{
    PathParts parts = split_path(path, flavour);
    if (!parts.components.isEmpty())
        parts.components.removeLast();
    return joined(parts.anchor, parts.components, flavour);
}

QStringList native_path_levels(const QString &path, PathFlavour flavour)
{
    const PathParts parts = split_path(path, flavour);
    QStringList levels;
    for (qsizetype count = 1; count <= parts.components.size(); ++count)
        levels << joined(parts.anchor, parts.components.mid(0, count), flavour);
    return levels;
}
