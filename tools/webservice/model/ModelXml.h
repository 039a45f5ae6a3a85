#pragma once

#include "tools/webservice/model/Room.h"
#include "tools/webservice/model/XmlWriter.h"

#include <string>

namespace webservice {

// The elements of the answers: rooms, folders, documents, revisions and
// journal entries, written the way the clients read them.
class ModelXml
{
public:
    // baseUrl: scheme and authority of the service, e.g. "https://localhost:8443".
    explicit ModelXml(std::string baseUrl);

    void room(XmlWriter &xml, const Room &room) const;
    // A folder with its selected sub-folders nested in its content element.
    void treeFolder(XmlWriter &xml, const RoomTree &tree, const Folder &folder) const;
    // A folder that names its parent.
    void singleFolder(XmlWriter &xml, const Folder &folder) const;
    void document(XmlWriter &xml, const Document &document) const;
    // The revision's own fields, written into the element that is open.
    void revisionFields(XmlWriter &xml, const DocumentRevision &revision) const;
    void event(XmlWriter &xml, const Room &room, const RoomEvent &event) const;

    std::string revisionUrl(const DocumentRevision &revision) const;

private:
    void folderFlags(XmlWriter &xml, const Folder &folder) const;

    std::string baseUrl_;
};

} // namespace webservice
