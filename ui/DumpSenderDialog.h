#pragma once

#include <QProgressDialog>

class CrashSender;

// Shows the progress of an upload of the newest crash record (mode 0) or of
// the log (mode 1) and deletes itself when the upload ends: quietly on
// success, after an error box on failure. Cancelling aborts the upload.
class DumpSenderDialog : public QProgressDialog
{
    Q_OBJECT

public:
    enum Mode : int
    {
        CrashDump = 0,
        Logs = 1,
    };

    DumpSenderDialog(CrashSender *sender, int mode, QWidget *parent = nullptr);

public slots:
    void start();
    void end();
    void showError();

private:
    CrashSender *sender_;
    int mode_;
};
