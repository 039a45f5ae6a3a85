#pragma once

#include <QThread>

#include <atomic>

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

    // Waits for the thread to end. wait() learns of the end inside Qt, out
    // of the race detector's sight; the flag shows it that everything the
    // thread did came before.
    void join()
    {
        wait();
        [[maybe_unused]] const bool ended = ended_.load(std::memory_order_acquire);
    }

protected:
    void run() override
    {
        (object_->*function_)();
        ended_.store(true, std::memory_order_release);
    }

private:
    Object *object_;
    Function function_;
    std::atomic<bool> ended_{false};
};
