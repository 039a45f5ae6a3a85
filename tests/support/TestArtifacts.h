#pragma once

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QRect>
#include <QScreen>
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

// Saves what the screen shows in the area (in screen coordinates), for what
// is no widget of the program's own, such as its icon in the desktop's tray.
inline bool saveScreenPicture(const QRect &area, const QString &name)
{
    const QString folder = QStringLiteral(CORVANE_TEST_ARTIFACTS_DIR);
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen || !QDir().mkpath(folder))
        return false;
    const QRect shown = area & screen->geometry();
    return !shown.isEmpty() &&
           screen->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height())
               .save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}
