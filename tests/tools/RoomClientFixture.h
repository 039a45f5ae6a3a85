#pragma once

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "net/api/VNetworkConnection.h"
#include "tests/tools/ContentPeers.h"

#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

// The program's room client signed in to the content peers (the double with
// s3rver behind it), its configuration in a folder of the test.
class RoomClientFixture : public ::testing::Test
{
protected:
    void SetUp() override;

    // "host:port" of the double, the client's API host.
    QString host() const { return QString::fromLatin1(peers.authority()); }
    QString sessionCookie() const { return peers.clientCookie(); }
    // A client of its own, signed in as the peers' account.
    std::unique_ptr<VNetworkConnection> newConnection();
    QUrl revisionUrl(const std::string &documentId) { return peers.revisionUrl(documentId); }
    // A file with content in the test's folder.
    QString fileWith(const QString &name, const QByteArray &content) const;
    // What the bucket holds for the document's current revision.
    std::optional<QByteArray> storedObject(const std::string &documentId);

    ContentPeers peers;
    QTemporaryDir files;
    QString folder;
    std::unique_ptr<Conf> conf;
    std::unique_ptr<Logger> logger;
    VPath paths;
    std::unique_ptr<VNetworkConnection> connection;
};
