#pragma once

#include <QMap>
#include <QString>

class SyncNotifier;
class VStatus;

// The user texts of the errors met while syncing, one per native path, and
// whether the running pass met an error worth reporting. A text goes out
// (event 30) only when it is new for its path; clearing the path's error
// lets the same text go out again.
class ErrorReports
{
public:
    explicit ErrorReports(SyncNotifier &notifier)
        : notifier_(notifier)
    {}

    void report(const VStatus &status, const QString &nativePath, int kind);
    void announce(const QString &nativePath, const QString &text);
    void clear(const QString &nativePath);
    void startPass() { reported_ = false; }
    bool reported() const { return reported_; }
    const QMap<QString, QString> &texts() const { return texts_; }

    // Transient failures (network, overload, an abort, a listing that moved
    // on) are retried rather than reported.
    static bool isReportable(const VStatus &status);
    static QString lockedFileText();
    static QString lockedFolderText();
    // A conflict copy the disk refused for another reason than the item
    // being in use: the text says why, with its %1 left in.
    static QString conflictCopyFailedText(bool isFolder, const QString &reason);

private:
    static QString textFor(const VStatus &status, int kind);

    SyncNotifier &notifier_;
    QMap<QString, QString> texts_;
    bool reported_ = false;
};
