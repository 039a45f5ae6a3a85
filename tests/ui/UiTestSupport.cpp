/*
 * Helpers shared by the window tests: fresh settings and folders under the test environment,
 * lookup of shown top-level windows, and a check that a window's labels show their whole text.
 * Folder names come from a new UUID on each call, so tests never share a settings file. cutTexts
 * measures labels as they are laid out at that moment, and settleLayout brings a changed layout up
 * to date first.
 */
#include "UiTestSupport.h"

#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QUuid>
#include <QWidget>

// When folder is given, it receives the data folder so a test can look inside; the settings file
// is Conf.ini there.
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
    // Returns an empty string when the folder could not be made, so callers can test for that.
    return QDir().mkpath(path) ? path : QString();
}

// Only visible top-level widgets are matched, and the first with the object name wins.
QWidget *shownWindowNamed(const char *objectName)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->objectName() == QLatin1String(objectName))
            return widget;
    }
    return nullptr;
}

void settleLayout(QWidget &window)
{
    // Each round may post the next: a label's new size changes its parent's.
    for (int round = 0; round < 4; ++round) {
        // Pending layout requests are delivered first, so the activate below works on current size
        // hints.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (QLayout *layout = window.layout())
            layout->activate();
        QCoreApplication::processEvents();
    }
}

namespace {
// A wrapped label fits when its height covers the height it needs at its current width; an
// unwrapped one must reach its minimum size hint in both directions.
bool fitsItself(const QLabel &label)
{
    if (label.wordWrap())
        return label.height() >= label.heightForWidth(label.width());
    const QSize needed = label.minimumSizeHint();
    return label.width() >= needed.width() && label.height() >= needed.height();
}

// Whether every widget the label sits in shows the whole label.
bool shownWhole(const QLabel &label, const QWidget &window)
{
    // The label's rectangle in window coordinates; each ancestor up to the window must contain it,
    // and then the window itself must.
    QRect shown(label.mapTo(&window, QPoint(0, 0)), label.size());
    for (const QWidget *parent = label.parentWidget(); parent && parent != &window;
         parent = parent->parentWidget()) {
        const QRect area(parent->mapTo(&window, QPoint(0, 0)), parent->size());
        if (!area.contains(shown))
            return false;
    }
    return QRect(QPoint(0, 0), window.size()).contains(shown);
}
} // namespace

QStringList cutTexts(QWidget &window)
{
    QStringList cut;
    const QList<QLabel *> labels = window.findChildren<QLabel *>();
    for (const QLabel *label : labels) {
        // Hidden labels and labels holding only whitespace are skipped, since nothing of them can
        // be cut.
        if (!label->isVisibleTo(&window) || label->text().trimmed().isEmpty())
            continue;
        if (!fitsItself(*label) || !shownWhole(*label, window))
            cut << label->text();
    }
    return cut;
}
