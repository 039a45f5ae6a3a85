#pragma once

#include <QIODevice>
#include <QString>

// Bytes [start, end) of a file as a read-only device of its own, so that a
// request can send a part of a file without the part being copied first.
// Reads go by offset on a descriptor of its own, so other readers of the
// file are not disturbed. A file that ends before end, or a read that
// fails, is an error of the device: failed() then tells the sender that the
// body, not the network, stopped the transfer.
class FileRangeDevice : public QIODevice
{
public:
    FileRangeDevice(const QString &path, qint64 start, qint64 end);
    ~FileRangeDevice() override;
    FileRangeDevice(const FileRangeDevice &) = delete;
    FileRangeDevice &operator=(const FileRangeDevice &) = delete;

    // Read-only only; fails when the file does not hold the whole range.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return end_ - start_; }
    bool failed() const { return failed_; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    bool fail(const QString &text);

    QString path_;
    qint64 start_;
    qint64 end_;
    int fd_ = -1;
    bool failed_ = false;
};
