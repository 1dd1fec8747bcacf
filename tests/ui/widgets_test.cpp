/*
 * Tests for three pieces of window code: the pixels CColorButton paints for each state, the docked
 * pane bars of the main frame, and the application palette and numbered texts. Draw builds a fresh
 * button for each call and paints it into its own image, so no state carries over between cases.
 * ExpectRing samples one ring of the edge at a given inset, and DarkestLevel finds the label. The
 * pane tests show a real CMainFrame and wait for it to be exposed before they measure or click
 * anything.
 */
#include "res/strings.h"
#include "ui/molvar_app.h"
#include "ui/color_button.h"
#include "ui/main_frame.h"
#include "ui/cool_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QTest>

namespace {

// Every drawn image is W by H; ExpectRing samples edge midpoints at W / 2 and H / 2, which is
// column 37 and row 11 here.
constexpr int W = 75;
constexpr int H = 23;
// The face colour handed to AttachButton; a pixel equal to it marks where the edge rings end.
const QColor kFace(221, 221, 225);

QImage Draw(int edgeWidth, bool focused, bool pressed, bool disabled)
{
    CColorButton button(QStringLiteral("ОК"));
    // A fixed family and pixel size, so the label's pixels do not follow the application's default
    // font.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    button.setFont(font);
    button.AttachButton(kFace, Qt::black, QColor(128, 128, 128), edgeWidth);
    QImage image(W, H, QImage::Format_RGB32);
    // Magenta is never an expected colour, so any pixel DrawItem leaves unpainted fails a check
    // instead of passing by chance.
    image.fill(Qt::magenta);
    QPainter p(&image);
    button.DrawItem(p, QRect(0, 0, W, H), focused, pressed, disabled);
    return image;
}

QColor Grey(int level)
{
    return QColor(level, level, level);
}

// The ring at inset i: its top and left edges in one colour, bottom and right in another.
void ExpectRing(const QImage& image, int i, const QColor& topLeft, const QColor& bottomRight)
{
    // Failures name the inset, since the same checks run for several rings.
    SCOPED_TRACE(i);
    EXPECT_EQ(image.pixelColor(W / 2, i), topLeft);
    EXPECT_EQ(image.pixelColor(i, H / 2), topLeft);
    EXPECT_EQ(image.pixelColor(i, i), topLeft);
    EXPECT_EQ(image.pixelColor(W - 1 - i, i), topLeft); // the top line runs to the right edge
    EXPECT_EQ(image.pixelColor(i, H - 1 - i), topLeft); // the left line runs to the bottom
    EXPECT_EQ(image.pixelColor(W / 2, H - 1 - i), bottomRight);
    EXPECT_EQ(image.pixelColor(W - 1 - i, H / 2), bottomRight);
    // The bottom-right corner is the only corner pixel that takes the dark colour.
    EXPECT_EQ(image.pixelColor(W - 1 - i, H - 1 - i), bottomRight);
}

// With edge width one the darkest edge grey is 128 and the face is lighter still, so a level under
// 60 can only come from the black label.
int DarkestLevel(const QImage& image)
{
    int darkest = 255;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

} // namespace

TEST(ColorButtonTest, WidthOneIsWhiteAboveGreyBelowOnTheFace)
{
    const QImage image = Draw(1, false, false, false);
    ExpectRing(image, 0, Grey(255), Grey(128));
    EXPECT_EQ(image.pixelColor(1, 1), kFace);
    EXPECT_EQ(image.pixelColor(4, 4), kFace); // no focus rectangle
    EXPECT_LT(DarkestLevel(image), 60);       // the black label
}

TEST(ColorButtonTest, WidthThreeHasThreeRingsOfFallingGreys)
{
    const QImage image = Draw(3, false, false, false);
    // The light side falls 255, 223, 213 and the dark side 127, 85, 63 from the outside in; the
    // face starts at inset 3.
    ExpectRing(image, 0, Grey(255), Grey(127));
    ExpectRing(image, 1, Grey(223), Grey(85));
    ExpectRing(image, 2, Grey(213), Grey(63));
    EXPECT_EQ(image.pixelColor(3, 3), kFace);
}

TEST(ColorButtonTest, PressedInvertsTheEdgeAndKeepsTheFocusRectangle)
{
    const QImage focused = Draw(3, true, false, false);
    // The focus rectangle is the face XOR 255, which is (34, 34, 30) for this face.
    const QColor inverted(221 ^ 255, 221 ^ 255, 225 ^ 255);
    EXPECT_EQ(focused.pixelColor(4, 4), inverted);
    ExpectRing(focused, 0, Grey(255), Grey(127));

    const QImage pressed = Draw(3, true, true, false);
    // Pressed swaps the sides: grey 128 on top and left, white on bottom and right.
    ExpectRing(pressed, 0, Grey(128), Grey(255));
    EXPECT_EQ(pressed.pixelColor(1, 1), kFace); // pressed is always one pixel wide
    EXPECT_EQ(pressed.pixelColor(4, 4), inverted);
    // (4, 4) is inverted and (5, 4) is face, so the rectangle is drawn one dot on, one dot off.
    EXPECT_EQ(pressed.pixelColor(5, 4), kFace); // dotted
    EXPECT_EQ(pressed.pixelColor(W - 5, H - 5), inverted);
}

TEST(ColorButtonTest, DisabledLabelIsGreyedOver)
{
    // Without focus nothing is darker than 100, so the black label must have been lightened.
    EXPECT_GT(DarkestLevel(Draw(1, false, false, true)), 100);
    // Focus wins over the disabled look, as the drawing steps say.
    EXPECT_LT(DarkestLevel(Draw(1, true, false, true)), 60);
}

TEST(SizingBarTest, CloseBoxHidesTheDockedPaneAndTheToggleShowsItAgain)
{
    CMainFrame frame;
    frame.resize(900, 600);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    CCoolBar* bar = frame.LocalBar();
    ASSERT_TRUE(bar->HasGripper());
    QWidget* gripper = bar->GripperWidget();
    ASSERT_NE(gripper, nullptr);
    const QRect box = bar->CloseBoxRect();
    // The close box is 13 by 13 and lies wholly inside the gripper, so a click on its centre
    // reaches the gripper widget.
    EXPECT_EQ(box.size(), QSize(13, 13));
    EXPECT_GE(box.left(), 0);
    EXPECT_LE(box.right(), gripper->width() - 1);

    QTest::mouseClick(gripper, Qt::LeftButton, Qt::NoModifier, box.center());
    EXPECT_TRUE(bar->isHidden());
    // Hiding the bar through its box also clears the check mark of the action that toggles it.
    EXPECT_FALSE(frame.Action(32777)->isChecked());
    frame.OnCommand(32777);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(frame.dockWidgetArea(bar), Qt::LeftDockWidgetArea);
}

TEST(SizingBarTest, DockedPanesNarrowTo33PixelsAndNoFurther)
{
    CMainFrame frame;
    frame.resize(900, 600);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // Asks for 5 pixels; the bar stops at its docked minimum of 33. processEvents lets the dock
    // layout apply the size before it is read.
    frame.resizeDocks({frame.LocalBar()}, {5}, Qt::Horizontal);
    QApplication::processEvents();
    EXPECT_EQ(frame.LocalBar()->width(), 33);
    frame.resizeDocks({frame.LocalBar()}, {400}, Qt::Horizontal);
    QApplication::processEvents();
    EXPECT_EQ(frame.LocalBar()->width(), 400);
}

TEST(SizingBarTest, ACloseRequestOnlyHides)
{
    CMainFrame frame;
    frame.show();
    // QPointer turns null if close() deletes the bar, so the next check tells hiding from
    // destruction.
    QPointer<CCoolBar> bar = frame.HandsetBar();
    bar->close();
    ASSERT_FALSE(bar.isNull());
    EXPECT_TRUE(bar->isHidden());
    EXPECT_NE(bar->widget(), nullptr);
}

TEST(SizingBarTest, DoubleClickOnTheGripperFloatsAndDocksWithTheirMinimumSizes)
{
    CMainFrame frame;
    frame.resize(900, 600);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    CCoolBar* bar = frame.LocalBar();
    EXPECT_EQ(bar->minimumSize(), QSize(33, 32));

    // A double click on the gripper floats the bar; floating drops the gripper and raises the
    // minimum width from 33 to 37.
    QTest::mouseDClick(bar->GripperWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    ASSERT_TRUE(bar->isFloating());
    EXPECT_FALSE(bar->HasGripper());
    EXPECT_EQ(bar->GripperWidget(), nullptr);
    EXPECT_EQ(bar->minimumSize(), QSize(37, 32));
    // Asking for less than the minimum is clamped to 37 by 32.
    bar->resize(10, 10);
    EXPECT_GE(bar->width(), 37);
    EXPECT_GE(bar->height(), 32);

    bar->setFloating(false);
    EXPECT_TRUE(bar->HasGripper());
    EXPECT_EQ(bar->minimumSize(), QSize(33, 32));
    // Docking again brings the gripper back as the bar's title bar.
    EXPECT_EQ(bar->titleBarWidget(), bar->GripperWidget());
}

TEST(ApplicationStyleTest, DialogsAndMessageBoxesArePaleBlueWithBlackText)
{
    ApplyApplicationStyle();
    QDialog dialog;
    auto* label = new QLabel(QStringLiteral("Порт"), &dialog);
    QMessageBox box;
    // Class palettes take effect when a widget is polished, as it is before it is first shown.
    dialog.ensurePolished();
    box.ensurePolished();
    for (QWidget* w :
         {static_cast<QWidget*>(&dialog), static_cast<QWidget*>(label), static_cast<QWidget*>(&box)}) {
        EXPECT_EQ(w->palette().color(QPalette::Window), QColor(221, 221, 255));
        EXPECT_EQ(w->palette().color(QPalette::WindowText), QColor(Qt::black));
    }
    dialog.resize(50, 50);
    // The grab checks that the background is painted in that colour, not just stored in the
    // palette.
    const QImage shot = dialog.grab().toImage();
    EXPECT_EQ(shot.pixelColor(45, 45), QColor(221, 221, 255));
}

TEST(StringTableTest, NumberedTextsOfTheWindow)
{
    // Each number is paired with the text LoadResString must return for it; 32780 must give an
    // empty string.
    const std::pair<int, const char*> cases[] = {
        {57344, "molvar"},
        {57345, " "},
        {61443, "untitle"},
        {59142, "12"},
        {57601, "Открыть файл"},
        {57603, "Сохранить файл"},
        {57664, "Номер версии"},
        {32805, "Найти точку по имени"},
        {61546, "Подключить"},
        {61447, "Отключить &D\t Ctrl+D"},
        {61480, "Сохраненная точка"},
        {61477, "Точка"},
        {61494, "Имя включая (,) заменить на (.)"},
        {32780, ""},
    };
    for (const auto& [id, text] : cases)
        EXPECT_STREQ(LoadResString(id), text) << id;
    // Only asked to be non-empty, its text is not pinned down.
    EXPECT_STRNE(LoadResString(129), "");
}
