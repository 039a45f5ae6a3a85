/*
 * Seals text with AES-256-GCM through OpenSSL under a 32-byte key read from keyPath_, creating
 * that key on the first seal. seal encrypts with a fresh random 12-byte nonce and encodes nonce,
 * cipher text and 16-byte tag as Base64; open reverses this and yields nothing when decoding, the
 * key or the tag check fails. Key bytes are wiped when each call ends.
 */
#include "core/settings/SecretBox.h"

#include "core/base/FileDescriptorIo.h"
#include <QFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int KeySize = 32;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;

// Wipes key bytes when they go out of scope.
struct KeyWiper
{
    QByteArray &key;
    // Holds a reference, so it wipes the caller's buffer on every return path, early ones
    // included.
    ~KeyWiper() { OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size())); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext()
{
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

std::optional<QByteArray> encrypt(const QByteArray &key, const QByteArray &plain)
{
    QByteArray nonce(NonceSize, '\0');
    if (RAND_bytes(bytes(nonce), NonceSize) != 1)
        return std::nullopt;
    CipherContext ctx = newContext();
    // GCM adds no padding: the cipher text is as long as the plain text and EncryptFinal adds no
    // bytes. Example: 10 plain bytes make 12 + 10 + 16 = 38 sealed bytes, 52 Base64 characters.
    QByteArray cipher(plain.size(), '\0');
    QByteArray tag(TagSize, '\0');
    int length = 0;
    int finalLength = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), bytes(cipher), &length, bytes(plain),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), bytes(cipher) + length, &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, bytes(tag)) != 1)
        return std::nullopt;
    return nonce + cipher + tag;
}

std::optional<QByteArray> decrypt(const QByteArray &key, const QByteArray &sealed)
{
    // Below 28 bytes there is no room for both nonce and tag, so the text cannot have come from
    // encrypt.
    if (sealed.size() < NonceSize + TagSize)
        return std::nullopt;
    const QByteArray nonce = sealed.left(NonceSize);
    const QByteArray cipher = sealed.mid(NonceSize, sealed.size() - NonceSize - TagSize);
    QByteArray tag = sealed.right(TagSize);
    CipherContext ctx = newContext();
    QByteArray plain(cipher.size(), '\0');
    int length = 0;
    int finalLength = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), bytes(plain), &length, bytes(cipher),
                          static_cast<int>(cipher.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, bytes(tag)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + length, &finalLength) != 1)
        return std::nullopt;
    return plain;
}

} // namespace

SecretBox::SecretBox(const QString &keyPath)
    : keyPath_(keyPath)
{}

std::optional<QString> SecretBox::seal(const QString &plain) const
{
    std::optional<QByteArray> key = readOrCreateKey();
    if (!key)
        return std::nullopt;
    KeyWiper wiper{*key};
    const std::optional<QByteArray> sealed = encrypt(*key, plain.toUtf8());
    if (!sealed)
        return std::nullopt;
    return QString::fromLatin1(sealed->toBase64());
}

std::optional<QString> SecretBox::open(const QString &sealed) const
{
    // A character outside Base64 fails the decode instead of being skipped.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(sealed.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // An empty sealed text opens to empty without touching the key file, so an unset secret can be
    // read before any key exists.
    if (decoded.decoded.isEmpty())
        return QString();
    std::optional<QByteArray> key = readKey();
    if (!key)
        return std::nullopt;
    KeyWiper wiper{*key};
    const std::optional<QByteArray> plain = decrypt(*key, decoded.decoded);
    if (!plain)
        return std::nullopt;
    // Text ends at the first zero byte, as it was sealed from a C string.
    return QString::fromUtf8(
        plain->left(plain->indexOf('\0') < 0 ? plain->size() : plain->indexOf('\0')));
}

std::optional<QByteArray> SecretBox::readKey() const
{
    QFile file(keyPath_);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asks for one byte more than a key so that a longer file is refused as well as a shorter one:
    // 33 bytes, or fewer than 32, both fail.
    QByteArray key = file.read(KeySize + 1);
    if (key.size() != KeySize) {
        OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
        return std::nullopt;
    }
    return key;
}

// A new key is written whole to a private temporary file and then linked
// to its name, which fails when another process got there first: then that
// process's key is the one used.
std::optional<QByteArray> SecretBox::readOrCreateKey() const
{
    if (std::optional<QByteArray> key = readKey())
        return key;
    if (QFile::exists(keyPath_))
        return std::nullopt; // an unreadable or damaged key is never replaced
    QByteArray key(KeySize, '\0');
    KeyWiper wiper{key};
    if (RAND_bytes(bytes(key), KeySize) != 1)
        return std::nullopt;
    QByteArray tmpl = QFile::encodeName(keyPath_) + ".XXXXXX";
    // mkostemp replaces the six X characters with a unique suffix and creates the file
    // exclusively.
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // fsync before linking, so the key's bytes are on disk before the real name points at them.
    const bool written = ::fchmod(fd, 0600) == 0 &&
                         writeAllToDescriptor(fd, key.constData(), key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // Unlike rename, link never replaces an existing name.
    const bool linked =
        written && ::link(tmpl.constData(), QFile::encodeName(keyPath_).constData()) == 0;
    // errno is read before unlink can change it; EEXIST means another process linked its key
    // first.
    const bool lostRace = written && !linked && errno == EEXIST;
    ::unlink(tmpl.constData());
    if (!linked && !lostRace)
        return std::nullopt;
    // Reads back through the real name, so a lost race yields the other process's key rather than
    // the one just made.
    return readKey();
}
