#pragma once

#include <QApplication>

class QuitSignalPipe;

// The program's QApplication: SIGTERM or SIGINT from another process ends
// its event loop in an orderly way, as quitting from the tray menu does.
class FilterApplication : public QApplication
{
    Q_OBJECT

public:
    FilterApplication(int &argc, char **argv);
    ~FilterApplication() override;

    // True when a graphical session can be reached; otherwise why not.
    static bool hasDisplay(QString &reason);

private:
    QuitSignalPipe *quitSignals_;
};
