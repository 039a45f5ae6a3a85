#pragma once

#include <QByteArray>
#include <QString>

// A request handler of the local channel. connection names the connection
// the request came in on, so that a handler can tie a later request to an
// earlier one of the same peer. Handlers run on pool threads, concurrently.
class ComHandler
{
public:
    virtual ~ComHandler() = default;
    virtual QByteArray handle(const QByteArray &request, quint64 connection) = 0;
};

// Turns a call that fills a reply into a handler; the call's bool is dropped,
// whatever it put into the reply is sent.
class AbstractComHelper : public ComHandler
{
public:
    QByteArray handle(const QByteArray &request, quint64 connection) override
    {
        QByteArray reply;
        call(request, reply, connection);
        return reply;
    }

protected:
    virtual bool call(const QByteArray &request, QByteArray &reply, quint64 connection) = 0;
};

// A handler over a member function that takes and gives UTF-8 text.
template <typename T> class StringComHelper : public AbstractComHelper
{
public:
    using WithReply = bool (T::*)(const QString &request, QString &reply);
    using NoReply = bool (T::*)(const QString &request);

    StringComHelper(T *object, WithReply withReply)
        : object_(object)
        , withReply_(withReply)
    {}
    StringComHelper(T *object, NoReply noReply)
        : object_(object)
        , noReply_(noReply)
    {}

protected:
    bool call(const QByteArray &request, QByteArray &reply, quint64) override
    {
        const QString text = request.isEmpty() ? QString() : QString::fromUtf8(request);
        if (noReply_)
            return (object_->*noReply_)(text);
        QString replyText;
        const bool ok = (object_->*withReply_)(text, replyText);
        reply = replyText.toUtf8();
        return ok;
    }

private:
    T *object_;
    WithReply withReply_ = nullptr;
    NoReply noReply_ = nullptr;
};

// A handler over a member function that takes and gives raw bytes and is told
// the connection.
template <typename T> class ByteArrayComHelper : public AbstractComHelper
{
public:
    using WithReply = bool (T::*)(const QByteArray &request, QByteArray &reply, quint64 connection);
    using NoReply = bool (T::*)(const QByteArray &request, quint64 connection);

    ByteArrayComHelper(T *object, WithReply withReply)
        : object_(object)
        , withReply_(withReply)
    {}
    ByteArrayComHelper(T *object, NoReply noReply)
        : object_(object)
        , noReply_(noReply)
    {}

protected:
    bool call(const QByteArray &request, QByteArray &reply, quint64 connection) override
    {
        if (noReply_)
            return (object_->*noReply_)(request, connection);
        return (object_->*withReply_)(request, reply, connection);
    }

private:
    T *object_;
    WithReply withReply_ = nullptr;
    NoReply noReply_ = nullptr;
};
