#include "core/base/Logger.h"
#include "core/base/SharedTypes.h"
#include "core/base/VPath.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    QCoreApplication::setOrganizationName(QStringLiteral("veltrane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("com.veltrane.corvane"));
    QCoreApplication app(argc, argv);
    registerSharedMetaTypes();

    const VPath paths;
    const QStringList failed = paths.createDirs();
    Logger logger(VPath::join(paths.dataLocation(), Constants::LogFileName));
    logger.setLevel(0);
    logger.log(QStringLiteral("Starting Cova! Version %1").arg(Constants::Version));
    for (const QString &dir : failed)
        logger.log(QStringLiteral("%1 error: cannot create the folder %2").arg("main", dir));

    QTextStream(stdout) << "Corvane " << Constants::Version << ": data folder "
                        << paths.dataLocation() << "\n";
    return failed.isEmpty() ? 0 : 1;
}
