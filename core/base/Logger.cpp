#include "core/base/Logger.h"

#include "core/base/LogRedaction.h"
#include "core/base/PathHelpers.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QMutexLocker>

Logger::Logger() = default;

Logger::Logger(const QString &path)
    : path_(path)
    , file_(path)
{
    openForAppend();
    if (QFileInfo(path_).size() > RotationSize)
        rotateLocked();
}

Logger::~Logger()
{
    file_.close();
}

bool Logger::openForAppend()
{
    if (path_.isEmpty())
        return false;
    // The permissions apply only when the file is created: the log is the user's alone.
    return file_.open(QIODevice::WriteOnly | QIODevice::Append,
                      QFile::ReadOwner | QFile::WriteOwner);
}

// The oversized log becomes the one ".old" generation and a new file starts.
// When the old generation cannot be replaced the live file is truncated, so
// that a failing rotation never lets the log grow without bound.
void Logger::rotateLocked()
{
    const bool wasOpen = file_.isOpen();
    file_.close();
    const QString oldPath = path_ + QStringLiteral(".old");
    QFile::remove(oldPath);
    const bool renamed = QFile::rename(path_, oldPath);
    if (!renamed)
        file_.resize(0);
    if (wasOpen)
        openForAppend();
    if (!renamed && file_.isOpen()) {
        const QString line =
            QDateTime::currentDateTime().toString(Qt::ISODate) +
            QStringLiteral(": Logger::rotate warning: could not keep the old log %1, truncated "
                           "the log instead\n")
                .arg(oldPath);
        file_.write(line.toUtf8());
        file_.flush();
    }
}

void Logger::rotateIfOversizedLocked()
{
    if (!path_.isEmpty() && file_.size() > RotationSize)
        rotateLocked();
}

void Logger::log(const QString &message, int level)
{
    if (!accepts(level)) {
        // A dropped line may still find the file oversized.
        QMutexLocker lock(&mutex_);
        rotateIfOversizedLocked();
        return;
    }
    // Secrets are hidden here as well as by the callers that quote requests,
    // so that no line reaches the file with a password, key or cookie in it.
    // Control characters are written as escapes: a name with a line break in
    // it never splits its line or forges another.
    const QString line = QDateTime::currentDateTime().toString(Qt::ISODate) + QStringLiteral(": ") +
                         escapeControlCharacters(LogRedaction::redact(message)) + QLatin1Char('\n');
    QMutexLocker lock(&mutex_);
    rotateIfOversizedLocked();
    if (!accepts(level))
        return;
    if (file_.isOpen()) {
        file_.write(line.toUtf8());
        file_.flush();
    } else {
        qDebug().noquote() << line.chopped(1);
    }
}

void Logger::setLevel(int level)
{
    QMutexLocker lock(&mutex_);
    threshold_.store(level, std::memory_order_relaxed);
}

int Logger::level() const
{
    QMutexLocker lock(&mutex_);
    return threshold_.load(std::memory_order_relaxed);
}
