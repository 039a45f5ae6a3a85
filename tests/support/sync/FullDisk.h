#pragma once

#include "core/fs/FileUtils.h"

#include <functional>
#include <memory>

// The real file layer on a disk without room, until told otherwise; a test
// may act just before the room is asked for.
class FullDisk : public FileUtils
{
public:
    explicit FullDisk(std::shared_ptr<FileUtils> real)
        : FileUtils(nullptr)
        , real_(std::move(real))
    {}
    bool trash(const QString &path) override { return real_->trash(path); }
    bool rename(const QString &from, const QString &to) override { return real_->rename(from, to); }
    bool move(const QString &from, const QString &to) override { return real_->move(from, to); }
    bool copy(const QString &from, const QString &to) override { return real_->copy(from, to); }
    using FileUtils::copy;
    bool hasFreeSpace(const QString &path, quint64 bytes) override
    {
        if (beforeAnswer)
            beforeAnswer();
        return !full && real_->hasFreeSpace(path, bytes);
    }

    bool full = true;
    std::function<void()> beforeAnswer;

private:
    std::shared_ptr<FileUtils> real_;
};
