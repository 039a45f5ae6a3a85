#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a signal on the thread that made the pipe:
// the handler only writes one byte into a pipe, whose reading end the event
// loop watches. So another process ends the program in an orderly way. One
// per process; the destructor puts the previous handling back.
class QuitSignalPipe : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignalPipe(QObject *parent = nullptr);
    ~QuitSignalPipe() override;

    bool isInstalled() const { return notifier_ != nullptr; }

signals:
    void quitRequested(int signalNumber);

private slots:
    void readSignal();

private:
    QSocketNotifier *notifier_ = nullptr;
};
