#pragma once

#include <QProgressDialog>

// Shows the progress of an upload of the newest crash record (mode 0) or of
// the log (mode 1) and deletes itself when the upload ends: quietly on
// success, after an error box on failure. The application object connects it
// to the crash sender: `sendRequested` starts the upload, the dialog's
// `canceled` aborts it, and the sender's progress and outcome come back to
// `setValue`, `end` and `showError`.
class DumpSenderDialog : public QProgressDialog
{
    Q_OBJECT

public:
    enum Mode : int
    {
        CrashDump = 0,
        Logs = 1,
    };

    explicit DumpSenderDialog(int mode, QWidget *parent = nullptr);

    int mode() const { return mode_; }

public slots:
    void start();
    void end();
    void showError();

signals:
    void sendRequested();

private:
    int mode_;
};
