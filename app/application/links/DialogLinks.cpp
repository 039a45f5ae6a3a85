/*
 * Wires a dialog to its worker: signals from the worker update the dialog on the dialog's thread,
 * and the user's choices reach the worker through queued connections, so work runs on the worker's
 * thread.
 */
#include "app/application/links/DialogLinks.h"

#include "app/crash/CrashSender.h"
#include "app/update/AutoUpdater.h"
#include "core/settings/Conf.h"
#include "ui/DumpSenderDialog.h"
#include "ui/UpdaterDialog.h"

namespace DialogLinks {

void linkDumpSender(DumpSenderDialog *dialog, CrashSender *sender)
{
    // The dialog's mode decides which pair of outcome signals ends or fails it and which upload
    // its start request triggers; the other pair stays unconnected.
    if (dialog->mode() == DumpSenderDialog::CrashDump) {
        QObject::connect(sender, &CrashSender::crashSent, dialog, &DumpSenderDialog::end);
        QObject::connect(sender, &CrashSender::crashSendingFailed, dialog,
                         &DumpSenderDialog::showError);
        QObject::connect(dialog, &DumpSenderDialog::sendRequested, sender, &CrashSender::sendCrash,
                         Qt::QueuedConnection);
    } else {
        QObject::connect(sender, &CrashSender::logsSent, dialog, &DumpSenderDialog::end);
        QObject::connect(sender, &CrashSender::logsSendingFailed, dialog,
                         &DumpSenderDialog::showError);
        QObject::connect(dialog, &DumpSenderDialog::sendRequested, sender, &CrashSender::sendLogs,
                         Qt::QueuedConnection);
    }
    QObject::connect(sender, &CrashSender::uploadProgress, dialog, &QProgressDialog::setValue);
    // Direct, so abort runs at once on the dialog's thread instead of waiting in the sender
    // thread's queue behind the upload it is meant to stop.
    QObject::connect(dialog, &QProgressDialog::canceled, sender, &CrashSender::abort,
                     Qt::DirectConnection);
}

void linkUpdater(UpdaterDialog *dialog, AutoUpdater *updater, Conf *conf)
{
    QObject::connect(dialog, &UpdaterDialog::installNow, updater, &AutoUpdater::installVersion,
                     Qt::QueuedConnection);
    // The dialog is the context object, so the connection ends with the dialog; conf must stay
    // alive at least that long.
    QObject::connect(dialog, &UpdaterDialog::skipVersion, dialog,
                     [conf](const QString &version) { conf->setSkippedUpdate(version); });
}

} // namespace DialogLinks
