/*
 * Checks that ImageButton shows the icon image that matches its state and takes its size hint from
 * that image. The fixture loads three icon modes from resources, puts a line edit and the button
 * in a window, shows and activates the window and gives focus to the line edit. Tests compare one
 * pixel of the button's grab at Probe with the same pixel of each source image. Normal stands for
 * idle, Active for pressed and Selected for hovered or keyboard-focused.
 */
#include "ui/ImageButton.h"
#include "UiTestSupport.h"
#include "tests/support/HangLimit.h"
#include "tests/support/TestArtifacts.h"
#include "ui/UiResources.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// A pixel inside each image's plain background, away from its text.
const QPoint Probe(120, 3);

// Reads the Probe pixel of a freshly loaded resource image, the reference value that each grabbed
// button pixel is compared with.
QRgb imagePixel(const char *path)
{
    return QImage(QString::fromLatin1(path)).pixel(Probe);
}

class ImageButtonTest : public ::testing::Test
{
protected:
    ImageButtonTest()
    {
        // Runs before any ":/wizard" path is read by the icon below.
        initUiResources();
        auto *layout = new QVBoxLayout(&window);
        other = new QLineEdit(&window);
        layout->addWidget(other);
        button = new ImageButton(&window);
        QIcon icon;
        icon.addFile(QStringLiteral(":/wizard/fb-connect.png"), QSize(), QIcon::Normal);
        icon.addFile(QStringLiteral(":/wizard/fb-pressed.png"), QSize(), QIcon::Active);
        icon.addFile(QStringLiteral(":/wizard/fb-hover.png"), QSize(), QIcon::Selected);
        button->setIcon(icon);
        button->setIconSize(QSize(199, 37));
        button->setFixedSize(199, 37);
        layout->addWidget(button);
        window.show();
        window.activateWindow();
        // The window must be active for focus and key events to reach its widgets. Focus then
        // moves to the line edit, so the button starts out neither focused nor hovered.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        other->setFocus();
    }

    QRgb shown() const { return button->grab().toImage().pixel(Probe); }

    QWidget window;
    QLineEdit *other = nullptr;
    ImageButton *button = nullptr;
};

TEST_F(ImageButtonTest, SizeHintIsTheNormalImageSize)
{
    EXPECT_EQ(button->sizeHint(), QSize(199, 37));
    // A button without an icon reports a zero size hint.
    ImageButton empty;
    EXPECT_EQ(empty.sizeHint(), QSize(0, 0));
}

TEST_F(ImageButtonTest, ImageFollowsPressHoverAndFocus)
{
    EXPECT_EQ(shown(), imagePixel(":/wizard/fb-connect.png"));

    QTest::mouseMove(button, QPoint(50, 20));
    // Hover state comes through the event loop, so the check retries until underMouse holds or
    // HangLimitMs passes.
    QTRY_VERIFY_WITH_TIMEOUT(button->underMouse(), HangLimitMs);
    EXPECT_EQ(shown(), imagePixel(":/wizard/fb-hover.png"));
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, QPoint(50, 20));
    EXPECT_TRUE(button->isDown());
    EXPECT_EQ(shown(), imagePixel(":/wizard/fb-pressed.png"));
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(50, 20));
    EXPECT_EQ(clicked.count(), 1);
    // The mouse is still over the button.
    EXPECT_EQ(shown(), imagePixel(":/wizard/fb-hover.png"));

    QTest::mouseMove(other);
    QTRY_VERIFY_WITH_TIMEOUT(!button->underMouse(), HangLimitMs);
    other->setFocus();
    EXPECT_EQ(shown(), imagePixel(":/wizard/fb-connect.png"));

    // Tabbing to the button selects it, wherever the mouse is.
    QTest::keyClick(other, Qt::Key_Tab);
    ASSERT_TRUE(button->hasFocus());
    EXPECT_EQ(shown(), imagePixel(":/wizard/fb-hover.png"));
    QSignalSpy byKey(button, &QAbstractButton::clicked);
    // Space on the focused button emits clicked exactly once, just as a mouse click does.
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(byKey.count(), 1);
    EXPECT_TRUE(saveWindowPicture(*button, QStringLiteral("image-button-focused")));
}

TEST_F(ImageButtonTest, LargerButtonDrawsAtTheTopLeftAndIsClickableEverywhere)
{
    // The widget now grows past the 199 by 37 image while the icon size stays at 199 by 37.
    button->setFixedSize(260, 60);
    const QImage image = button->grab().toImage();
    EXPECT_EQ(image.pixel(Probe), imagePixel(":/wizard/fb-connect.png"));
    // Outside the image's rectangle nothing is drawn over the window.
    EXPECT_NE(image.pixel(230, 50), imagePixel(":/wizard/fb-connect.png"));

    QSignalSpy clicked(button, &QAbstractButton::clicked);
    // Point (255, 55) lies outside the drawn image but inside the widget, and a click there still
    // counts.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(255, 55));
    EXPECT_EQ(clicked.count(), 1);
}

} // namespace
