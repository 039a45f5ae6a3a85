#pragma once

#include "core/fs/FileUtils.h"

// The platform half of FileUtils on Linux: the freedesktop.org trash,
// renames that never replace, moves across file systems that keep the
// item ids, statvfs free space, and symbolic links as shortcuts.
class FileUtilsLinux : public FileUtils
{
public:
    explicit FileUtilsLinux(Logger *logger);

    bool trash(const QString &path) override;
    bool rename(const QString &from, const QString &to) override;
    bool move(const QString &from, const QString &to) override;
    bool copy(const QString &from, const QString &to) override;
    bool hasFreeSpace(const QString &path, quint64 bytes) override;
    using FileUtils::copy;

    // A symbolic link at linkPath to target. An older link there is
    // replaced; any other item there is left alone and the call fails.
    // Links carry no icon: iconPath is not used.
    bool createShortcut(const QString &target, const QString &linkPath, const QString &iconPath);

private:
    int copyIntoPlace(const QString &from, const QString &to, const QString &caller);
    void logFailure(const QString &caller, int error) const;
};
