#include "ui/DumpSenderDialog.h"

#include <QMessageBox>

DumpSenderDialog::DumpSenderDialog(int mode, QWidget *parent)
    : QProgressDialog(parent)
    , mode_(mode)
{
    setLabelText(mode_ == CrashDump ? tr("Sending dump") : tr("Sending logs"));
    setMinimumDuration(0);
}

void DumpSenderDialog::start()
{
    emit sendRequested();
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
