#pragma once

#include "core/settings/Conf.h"
#include "core/settings/StartupEntry.h"

#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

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

// Lets the window lay itself out: a changed text asks for its new layout by
// a posted event, and a picture taken before that shows the old one.
void settleLayout(QWidget &window);

// The texts of the window's shown labels that do not fit where they are
// shown: cut by their own size or by a widget they sit in. Empty when the
// window shows all its text.
QStringList cutTexts(QWidget &window);
