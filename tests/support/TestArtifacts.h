#pragma once

#include <QDir>
#include <QString>
#include <QWidget>

#ifndef CORVANE_TEST_ARTIFACTS_DIR
#error "window tests save their pictures into the build's test artifacts folder"
#endif

// Saves a picture of the window as <build>/test-artifacts/<name>.png, for a
// reviewer to look at; true when the file was written.
inline bool saveWindowPicture(QWidget &window, const QString &name)
{
    const QString folder = QStringLiteral(CORVANE_TEST_ARTIFACTS_DIR);
    return QDir().mkpath(folder) &&
           window.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}
