#pragma once

#include <QFile>
#include <QRecursiveMutex>
#include <QString>

// The process-wide diagnostic log: time-stamped UTF-8 lines, each flushed at
// once, rotated to a single ".old" generation once the file passes 50 MiB.
// Any thread may log; whole lines never interleave.
class Logger
{
public:
    static constexpr qint64 RotationSize = 52428800;

    // A logger without a file: accepted lines go to the debug output.
    Logger();
    // A logger appending to path (created 0600 when missing).
    explicit Logger(const QString &path);
    ~Logger();
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    void log(const QString &message, int level = 1);
    void setLevel(int level);
    int level() const;
    QString path() const { return path_; }

private:
    bool openForAppend();
    void rotateLocked();

    const QString path_;
    QFile file_;
    mutable QRecursiveMutex mutex_;
    int threshold_ = 1;
};
