#include "ui/DumpSenderDialog.h"

#include "app/crash/CrashSender.h"

#include <QMessageBox>

DumpSenderDialog::DumpSenderDialog(CrashSender *sender, int mode, QWidget *parent)
    : QProgressDialog(parent)
    , sender_(sender)
    , mode_(mode)
{
    if (mode_ == CrashDump) {
        connect(sender_, &CrashSender::crashSent, this, &DumpSenderDialog::end);
        connect(sender_, &CrashSender::crashSendingFailed, this, &DumpSenderDialog::showError);
        setLabelText(tr("Sending dump"));
    } else {
        connect(sender_, &CrashSender::logsSent, this, &DumpSenderDialog::end);
        connect(sender_, &CrashSender::logsSendingFailed, this, &DumpSenderDialog::showError);
        setLabelText(tr("Sending logs"));
    }
    connect(sender_, &CrashSender::uploadProgress, this, &QProgressDialog::setValue);
    connect(this, &QProgressDialog::canceled, sender_, &CrashSender::abort, Qt::DirectConnection);
    setMinimumDuration(0);
}

void DumpSenderDialog::start()
{
    QMetaObject::invokeMethod(sender_, mode_ == CrashDump ? "sendCrash" : "sendLogs",
                              Qt::QueuedConnection);
    setValue(0);
}

void DumpSenderDialog::end()
{
    deleteLater();
}

void DumpSenderDialog::showError()
{
    QString text;
    if (mode_ == CrashDump)
        text = tr("An error was encountered while sending dump");
    else if (mode_ == Logs)
        text = tr("An error was encountered while sending logs");
    // Opened rather than run in a nested event loop: the dialog goes once
    // the box is closed, whichever way.
    auto *box = new QMessageBox(QMessageBox::Critical, tr("Error"), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, &QObject::deleteLater);
    box->open();
}
