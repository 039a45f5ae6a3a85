/*
 * Writes a file's new content into a private scratch file beside it, syncs it, renames it over the
 * target and syncs the folder, so readers see either the old file or the new one. replace does all
 * of it for bytes in memory; makeScratch and commit split it for a writer that fills the scratch
 * itself, and removeStaleScratches clears scratches that a killed run left. Every failure removes
 * the scratch before returning.
 */
#include "core/fs/FileReplacement.h"

#include "core/base/FileDescriptorIo.h"
#include "core/base/VPath.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Reads errno when called, so each caller builds the message before a close or unlink can
// overwrite it.
QString systemError(const QString &what, const QString &path)
{
    return QStringLiteral("%1 %2: %3")
        .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

// Made with O_EXCL under a random name: never a file someone put there.
int createScratch(const QString &path, unsigned mode, QString *scratch, QString *error)
{
    QByteArray name = QFile::encodeName(path) + ".XXXXXX";
    // mkostemp replaces the six X's in name in place and creates the file with mode 0600, hence
    // the fchmod below.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        setError(error, systemError(QStringLiteral("cannot create a file beside"), path));
        return -1;
    }
    *scratch = QFile::decodeName(name);
    if (::fchmod(fd, mode) != 0) {
        setError(error, systemError(QStringLiteral("cannot set the permissions of"), *scratch));
        ::close(fd);
        ::unlink(name.constData());
        return -1;
    }
    return fd;
}

// The six characters mkostemp puts in place of "XXXXXX".
constexpr qsizetype ScratchLetters = 6;

bool isScratchLetter(QChar letter)
{
    const char16_t code = letter.unicode();
    return (code >= u'a' && code <= u'z') || (code >= u'A' && code <= u'Z') ||
           (code >= u'0' && code <= u'9');
}

bool syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    // The close result counts too, since some file systems report a failed flush only there.
    return ::close(fd) == 0 && synced;
}

} // namespace

namespace FileReplacement {

bool syncFolder(const QString &folder)
{
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Only fsync decides the result here; the close result is not used.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

int removeStaleScratches(const QString &path, const QString &suffix, QStringList *failed)
{
    const QString folder = VPath::dirName(path);
    const QString stem = VPath::fileName(path) + QLatin1Char('.');
    int removed = 0;
    const QStringList names =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : names) {
        // For path "/d/notes.txt" and suffix ".part", stem is "notes.txt." (10 characters), so
        // only names of 10 + 6 + 5 = 21 characters, such as "notes.txt.Ab3x9Z.part", go on.
        if (name.size() != stem.size() + ScratchLetters + suffix.size() || !name.startsWith(stem) ||
            !name.endsWith(suffix))
            continue;
        const QStringView letters = QStringView(name).mid(stem.size(), ScratchLetters);
        if (!std::all_of(letters.begin(), letters.end(), isScratchLetter))
            continue;
        const QByteArray native = QFile::encodeName(VPath::join(folder, name));
        struct stat info
        {};
        // lstat again right before unlinking: an entry turned into a link or a folder since the
        // listing was taken is left alone.
        if (::lstat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (::unlink(native.constData()) == 0)
            ++removed;
        else if (failed)
            failed->append(VPath::join(folder, name));
    }
    return removed;
}

bool replace(const QString &path, const QByteArray &bytes, unsigned mode, QString *error)
{
    QString scratch;
    const int fd = createScratch(path, mode, &scratch, error);
    if (fd < 0)
        return false;
    const bool written = writeAllToDescriptor(fd, bytes.constData(), bytes.size());
    if (!written)
        setError(error, systemError(QStringLiteral("cannot write"), scratch));
    // A write error of a file system that reports it late comes with the
    // close.
    if (::close(fd) != 0 && written) {
        setError(error, systemError(QStringLiteral("cannot write"), scratch));
        QFile::remove(scratch);
        return false;
    }
    // On a failed write the message was already set above; here only the scratch goes.
    if (!written) {
        QFile::remove(scratch);
        return false;
    }
    return commit(scratch, path, error);
}

QString makeScratch(const QString &path, unsigned mode, QString *error)
{
    QString scratch;
    const int fd = createScratch(path, mode, &scratch, error);
    if (fd < 0)
        return QString();
    ::close(fd);
    return scratch;
}

bool commit(const QString &scratch, const QString &path, QString *error)
{
    // The scratch is synced before the rename so that the name never points at content not yet on
    // disk.
    if (!syncFile(scratch)) {
        setError(error, systemError(QStringLiteral("cannot sync"), scratch));
        QFile::remove(scratch);
        return false;
    }
    // rename(2) swaps the target in one step; on failure the target keeps its old content.
    if (::rename(QFile::encodeName(scratch).constData(), QFile::encodeName(path).constData()) !=
        0) {
        setError(error, systemError(QStringLiteral("cannot rename over"), path));
        QFile::remove(scratch);
        return false;
    }
    // The new content is in place whatever this answers: a folder that
    // cannot be synced leaves only its lasting through a power cut in doubt.
    syncFolder(VPath::dirName(path));
    return true;
}

} // namespace FileReplacement
