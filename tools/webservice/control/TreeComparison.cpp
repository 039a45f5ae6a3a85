/*
 * Builds two Listings and compares them by path. serverListing walks the room tree depth first
 * from its top level, and localListing walks a directory on disk. differences then reports paths
 * found on only one side and paths whose values differ. Folder entries hold folderMark, which no
 * hex digest equals, so a folder on one side and a file at the same path on the other shows as
 * differing content.
 */
#include "tools/webservice/control/TreeComparison.h"

#include "tools/webservice/control/ContentDigest.h"

#include <filesystem>

namespace webservice {

namespace {
// A lone slash, never a possible lower-case hex digest, so folder and file entries cannot match
// each other.
constexpr const char *folderMark = "/";

// An unselected folder is skipped together with its whole subtree. The prefix grows by one folder
// name per level: a document b.txt inside top-level folder a gets "a/b.txt". Documents are listed
// by their current revision's checksum.
void listServerFolder(const RoomTree &tree, const std::string &id, ParentType type,
                      const std::string &prefix, TreeComparison::Listing &listing)
{
    for (const Folder *folder : tree.childFolders(id, type)) {
        if (!folder->selected)
            continue;
        const std::string path = prefix + folder->name;
        listing[path] = folderMark;
        listServerFolder(tree, folder->id, ParentType::Folder, path + "/", listing);
    }
    for (const Document *document : tree.childDocuments(id, type))
        listing[prefix + document->name()] = document->current().checksum;
}
} // namespace

TreeComparison::Listing TreeComparison::serverListing(const RoomTree &tree)
{
    Listing listing;
    listServerFolder(tree, tree.roomId(), ParentType::Room, "", listing);
    return listing;
}

TreeComparison::Listing TreeComparison::localListing(const std::string &folder,
                                                     const std::set<std::string> &ignoredNames)
{
    namespace fs = std::filesystem;
    Listing listing;
    std::error_code error;
    // The error_code overloads make a missing folder or a failed step end the walk quietly,
    // returning whatever was listed so far.
    fs::recursive_directory_iterator it(folder, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path &path = it->path();
        // Ignored names match the last path component at any depth; for a directory,
        // disable_recursion_pending also keeps its contents out.
        if (ignoredNames.count(path.filename().string())) {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        // generic_string uses '/' separators, so keys match the server's "a/b.txt" form on every
        // platform.
        const std::string relative = fs::relative(path, folder).generic_string();
        if (it->is_directory()) {
            listing[relative] = folderMark;
        } else {
            const auto digest = ContentDigest::fileSha1Hex(path.string());
            // A file that cannot be read gets a value no hex checksum equals, so it is reported as
            // differing rather than left out.
            listing[relative] = digest ? *digest : "unreadable";
        }
    }
    return listing;
}

// The first pass reports server paths that are missing or differ locally; the second adds only
// local-only paths, so each path yields at most one line. Lines come in map order: server-side
// findings sorted by path, then local-only ones sorted by path.
std::vector<std::string> TreeComparison::differences(const Listing &server, const Listing &local)
{
    std::vector<std::string> lines;
    for (const auto &[path, checksum] : server) {
        const auto there = local.find(path);
        if (there == local.end())
            lines.push_back("only on the server: " + path);
        else if (there->second != checksum)
            lines.push_back("content differs: " + path + " (server " + checksum + ", local " +
                            there->second + ")");
    }
    for (const auto &[path, checksum] : local) {
        if (!server.count(path))
            lines.push_back("only in the local folder: " + path);
    }
    return lines;
}

} // namespace webservice
