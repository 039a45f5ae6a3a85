#pragma once

#include "core/base/SharedTypes.h"
#include "core/base/VStatus.h"

#include <QObject>
#include <QStringList>

#include <functional>

// Stands in for the session on the wizard's other side: records what the
// wizard asks for and answers a sign-up with whatever answer() gives (no
// answer while answer is empty), after the sync state in hindrance and
// syncing.
class SignUpSessionDouble : public QObject
{
    Q_OBJECT

public:
    QStringList calls;
    QList<RegisterOptions> requests;
    std::function<VStatus(const RegisterOptions &)> answer;
    SyncHindrance hindrance;
    bool syncing = false;

public slots:
    void abort() { calls.append(QStringLiteral("abort")); }
    void cancelSignUp() { calls.append(QStringLiteral("cancel")); }
    void registerUser(const RegisterOptions &options)
    {
        calls.append(QStringLiteral("registerUser"));
        requests.append(options);
        if (!answer)
            return;
        emit syncHindered(hindrance);
        emit accountSyncing(syncing);
        emit registerFinished(answer(options));
    }

signals:
    void syncHindered(const SyncHindrance &hindrance);
    void accountSyncing(bool syncing);
    void registerFinished(const VStatus &status);
};
