#pragma once

#include "core/Conf.h"
#include "core/StartupEntry.h"

#include <QString>

#include <memory>

class QWidget;

// Saves a picture of the window into the build's test artifacts; false when
// it could not be written.
bool saveArtifact(QWidget *window, const QString &name);

// The real settings store on a fresh data folder of its own.
std::unique_ptr<Conf> makeConf(QString *folder = nullptr);

// The program's own start-up entry, as the windows write it.
StartupEntry programStartupEntry();

// A new folder with the given name, inside a fresh folder of its own.
QString makeFolder(const char *name);

// The top-level widget of type T with the given object name that is shown
// now, or null.
template <typename T> T *shownWindow(const char *objectName);

QWidget *shownWindowNamed(const char *objectName);

template <typename T> T *shownWindow(const char *objectName)
{
    return qobject_cast<T *>(shownWindowNamed(objectName));
}
