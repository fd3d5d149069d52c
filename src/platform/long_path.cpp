#include "platform/long_path.h"

#include <QDir>
#include <QStringList>

namespace velk::files {

namespace {
// MAX_PATH counts the terminating zero: 259 characters are the most a path may have.
constexpr qsizetype kFileLimit = 260;
constexpr qsizetype kFolderLimit = 248;

bool isDriveLetter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// The system strips a trailing dot or blank from a name where it normalises; the long form keeps
// it, and would name another file.
bool keepsItsMeaning(const QString& cleanRest)
{
    const QStringList segments = cleanRest.split(u'/', Qt::SkipEmptyParts);
    for (const QString& segment : segments) {
        if (segment == QLatin1String("..") || segment.endsWith(u'.') || segment.endsWith(u' ')) {
            return false;
        }
    }
    return true;
}
} // namespace

QString longPathForm(const QString& path, PathUse use)
{
    QString native = path;
    native.replace(u'/', u'\\');
    if (native.startsWith(QLatin1String("\\\\?\\")) || native.startsWith(QLatin1String("\\\\.\\"))) {
        return native;
    }

    // The root, which the long form keeps as it is: "C:" or "\\server\share".
    qsizetype rootLength = 0;
    bool unc = false;
    if (native.size() >= 3 && isDriveLetter(native.at(0)) && native.at(1) == u':' && native.at(2) == u'\\') {
        rootLength = 2;
    } else if (native.startsWith(QLatin1String("\\\\")) && native.size() > 2 && native.at(2) != u'\\') {
        const qsizetype serverEnd = native.indexOf(u'\\', 2);
        if (serverEnd < 0) {
            return native;
        }
        qsizetype shareEnd = native.indexOf(u'\\', serverEnd + 1);
        if (shareEnd < 0) {
            shareEnd = native.size();
        }
        const QString server = native.mid(2, serverEnd - 2);
        const QString share = native.mid(serverEnd + 1, shareEnd - serverEnd - 1);
        for (const QString& name : {server, share}) {
            if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
                return native;
            }
        }
        rootLength = shareEnd;
        unc = true;
    } else {
        return native;
    }

    // Cleaned below the root only, as a rooted path of its own: QDir::cleanPath keeps a leading
    // double separator on Windows (a server's name to it), and the root is no part to clean.
    QString rest = native.mid(rootLength);
    rest.replace(u'\\', u'/');
    qsizetype separators = 0;
    while (separators < rest.size() && rest.at(separators) == u'/') {
        ++separators;
    }
    rest = QDir::cleanPath(QLatin1Char('/') + rest.mid(separators));
    if (!keepsItsMeaning(rest)) {
        return native;
    }
    QString clean = native.left(rootLength) + rest;
    clean.replace(u'/', u'\\');
    if (clean.size() < (use == PathUse::folder ? kFolderLimit : kFileLimit)) {
        return native;
    }
    return unc ? QStringLiteral("\\\\?\\UNC\\") + clean.mid(2) : QStringLiteral("\\\\?\\") + clean;
}

} // namespace velk::files
