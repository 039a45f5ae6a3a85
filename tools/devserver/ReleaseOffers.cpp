/*
 * Admin handler that offers a new release: it checks the version, builds the title, notes and
 * installer name from it, and stores the request body as the installer in the release feed.
 */
#include "tools/devserver/ReleaseOffers.h"

#include "tools/devserver/AdminRefusal.h"
#include "tools/devserver/AdminRequest.h"
#include "tools/webcontent/ContentService.h"

#include <QRegularExpression>

ReleaseOffers::ReleaseOffers(ContentService &content)
    : content_(content)
{}

std::string ReleaseOffers::add(const AdminRequest &request)
{
    const QString version = QString::fromStdString(request.required("version"));
    // \A and \z anchor the whole text: "3.1" and "10" pass; "3.", "v3" and "3.1-beta" are refused.
    static const QRegularExpression digitsAndDots(QStringLiteral("\\A[0-9]+(\\.[0-9]+)*\\z"));
    if (!digitsAndDots.match(version).hasMatch()) {
        throw AdminRefusal::notVersion("version");
    }
    ReleaseFeed::Release release;
    release.version = version;
    release.title = QStringLiteral("Corvane ") + version;
    release.notesHtml =
        QStringLiteral("<p>Corvane %1, offered by the dev server.</p>").arg(version);
    // The installer name is the version framed by a fixed prefix and a ".sh" ending.
    release.installerName = QStringLiteral("corvane-%1.sh").arg(version);
    // The raw request body becomes the installer's bytes.
    release.installer = QByteArray::fromStdString(request.body());
    content_.releases().addRelease(release);
    return "release " + version.toStdString() + " offered";
}
