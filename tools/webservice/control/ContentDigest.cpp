/*
 * Computes SHA-1 digests through OpenSSL's EVP interface and renders them as lower-case hex. Both
 * public functions create a context owned by a unique_ptr that frees it on every return, feed it
 * the bytes, and pass it to finish, which reads the digest out and formats it with hex.
 */
#include "tools/webservice/control/ContentDigest.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>

namespace webservice {

namespace {
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Each byte becomes two characters, high nibble first: 0x3a gives "3a", so a 20-byte SHA-1 yields
// 40 characters and a length of 0 yields an empty string.
std::string hex(const unsigned char *bytes, unsigned int length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xf];
    }
    return text;
}

// The buffer is sized for the largest digest OpenSSL can produce; length is set by the final call,
// so only the digest's own bytes are formatted.
std::string finish(EVP_MD_CTX *context)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest.data(), &length);
    return hex(digest.data(), length);
}
} // namespace

std::string ContentDigest::sha1Hex(std::string_view bytes)
{
    DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr);
    EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
    return finish(context.get());
}

std::optional<std::string> ContentDigest::fileSha1Hex(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr);
    std::array<char, 65536> buffer{};
    // The last read may be short, and gcount gives the bytes actually read, so a partial final
    // chunk is still digested and an empty file digests no bytes at all.
    while (file) {
        file.read(buffer.data(), buffer.size());
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(file.gcount()));
    }
    // The end of file sets eof and fail but not bad, so only a real read error drops the result.
    if (file.bad())
        return std::nullopt;
    return finish(context.get());
}

} // namespace webservice
