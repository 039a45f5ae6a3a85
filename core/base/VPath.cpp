/*
 * Computes the program's folders: Conf, Cache and Dumps under the application's local data
 * location, the preconfiguration file and CA bundle beside the executable. Creates them owner-only
 * through mkpath, which calls mkdir itself, one level at a time. The remaining helpers work on the
 * text of '/'-separated paths alone and never touch the file system.
 */
#include "core/base/VPath.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>

QString VPath::dataLocation() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString VPath::confDir() const
{
    return join(dataLocation(), Constants::ConfFolderName);
}

QString VPath::cacheDir() const
{
    return join(dataLocation(), Constants::CacheFolderName);
}

QString VPath::dumpsDir() const
{
    return join(dataLocation(), Constants::DumpsFolderName);
}

QString VPath::confFilePath() const
{
    return join(confDir(), Constants::ConfFileName);
}

QString VPath::preconfFilePath() const
{
    return join(appDirPath(), Constants::PreconfFileName);
}

QString VPath::caBundlePath() const
{
    return appDirPath() + QLatin1Char('/') + Constants::CaBundleFileName;
}

QString VPath::appDirPath() const
{
    return QCoreApplication::applicationDirPath();
}

QString VPath::documentsLocation() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QStringList VPath::createDirs() const
{
    QStringList failed;
    // Every folder is tried even after one fails, so the list names all the folders that are
    // missing.
    for (const QString &dir : {dataLocation(), confDir(), cacheDir(), dumpsDir()}) {
        if (!mkpath(dir))
            failed << dir;
    }
    return failed;
}

bool VPath::mkpath(const QString &path)
{
    if (path.isEmpty())
        return false;
    // cleanPath turns "a/b/" into "a/b" and folds ".." steps, so info.path() gives the real
    // parent.
    const QString clean = QDir::cleanPath(path);
    QFileInfo info(clean);
    if (info.isDir())
        return true;
    const QString parent = info.path();
    // Recursion stops at the first ancestor that already exists; a path that is its own parent,
    // such as "/", is not recursed on.
    if (parent != clean && !QFileInfo(parent).isDir() && !mkpath(parent))
        return false;
    // EEXIST can mean another process made the folder first, or that a file holds the name, so
    // isDir decides; the 0700 mode is further reduced by the umask.
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) == 0 || errno == EEXIST)
        return QFileInfo(clean).isDir();
    return false;
}

QString VPath::join(const QString &a, const QString &b)
{
    if (a.endsWith(QLatin1Char('/')))
        return a + b;
    return a + QLatin1Char('/') + b;
}

namespace {
qsizetype lastSeparator(const QString &path)
{
    // '/' is the only separator here: a backslash is an ordinary character
    // of a Linux file name.
    return path.lastIndexOf(QLatin1Char('/'));
}
} // namespace

QString VPath::dirName(const QString &path)
{
    const qsizetype at = lastSeparator(path);
    // Examples: "a/b/c" gives "a/b"; "/x" gives an empty text; fileName("a/") gives an empty text.
    return at < 0 ? path : path.left(at);
}

QString VPath::fileName(const QString &path)
{
    const qsizetype at = lastSeparator(path);
    return at < 0 ? path : path.mid(at + 1);
}

namespace Constants {
const QString Version = QStringLiteral(CORVANE_VERSION);
const QString UserAgent = QStringLiteral("CorvaneClient/") + Version;
} // namespace Constants

bool VPath::isBelowRoot(const QString &relative)
{
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) || relative.contains(QChar(0)))
        return false;
    const QStringList steps = relative.split(QLatin1Char('/'));
    // "a/b" passes; "a//b", "a/", "./a" and "a/../b" each fail on one of their steps.
    return std::none_of(steps.cbegin(), steps.cend(), [](const QString &step) {
        return step.isEmpty() || step == QLatin1String(".") || step == QLatin1String("..");
    });
}
