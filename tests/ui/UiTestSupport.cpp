#include "UiTestSupport.h"

#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QUuid>
#include <QWidget>

std::unique_ptr<Conf> makeConf(QString *folder)
{
    const QString dir =
        TestEnvironment::makeDir(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (folder)
        *folder = dir;
    auto conf = Conf::create();
    conf->setConfFile(dir + QStringLiteral("/Conf.ini"));
    return conf;
}

StartupEntry programStartupEntry()
{
    return StartupEntry(QCoreApplication::applicationFilePath(), QStringLiteral("Corvane"));
}

QString makeFolder(const char *name)
{
    const QString path =
        TestEnvironment::makeDir(QUuid::createUuid().toString(QUuid::WithoutBraces)) +
        QLatin1Char('/') + QString::fromLatin1(name);
    return QDir().mkpath(path) ? path : QString();
}

QWidget *shownWindowNamed(const char *objectName)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->objectName() == QLatin1String(objectName))
            return widget;
    }
    return nullptr;
}
