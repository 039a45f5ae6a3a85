/*
 * Fuzz target for reading the content file at start. The input is written to content.xml in a
 * temporary folder shared by all runs. A fresh FileDatabase then reads it into empty
 * AccountContent. A failed read that still leaves rooms behind is the only fault.
 */
#include "core/base/Logger.h"
#include "core/model/AccountContent.h"
#include "core/model/FileDatabase.h"
#include "tests/fuzz/FuzzTargets.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace FuzzTargets {
namespace {

// The temporary folder, the logger writing into it and the content path are built together, so the
// logger's file and content.xml share one folder.
struct Place
{
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/corvane-fuzz-XXXXXX")};
    std::unique_ptr<Logger> logger =
        std::make_unique<Logger>(dir.filePath(QStringLiteral("corvane.txt")));
    QString contentPath = dir.filePath(QStringLiteral("content.xml"));
};

// Built on first use and kept for the whole process, so the many fuzz runs reuse one folder and
// one logger.
Place &place()
{
    static Place shared;
    return shared;
}

} // namespace

// The content file as the engine reads it at start: a failed read leaves the
// content empty.
std::string contentFile(const std::uint8_t *data, std::size_t size)
{
    Place &here = place();
    {
        QFile file(here.contentPath);
        // Truncate so no bytes from an earlier, longer input remain.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return "the content file could not be written";
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    // A new database and empty content for each input, so no state carries from one run to the
    // next.
    FileDatabase database(here.logger.get());
    database.setPath(here.contentPath);
    AccountContent content;
    if (!database.readAccount(content) && !content.rooms().isEmpty())
        return "a failed read left rooms in the content";
    return {};
}

} // namespace FuzzTargets
