#pragma once

#include "app/crash/GZipStream.h"

#include <QFile>
#include <QIODevice>

// A write-only device that stores what is written to it gzip-compressed in
// a file. open() without arguments is the only way to open it.
class GZipFile : public QIODevice
{
    Q_OBJECT

public:
    explicit GZipFile(const QString &path, QObject *parent = nullptr);
    ~GZipFile() override;

    // Opens the file for writing, truncating it.
    bool open();
    bool open(OpenMode mode) override;
    bool isSequential() const override { return true; }
    // Ends the gzip data and flushes the file.
    bool flush();
    void close() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    // Writes output, then whatever the stream still has to give.
    bool writeOutput(QByteArray output);
    bool finish();

    QFile file_;
    GZipStream stream_;
};
