#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace webservice {

// SHA-1 digests in lower-case hexadecimal, the form of a revision's checksum.
class ContentDigest
{
public:
    static std::string sha1Hex(std::string_view bytes);
    // The digest of a file's content; nothing when it cannot be read.
    static std::optional<std::string> fileSha1Hex(const std::string &path);
};

} // namespace webservice
