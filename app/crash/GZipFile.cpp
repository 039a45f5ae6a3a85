/*
 * Compresses everything written to it into a gzip file. writeData appends to a GZipStream and
 * writes each block the stream gives to a QFile, and flush or close ask the stream to finish so
 * the trailer is written. Only the argument-less open opens it; reading always fails.
 */
#include "app/crash/GZipFile.h"

GZipFile::GZipFile(const QString &path, QObject *parent)
    : QIODevice(parent)
    , file_(path)
{}

GZipFile::~GZipFile()
{
    close();
}

bool GZipFile::open()
{
    const OpenMode mode = WriteOnly | Truncate;
    if (!file_.open(mode)) {
        setErrorString(file_.errorString());
        return false;
    }
    // QIODevice::open marks the device open for writing, without which write never reaches
    // writeData.
    return QIODevice::open(mode);
}

bool GZipFile::open(OpenMode)
{
    return false;
}

qint64 GZipFile::readData(char *, qint64)
{
    return -1;
}

qint64 GZipFile::writeData(const char *data, qint64 size)
{
    stream_.append(data, size);
    // The whole input counts as written once the output produced so far is in the file.
    if (!writeOutput(stream_.step()))
        return -1;
    return size;
}

bool GZipFile::writeOutput(QByteArray output)
{
    for (;;) {
        if (file_.write(output) != output.size()) {
            setErrorString(file_.errorString());
            return false;
        }
        if (!stream_.hasMoreOutput())
            break;
        output = stream_.step();
    }
    // A compressor error would leave a file that does not unpack: it fails
    // the write rather than pass for success.
    if (stream_.state() == GZipStream::State::Failed) {
        setErrorString(QStringLiteral("compression failed"));
        return false;
    }
    return true;
}

bool GZipFile::finish()
{
    stream_.finish();
    return writeOutput(stream_.step());
}

bool GZipFile::flush()
{
    if (!isOpen() || !finish())
        return false;
    if (!file_.flush()) {
        setErrorString(file_.errorString());
        return false;
    }
    return true;
}

void GZipFile::close()
{
    if (!isOpen())
        return;
    QIODevice::close();
    // The base close comes first, so a second close returns at once and finish runs only once.
    finish();
    file_.close();
}
