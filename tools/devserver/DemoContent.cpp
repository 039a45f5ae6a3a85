/*
 * Fills a fresh web-service double with demo data through its control and content sides.
 * seedAccount makes one account with three rooms, two subfolders and five files. seedCatalogue
 * registers three channel services, stores an icon for each and adds one release. Every file goes
 * through the local file helper, which stores it with the content service and then adds its size
 * to the room's quota, so seeded files weigh like uploads. A store that fails throws, which ends
 * seedAccount with the rest of its rooms and files not made.
 */
#include "tools/devserver/DemoContent.h"

#include "tools/webcontent/ContentService.h"
#include "tools/webservice/control/WebServiceControl.h"

#include <QDateTime>

#include <stdexcept>

namespace {
// A 1x1 PNG, enough for an icon cache to store and show.
const QByteArray pixelPng =
    QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
                           "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");

// Seeded as an upload would be, counted toward the owner's quota too.
void file(webservice::WebServiceControl &control, ContentService &content,
          const std::string &roomId, const std::string &folderId, const std::string &name,
          const QByteArray &bytes)
{
    // seedDocument's result is used as a truth value: on failure the throw comes before the quota
    // is touched, so no size is counted for a file that was not stored.
    if (!content.seedDocument(roomId, folderId, name, bytes)) {
        throw std::runtime_error("cannot store " + name);
    }
    control.countTowardQuota(roomId, bytes.size());
}

// Numbers each line from 1: lines("x", 2) gives "1. x\n2. x\n". A count of 0 or less gives an
// empty array.
QByteArray lines(const char *text, int count)
{
    QByteArray out;
    for (int i = 1; i <= count; ++i) {
        out += QByteArray::number(i) + ". " + text + "\n";
    }
    return out;
}
} // namespace

void DemoContent::seedAccount(webservice::WebServiceControl &control, ContentService &content,
                              const std::string &password)
{
    webservice::Account account;
    account.email = email;
    account.password = password;
    account.firstName = "Demo";
    account.lastName = "User";
    account.facebookToken = webservice::ServiceModel::newToken();
    // The id addAccount returns is the owner every room below is made for.
    const int user = control.addAccount(account);

    webservice::RoomFlags subfolders;
    // Only the Documents room gets supportsSubfolders, and its flags are set before Work and
    // Travel are added under it.
    subfolders.supportsSubfolders = true;
    const std::string documents = control.addRoom(user, "Documents", "files");
    control.setRoomFlags(documents, subfolders);
    const std::string work = control.addFolder(documents, "Work");
    const std::string travel = control.addFolder(documents, "Travel");
    // An empty folder id stores the file at the room's top rather than in a folder.
    file(control, content, documents, "", "README.txt",
         "Files put here by the Corvane dev server. Change them on either side.\n");
    // plan.md gets 40 numbered lines and itinerary.txt 12, so the files have some length.
    file(control, content, documents, work, "plan.md", lines("Ship the next release", 40));
    file(control, content, documents, travel, "itinerary.txt", lines("Train at 08:15", 12));

    const std::string photos = control.addRoom(user, "Photos", "photos");
    file(control, content, photos, "", "pixel.png", pixelPng);

    const std::string notes = control.addRoom(user, "Notes", "notes");
    file(control, content, notes, "", "shopping list.txt", "bread\nmilk\ncoffee\n");
}

void DemoContent::seedCatalogue(webservice::WebServiceControl &control, ContentService &content,
                                const std::string &baseUrl)
{
    // One timestamp is taken for all three icons, so they share the same change time.
    const QDateTime changed = QDateTime::currentDateTimeUtc();
    for (const char *code : {"files", "photos", "notes"}) {
        webservice::ExternalService service;
        service.code = code;
        service.name = std::string(code);
        // Upper-cases the first letter for the display name: "files" becomes "Files".
        service.name[0] = static_cast<char>(std::toupper(service.name[0]));
        service.url = "https://" + std::string(code) + ".example";
        // The icon URL ends in the same "<code>.png" name the icon cache stores the picture under
        // below.
        service.iconUrl = baseUrl + "/icons/" + code + ".png";
        service.uploadTo = true;
        control.addService(service);
        content.icons().setIcon(QString::fromLatin1(code) + QStringLiteral(".png"), pixelPng,
                                changed);
    }
    // This is the only release the catalogue adds.
    content.releases().addRelease({QStringLiteral("3.0.0"), QStringLiteral("Corvane 3.0.0"),
                                   QStringLiteral("<p>The release you are running.</p>"),
                                   QStringLiteral("corvane-3.0.0.bin"),
                                   QByteArray("installer of 3.0.0\n")});
}
