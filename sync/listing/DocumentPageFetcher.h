#pragma once

#include "core/base/VStatus.h"
#include "core/model/ModelTypes.h"

#include <QString>

class TiXmlElement;
class VNetworkConnection;
class VXMLDocument;

// Fetches one page of a folder's documents and adds them to the folder,
// after checking that the answer is for the folder at the room's revision.
class DocumentPageFetcher
{
public:
    DocumentPageFetcher(VNetworkConnection &connection, const FolderPtr &folder);

    VStatus fetchPage(int page, bool &lastPage);

private:
    VStatus request(int page, VXMLDocument &document);
    VStatus checkRoot(const TiXmlElement *root) const;
    // The answer's <content>, or null with status set.
    const TiXmlElement *content(const TiXmlElement *root, VStatus &status) const;
    VStatus addDocuments(const TiXmlElement *content, int page, int &count);
    VStatus addDocument(const TiXmlElement *element, int page);
    VStatus checkDocument(const FilePtr &file, int page) const;
    void log(const QString &line) const;

    VNetworkConnection &connection_;
    FolderPtr folder_;
    RoomPtr room_;
    bool atRoot_;
};
