#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Seals the user's secrets for the settings file: AES-256-GCM under a
// 32-byte random key of this user, kept in a 0600 file that is made on the
// first seal. A sealed text is Base64 of nonce, cipher text and tag; one
// that does not authenticate (altered, or sealed under another key) does
// not open.
class SecretBox
{
public:
    explicit SecretBox(const QString &keyPath);

    // The sealed text, or nothing when no key could be read or made.
    std::optional<QString> seal(const QString &plain) const;
    // The plain text, or nothing when the sealed text does not open. The
    // empty text opens to the empty text.
    std::optional<QString> open(const QString &sealed) const;

private:
    std::optional<QByteArray> readKey() const;
    std::optional<QByteArray> readOrCreateKey() const;

    QString keyPath_;
};
