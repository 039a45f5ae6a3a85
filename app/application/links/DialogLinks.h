#pragma once

class AutoUpdater;
class Conf;
class CrashSender;
class DumpSenderDialog;
class UpdaterDialog;

// Where the windows meet the application core: the windows only say what the
// user chose, and these connections make it happen on the workers' threads.
namespace DialogLinks {

// The sender's progress and outcome reach the dialog; the dialog's start
// asks the sender for the upload of its mode (queued, on the sender's
// thread) and its cancel aborts that upload at once.
void linkDumpSender(DumpSenderDialog *dialog, CrashSender *sender);

// "Install update" starts the download on the updater's thread; "Skip this
// version" stores the version the dialog showed.
void linkUpdater(UpdaterDialog *dialog, AutoUpdater *updater, Conf *conf);

} // namespace DialogLinks
