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

// A handler over one member function of an object (not owned): one with a
// reply or one without.
template <typename T, typename WithReplyCall, typename NoReplyCall>
class MemberComHelper : public AbstractComHelper
{
public:
    using WithReply = WithReplyCall;
    using NoReply = NoReplyCall;

    MemberComHelper(T *object, WithReply withReply)
        : object_(object)
        , withReply_(withReply)
    {}
    MemberComHelper(T *object, NoReply noReply)
        : object_(object)
        , noReply_(noReply)
    {}

protected:
    T *object_;
    WithReply withReply_ = nullptr;
    NoReply noReply_ = nullptr;
};

// Takes and gives UTF-8 text.
template <typename T>
using StringComHelperBase = MemberComHelper<T, bool (T::*)(const QString &request, QString &reply),
                                            bool (T::*)(const QString &request)>;

template <typename T> class StringComHelper : public StringComHelperBase<T>
{
public:
    using StringComHelperBase<T>::MemberComHelper;

protected:
    bool call(const QByteArray &request, QByteArray &reply, quint64) override
    {
        const QString text = request.isEmpty() ? QString() : QString::fromUtf8(request);
        if (this->noReply_)
            return (this->object_->*this->noReply_)(text);
        QString replyText;
        const bool ok = (this->object_->*this->withReply_)(text, replyText);
        reply = replyText.toUtf8();
        return ok;
    }
};

// Takes and gives raw bytes and is told the connection.
template <typename T>
using ByteArrayComHelperBase =
    MemberComHelper<T,
                    bool (T::*)(const QByteArray &request, QByteArray &reply, quint64 connection),
                    bool (T::*)(const QByteArray &request, quint64 connection)>;

template <typename T> class ByteArrayComHelper : public ByteArrayComHelperBase<T>
{
public:
    using ByteArrayComHelperBase<T>::MemberComHelper;

protected:
    bool call(const QByteArray &request, QByteArray &reply, quint64 connection) override
    {
        if (this->noReply_)
            return (this->object_->*this->noReply_)(request, connection);
        return (this->object_->*this->withReply_)(request, reply, connection);
    }
};
