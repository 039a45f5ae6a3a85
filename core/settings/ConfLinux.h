#pragma once

#include "core/settings/Conf.h"

#include <optional>

class SecretBox;

// Settings on Linux: secrets sealed by SecretBox under a key file kept
// beside the user settings file, and the system proxy as Qt reports it for
// the web service's host (on Debian: the proxy environment through libproxy).
class ConfLinux : public Conf
{
public:
    static const QString KeyFileName;

    ConfLinux();
    ~ConfLinux() override;

    QNetworkProxy systemProxy() const override;
    bool setPassword(const QString &password) override;
    QString password() const override;
    bool setFbToken(const QString &token) override;
    QString fbToken() const override;
    bool setProxyPassword(const QString &password) override;
    QString proxyPassword() const override;

protected:
    bool secretKnown(const QString &key) const override;

private:
    struct Secret
    {
        QString key;
        // The Facebook token is read again while its cache is empty.
        bool emptyMeansUnread = false;
        std::optional<QString> cache;
    };

    Secret &secretFor(const QString &key) const;
    bool isCached(const Secret &secret) const;
    std::optional<QString> openStored(const Secret &secret) const;
    QString readSecret(Secret &secret) const;
    bool storeSecret(Secret &secret, const QString &value);
    SecretBox box() const;

    mutable Secret password_;
    mutable Secret fbToken_;
    mutable Secret proxyPassword_;
};
