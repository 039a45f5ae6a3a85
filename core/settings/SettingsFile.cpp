#include "core/settings/SettingsFile.h"

#include "core/fs/FileReplacement.h"

#include <QFile>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The settings file holds the e-mail and the sealed secrets.
constexpr unsigned PrivateMode = 0600;

// As QSettings names keys: no empty parts between slashes.
QString normalizedKey(const QString &key)
{
    QString result;
    result.reserve(key.size());
    for (const QChar c : key) {
        if (c == QLatin1Char('/') && (result.isEmpty() || result.endsWith(QLatin1Char('/'))))
            continue;
        result.append(c);
    }
    if (result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

QVariantMap readAll(const QSettings &settings)
{
    QVariantMap values;
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys)
        values.insert(key, settings.value(key));
    return values;
}

// What was written comes back as text: 5 and true read "5" and "true".
bool sameValue(const QVariant &written, const QVariant &read)
{
    if (written.typeId() == read.typeId())
        return written == read;
    return written.toString() == read.toString();
}

bool sameValues(const QVariantMap &written, const QVariantMap &read)
{
    if (written.keys() != read.keys())
        return false;
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        if (!sameValue(it.value(), read.value(it.key())))
            return false;
    }
    return true;
}

} // namespace

SettingsFile::SettingsFile(QString path)
    : path_(std::move(path))
{
    reloadIfChanged();
}

SettingsFile::Identity SettingsFile::identityOf(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {true, quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

void SettingsFile::reloadIfChanged() const
{
    const Identity now = identityOf(path_);
    if (now == seen_)
        return;
    seen_ = now;
    if (!now.exists) {
        values_.clear();
        unreadable_.clear();
        return;
    }
    const QSettings reader(path_, QSettings::IniFormat);
    values_ = readAll(reader);
    unreadable_ =
        reader.status() == QSettings::NoError
            ? QString()
            : QStringLiteral("%1 cannot be read whole, so it is left as it is").arg(path_);
}

bool SettingsFile::contains(const QString &key) const
{
    reloadIfChanged();
    return values_.contains(normalizedKey(key));
}

QVariant SettingsFile::value(const QString &key, const QVariant &defaultValue) const
{
    reloadIfChanged();
    return values_.value(normalizedKey(key), defaultValue);
}

bool SettingsFile::setValue(const QString &key, const QVariant &value)
{
    reloadIfChanged();
    QVariantMap next = values_;
    next.insert(normalizedKey(key), value);
    return store(next);
}

bool SettingsFile::remove(const QString &key)
{
    reloadIfChanged();
    const QString name = normalizedKey(key);
    QVariantMap next = values_;
    // A key names its group as well: all below it goes with it.
    next.remove(name);
    const QString prefix = name + QLatin1Char('/');
    for (auto it = next.begin(); it != next.end();)
        it = it.key().startsWith(prefix) ? next.erase(it) : std::next(it);
    if (next.size() == values_.size()) {
        error_.clear();
        return true;
    }
    return store(next);
}

// QSettings formats the file, but its own writer cannot be trusted with the
// real one: the new file is read back under a name never read before (so
// that no cached copy answers) before it takes the old one's place.
bool SettingsFile::store(const QVariantMap &values)
{
    error_.clear();
    if (!unreadable_.isEmpty()) {
        error_ = unreadable_;
        return false;
    }
    const QString scratch = FileReplacement::makeScratch(path_, PrivateMode, &error_);
    if (scratch.isEmpty())
        return false;
    const QString written = scratch + QStringLiteral(".written");
    QVariantMap read;
    if (!writeScratch(scratch, values) || !QFile::rename(scratch, written) ||
        !readBack(written, values, &read)) {
        if (error_.isEmpty())
            error_ = QStringLiteral("cannot write %1").arg(scratch);
        QFile::remove(scratch);
        QFile::remove(written);
        return false;
    }
    keepTimesApart(written, identityOf(path_));
    if (!FileReplacement::commit(written, path_, &error_))
        return false;
    values_ = read;
    seen_ = identityOf(path_);
    return true;
}

// The scratch names of store(): the file's name, '.' and six letters or
// digits (mkostemp), then ".written" once filled.
QStringList SettingsFile::removeLeftScratches(const QString &path)
{
    // A write's scratch is renamed "<scratch>.written" before it replaces the
    // settings.
    QStringList failed;
    FileReplacement::removeStaleScratches(path, QString(), &failed);
    FileReplacement::removeStaleScratches(path, QStringLiteral(".written"), &failed);
    return failed;
}

// A QSettings reader elsewhere in the process knows the file by its size and
// its time in milliseconds: a new file of the old one's size written within
// the same millisecond gets a later time, so that such a reader reads it.
void SettingsFile::keepTimesApart(const QString &written, const Identity &old)
{
    const Identity now = identityOf(written);
    constexpr qint64 NsPerMs = 1000000;
    if (!old.exists || now.size != old.size || now.modifiedNs / NsPerMs != old.modifiedNs / NsPerMs)
        return;
    const qint64 later = (old.modifiedNs / NsPerMs + 1) * NsPerMs;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {later / 1000000000, later % 1000000000}};
    ::utimensat(AT_FDCWD, QFile::encodeName(written).constData(), times, 0);
}

bool SettingsFile::writeScratch(const QString &scratch, const QVariantMap &values)
{
    QSettings writer(scratch, QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        writer.setValue(it.key(), it.value());
    writer.sync();
    return writer.status() == QSettings::NoError;
}

bool SettingsFile::readBack(const QString &checked, const QVariantMap &values, QVariantMap *read)
{
    const QSettings reader(checked, QSettings::IniFormat);
    *read = readAll(reader);
    if (reader.status() == QSettings::NoError && sameValues(values, *read))
        return true;
    error_ = QStringLiteral("the new settings did not reach the disk whole (is it full?); %1 is "
                            "left as it was")
                 .arg(path_);
    return false;
}
