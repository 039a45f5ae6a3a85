#pragma once

#include "net/http/BufferIO.h"
#include "net/http/DummyIO.h"
#include "net/http/FileIO.h"
#include "net/http/HeaderIO.h"

#include <QIODevice>
#include <QList>
#include <QSharedPointer>

#include <curl/curl.h>

// Everything one transfer needs besides the request itself: the multipart
// form and header list handed to libcurl, the files opened for file parts,
// and the body sources and sinks. Lives on the stack of one Execute call and
// frees all of it when that call returns, whatever the outcome. The request's
// own devices are never owned here.
class RequestIO
{
public:
    RequestIO() = default;
    ~RequestIO();
    RequestIO(const RequestIO &) = delete;
    RequestIO &operator=(const RequestIO &) = delete;

    curl_mime *form = nullptr;
    curl_slist *headerList = nullptr;
    FileIO uploadFile;
    BufferIO uploadBuffer;
    QList<QSharedPointer<QIODevice>> partFiles;
    QList<QSharedPointer<FileIO>> partReaders;
    BufferIO answerBuffer;
    FileIO answerFile;
    HeaderIO headerSink;
    DummyIO dummy;
};
