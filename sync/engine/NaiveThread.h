#pragma once

#include <QThread>

// A thread without an event loop that runs one member function of one object
// and ends when it returns; quit() does not end it.
template <typename Object> class NaiveThread : public QThread
{
public:
    using Function = void (Object::*)();

    NaiveThread(Object *object, Function function)
        : object_(object)
        , function_(function)
    {}

protected:
    void run() override { (object_->*function_)(); }

private:
    Object *object_;
    Function function_;
};
