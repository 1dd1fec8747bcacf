// The real boxes behind ShowMessage and AskQuestion, driven as a user would: the box is modal, so a
// timer finds it once it shows and clicks its buttons or presses its keys.
#include "ui_support.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>

using uitest::ShellTest;

// Failures name the answer. Beside Answer, where the test framework looks for it.
static void PrintTo(Answer answer, std::ostream* out)
{
    *out << (answer == Answer::Yes ? "Yes" : answer == Answer::No ? "No" : "Cancel");
}

namespace {

// Calls drive with the modal message box as soon as one shows. A box that never shows is a failure of
// the test, not a hang: the timer gives up after a few seconds.
void WhenTheBoxShows(std::function<void(QMessageBox*)> drive)
{
    // The timer has no parent and deletes itself with deleteLater once it finds a box or gives up,
    // so it outlives this function and keeps ticking inside the modal loop of the call the test
    // makes next.
    auto* timer = new QTimer;
    timer->setInterval(10);
    // The lambda is copied into the connection and is not mutable, so the count of ticks lives in
    // shared storage; 500 ticks of 10 ms give up after about five seconds.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, drive] {
        // The active modal widget must be a QMessageBox that is already visible, so clicks and
        // keys reach a box that is on screen.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            box && box->isVisible()) {
            // Stopping before drive runs keeps a later tick from driving the same box again while
            // it closes.
            timer->stop();
            timer->deleteLater();
            drive(box);
        } else if (++*tries > 500) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no message box showed";
        }
    });
    timer->start();
}

// Sorted, so tests compare the set of captions whatever order the box lays its buttons out in.
QStringList ButtonTexts(QMessageBox* box)
{
    QStringList texts;
    for (QAbstractButton* button : box->buttons())
        texts.append(button->text());
    texts.sort();
    return texts;
}

// Exact caption match; null when no button has that text.
QAbstractButton* ButtonNamed(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text)
            return button;
    return nullptr;
}

// What the user does to the box.
enum class Act { ClickYes, ClickNo, ClickCancel, PressEsc, PressEnter, CloseBox };

// Acts on the box the way a user would: a real mouse click on a button found by its caption, a key
// press sent to the box, or closing its window.
void Perform(QMessageBox* box, Act act)
{
    const auto click = [box](const char* text) {
        QAbstractButton* button = ButtonNamed(box, QString::fromUtf8(text));
        if (!button) {
            ADD_FAILURE() << "no button " << text;
            // Without a matching button the box is still ended, so the modal call returns and the
            // test goes on instead of waiting on a box nobody answers.
            box->done(0);
            return;
        }
        QTest::mouseClick(button, Qt::LeftButton);
    };
    switch (act) {
    case Act::ClickYes:
        click("Да");
        break;
    case Act::ClickNo:
        click("Нет");
        break;
    case Act::ClickCancel:
        click("Отмена");
        break;
    case Act::PressEsc:
        // Escape and Return go to the box itself, which maps them to its escape and default
        // buttons.
        QTest::keyClick(box, Qt::Key_Escape);
        break;
    case Act::PressEnter:
        QTest::keyClick(box, Qt::Key_Return);
        break;
    case Act::CloseBox:
        // Closing the window is what the title bar's close box does; the tests expect it to give
        // the same answer as Escape.
        box->close();
        break;
    }
}

// Every test here shows real boxes, so each box opened must be answered by a WhenTheBoxShows
// driver set up before the call that opens it.
class MessageBoxTest : public ShellTest {
  protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // The real boxes, not the seams.
        SetMessageSink({});
        SetQuestionSink({});
    }
};

// Every button, Escape, Enter and the close box, with and without Cancel offered: Enter follows
// the default answer passed in, and without Cancel both Escape and the close box give No.
TEST_F(MessageBoxTest, EachButtonAndKeyOfAQuestionGivesItsAnswer)
{
    struct Case {
        const char* what;
        bool offerCancel;
        Answer defaultAnswer;
        Act act;
        Answer expected;
    };
    const Case cases[] = {
        {"Да", true, Answer::Yes, Act::ClickYes, Answer::Yes},
        {"Нет", true, Answer::Yes, Act::ClickNo, Answer::No},
        {"Отмена", true, Answer::Yes, Act::ClickCancel, Answer::Cancel},
        {"Esc with Отмена offered", true, Answer::Yes, Act::PressEsc, Answer::Cancel},
        {"close box with Отмена offered", true, Answer::Yes, Act::CloseBox, Answer::Cancel},
        {"Enter gives the default Да", true, Answer::Yes, Act::PressEnter, Answer::Yes},
        {"Enter gives the default Нет", true, Answer::No, Act::PressEnter, Answer::No},
        {"Enter gives the default Отмена", true, Answer::Cancel, Act::PressEnter, Answer::Cancel},
        {"Да without Отмена", false, Answer::No, Act::ClickYes, Answer::Yes},
        {"Нет without Отмена", false, Answer::Yes, Act::ClickNo, Answer::No},
        {"Esc without Отмена", false, Answer::Yes, Act::PressEsc, Answer::No},
        {"close box without Отмена", false, Answer::Yes, Act::CloseBox, Answer::No},
        {"Enter gives the default Нет without Отмена", false, Answer::No, Act::PressEnter, Answer::No},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList buttons;
        QString text;
        // Captures by reference: the driver runs inside AskQuestion's modal loop, so buttons and
        // text are filled before the checks below read them.
        WhenTheBoxShows([&](QMessageBox* box) {
            buttons = ButtonTexts(box);
            text = box->text();
            Perform(box, c.act);
        });
        // The question uses CRLF line ends; the box must show each as a single newline, as the
        // text check expects.
        const Answer answer =
            AskQuestion(QStringLiteral("Заменить?\r\nФайл есть."), c.offerCancel, nullptr, c.defaultAnswer);
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(text, QStringLiteral("Заменить?\nФайл есть.")) << "one line break per line";
        // Sorted captions: Да, Нет and Отмена with Cancel offered, only Да and Нет without it.
        EXPECT_EQ(buttons, c.offerCancel ? (QStringList{QStringLiteral("Да"), QStringLiteral("Нет"),
                                                        QStringLiteral("Отмена")})
                                         : (QStringList{QStringLiteral("Да"), QStringLiteral("Нет")}));
    }
}

// The three-way question of an import with long tracks: each button by its index, Enter its default, Esc
// and the close box the escape answer.
TEST_F(MessageBoxTest, EachButtonAndKeyOfAChoiceGivesItsIndex)
{
    // Choices, too, go to the real box here.
    SetChoiceSink({});
    const QStringList captions = {QStringLiteral("Продолжить"), QStringLiteral("Упростить"),
                                  QStringLiteral("Отмена")};
    struct Case {
        const char* what;
        int defaultIndex;
        std::function<void(QMessageBox*)> act;
        int expected;
    };
    // Builds a driver that clicks the button with the given caption; a missing button fails the
    // check inside it.
    const auto click = [](const char* text) {
        return [text](QMessageBox* box) {
            QAbstractButton* button = ButtonNamed(box, QString::fromUtf8(text));
            ASSERT_NE(button, nullptr) << text;
            QTest::mouseClick(button, Qt::LeftButton);
        };
    };
    const Case cases[] = {
        {"first", 0, click("Продолжить"), 0},
        {"second", 0, click("Упростить"), 1},
        {"third", 0, click("Отмена"), 2},
        {"Enter gives the default", 0, [](QMessageBox* box) { Perform(box, Act::PressEnter); }, 0},
        {"Enter gives another default", 1, [](QMessageBox* box) { Perform(box, Act::PressEnter); }, 1},
        {"Esc", 0, [](QMessageBox* box) { Perform(box, Act::PressEsc); }, 2},
        {"close box", 0, [](QMessageBox* box) { Perform(box, Act::CloseBox); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString text;
        QStringList shown;
        WhenTheBoxShows([&](QMessageBox* box) {
            text = box->text();
            shown = ButtonTexts(box);
            c.act(box);
        });
        // The last argument is the index that Escape and the close box give: the cases expect 2
        // for both.
        EXPECT_EQ(AskChoice(QStringLiteral("Длинный трек.\r\nЧто делать?"), captions, c.defaultIndex, 2),
                  c.expected);
        EXPECT_EQ(text, QStringLiteral("Длинный трек.\nЧто делать?"));
        // Captions compared as a sorted list, the same way ButtonTexts returns them.
        QStringList sorted = captions;
        sorted.sort();
        EXPECT_EQ(shown, sorted);
    }
}

TEST_F(MessageBoxTest, AMessageShowsItsTextWithOneButton)
{
    // One message, ended once with Enter and once with Escape; each key must end the box, or
    // ShowMessage would not return.
    for (Act act : {Act::PressEnter, Act::PressEsc}) {
        QStringList buttons;
        QString text;
        bool plain = false;
        WhenTheBoxShows([&](QMessageBox* box) {
            buttons = ButtonTexts(box);
            text = box->text();
            // Plain text format keeps the markup in the message from being rendered.
            plain = box->textFormat() == Qt::PlainText;
            Perform(box, act);
        });
        ShowMessage(QStringLiteral("<b>Ошибка</b>\r\nв строке 2"));
        EXPECT_EQ(text, QStringLiteral("<b>Ошибка</b>\nв строке 2"));
        EXPECT_TRUE(plain) << "a name with markup in it shows as typed";
        EXPECT_EQ(buttons.size(), 1);
    }
}

// Closing the window with unsaved changes asks through the real box; each answer does what its button says.
TEST_F(MessageBoxTest, TheSavePromptOnCloseKeepsTheWindowAndTheDocumentUnlessAnsweredYesOrNo)
{
    // A failed save would show a second box that nobody answers: messages go to the list here.
    SetMessageSink([this](const QString& text) { messages.append(text); });
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("mine.mrtf"));
    struct Case {
        const char* what;
        Act act;
        bool closes;
        bool saved;
    };
    const Case cases[] = {
        {"Отмена", Act::ClickCancel, false, false},
        {"Esc", Act::PressEsc, false, false},
        {"close box of the question", Act::CloseBox, false, false},
        {"Нет", Act::ClickNo, true, false},
        {"Да", Act::ClickYes, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no file, so the file existing afterwards shows that this case's
        // answer saved.
        QFile::remove(path);
        // A fresh main window for each case, shown and exposed, so that closing it runs the
        // unsaved-changes prompt.
        CMainFrame frame;
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        // The path gives the name the prompt shows and the place a Yes answer saves to.
        TheDocument().m_strPathName = path;
        // One waypoint named NEW in the local store, announced with LocalStoreChanged, is what
        // marks the document modified.
        g_localStore.nWaypoints = 1;
        std::strcpy(g_localStore.waypoints[0].name, "NEW");
        LocalStoreChanged();
        ASSERT_TRUE(TheDocument().IsModified());

        QString question;
        QStringList buttons;
        WhenTheBoxShows([&](QMessageBox* box) {
            question = box->text();
            buttons = ButtonTexts(box);
            Perform(box, c.act);
        });
        // close returns whether the window closed: false for Cancel, Escape and the close box,
        // true for Yes and No.
        EXPECT_EQ(frame.close(), c.closes);
        EXPECT_EQ(question, QStringLiteral("Сохранить изменения в mine.mrtf?"));
        EXPECT_EQ(buttons,
                  (QStringList{QStringLiteral("Да"), QStringLiteral("Нет"), QStringLiteral("Отмена")}));
        EXPECT_EQ(frame.isVisible(), !c.closes);
        EXPECT_EQ(QFileInfo::exists(path), c.saved);
        EXPECT_EQ(TheDocument().IsModified(), !c.saved) << "only a save clears the mark";
        // No answer empties the local store: even after No the waypoint is still there.
        EXPECT_EQ(g_localStore.nWaypoints, 1);
        EXPECT_STREQ(g_localStore.waypoints[0].name, "NEW");
        EXPECT_TRUE(messages.isEmpty());
        // A window that stayed closes without asking once nothing is left to lose.
        TheDocument().SetModifiedFlag(false);
    }
}

} // namespace
