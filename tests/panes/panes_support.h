// Shared set-up of the pane tests: a shown main window over fresh stores, the messages read through
// the message seam, clicks on check boxes and context menus, and drivers for modal dialogs.
#pragma once

#include "e2e/sim_fixture.h"
#include "link/serial_link.h"
#include "store/cp1251.h"
#include "store/stores.h"
#include "ui/connection_commands.h"
#include "ui/handset_tree.h"
#include "ui/info_dlg_base.h"
#include "ui/local_tree.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/molvar_doc.h"
#include "ui/point_edit_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace panestest {

// Long enough for a machine running sanitizers, short enough that a silent handset costs little.
constexpr int TEST_READ_TIMEOUT_MS = 1000;

inline Waypoint MakeWaypoint(const char* utf8Name, double latitude, double longitude, float altitude = 100,
                             int32_t symbol = 1)
{
    Waypoint w{};
    std::string bytes;
    Utf8ToCp1251(utf8Name, bytes);
    std::strncpy(w.name, bytes.c_str(), NAME_SIZE - 1);
    w.latitude = latitude;
    w.longitude = longitude;
    w.altitude = altitude;
    w.symbol = symbol;
    return w;
}

inline void SetName(char* name, const char* utf8Name)
{
    std::string bytes;
    Utf8ToCp1251(utf8Name, bytes);
    std::memset(name, 0, NAME_SIZE);
    std::strncpy(name, bytes.c_str(), NAME_SIZE - 1);
}

// Appends a route with points named after the route ("R1", "R2", ...).
inline Route& AddRoute(Route* routes, int32_t& count, const char* name, int points)
{
    Route& r = routes[count++];
    std::memset(&r, 0, sizeof r);
    SetName(r.name, name);
    r.pointCount = points;
    for (int k = 0; k < points; ++k)
        r.points[k] = MakeWaypoint((std::string(name) + std::to_string(k + 1)).c_str(), 50 + k * 0.01, 30);
    return r;
}

inline Track& AddTrack(Track* tracks, int32_t& count, const char* name, int points)
{
    Track& t = tracks[count++];
    std::memset(&t, 0, sizeof t);
    SetName(t.name, name);
    t.pointCount = points;
    for (int k = 0; k < points; ++k) {
        t.points[k].latitude = 51 + k * 0.01;
        t.points[k].longitude = 31 + k * 0.01;
    }
    return t;
}

// Calls driver with the next modal dialog once it is shown, from inside its own event loop.
inline void WhenModal(std::function<void(QDialog*)> driver)
{
    auto* timer = new QTimer();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, driver] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        driver(dialog);
    });
    timer->start();
}

// The items' texts of a tree level, for comparing layouts.
inline std::vector<std::string> ChildTexts(const QTreeWidgetItem* item)
{
    std::vector<std::string> texts;
    for (int i = 0; i < item->childCount(); ++i)
        texts.push_back(item->child(i)->text(0).toStdString());
    return texts;
}

// Runs open, which shows a pop-up menu, and returns the menu's entries, closing it unused or
// choosing the entry `choose` when it is not empty: with the mouse, or with the arrow keys and
// Enter when byKeys is set.
inline std::vector<std::string> PopupEntries(const std::function<void()>& open,
                                             const std::string& choose = {}, bool byKeys = false)
{
    auto entries = std::make_shared<std::vector<std::string>>();
    auto found = std::make_shared<bool>(false);
    auto* timer = new QTimer();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, entries, found, choose, byKeys] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        *found = true;
        timer->stop();
        timer->deleteLater();
        QAction* chosen = nullptr;
        int position = 0;
        for (QAction* action : menu->actions()) {
            entries->push_back(action->text().toStdString());
            if (action->text().toStdString() == choose)
                chosen = action;
            else if (!chosen)
                ++position;
        }
        if (!chosen) {
            menu->close();
        } else if (byKeys) {
            for (int i = 0; i <= position; ++i)
                QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
        }
    });
    timer->start();
    open();
    // The menu runs inside open(): a timer that found none has nothing left to wait for.
    if (!*found) {
        timer->stop();
        timer->deleteLater();
    }
    return *entries;
}

// Runs open and returns the fields of the information dialog that it shows, then its caption,
// closing it; {} when none opens.
inline std::vector<std::string> InfoDialogFields(const std::function<void()>& open)
{
    auto fields = std::make_shared<std::vector<std::string>>();
    auto* timer = new QTimer();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, fields] {
        auto* dlg = qobject_cast<CInfoDlgBase*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        timer->stop();
        timer->deleteLater();
        for (int i = 0; i < dlg->FieldCount(); ++i)
            fields->push_back(dlg->Field(i)->text().toStdString());
        fields->push_back(dlg->windowTitle().toStdString());
        dlg->accept();
    });
    timer->start();
    open();
    QTest::qWait(50);
    if (fields->empty()) {
        timer->stop();
        timer->deleteLater();
    }
    return *fields;
}

class PaneTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ClearAllStores();
        TheDocument() = CMolvarDoc();
        SetMessageSink([this](const QString& text) { m_messages.push_back(text.toStdString()); });
        SetQuestionSink([this](const QString& text, bool) {
            m_questions.push_back(text.toStdString());
            return m_answer;
        });
        TheLink().SetReadTimeout(TEST_READ_TIMEOUT_MS);
        m_frame = std::make_unique<CMainFrame>();
        m_frame->resize(1000, 700);
        m_frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    }
    void TearDown() override
    {
        // Hidden first, so the panes report their hiding to a whole frame.
        if (m_frame)
            m_frame->hide();
        m_frame.reset();
        TheLink().ClosePort();
        TheLink().SetReadTimeout(PORT_READ_TIMEOUT_MS);
        SetMessageSink({});
        SetQuestionSink({});
        ClearAllStores();
        TheDocument() = CMolvarDoc();
    }

    CLocalTree* Local() const { return m_frame->LocalTree(); }
    CHandsetTree* Handset() const { return m_frame->HandsetTree(); }

    void ClickCheckBox(CDataTree* tree, QTreeWidgetItem* item)
    {
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->CheckBoxRect(item).center());
    }

    QPoint TextPoint(CDataTree* tree, QTreeWidgetItem* item)
    {
        tree->scrollToItem(item);
        QRect r = tree->visualItemRect(item);
        return QPoint(tree->CheckBoxRect(item).right() + 12, r.center().y());
    }

    void Select(CDataTree* tree, QTreeWidgetItem* item) { tree->setCurrentItem(item); }

    // "Создать" on the PC waypoint root, the dialog saved with only a name typed.
    void CreateLocalPoint(const QString& name)
    {
        Select(Local(), Local()->PointsRoot());
        WhenModal([name](QDialog* d) {
            auto* dlg = qobject_cast<CPointEditDlg*>(d);
            dlg->NameEdit()->setText(name);
            dlg->SaveButton()->click();
        });
        Local()->OnCreatePoint();
    }

    // Right-clicks the item and returns the entries of the menu that opens, closing it unused, or
    // choosing the entry `choose` when it is not empty.
    std::vector<std::string> RightClick(CDataTree* tree, QTreeWidgetItem* item,
                                        const std::string& choose = {})
    {
        const QPoint at = TextPoint(tree, item);
        return PopupEntries([&] { QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, at); }, choose);
    }

    std::vector<std::string> TakeMessages()
    {
        std::vector<std::string> out;
        out.swap(m_messages);
        return out;
    }
    std::vector<std::string> TakeQuestions()
    {
        std::vector<std::string> out;
        out.swap(m_questions);
        return out;
    }

    std::unique_ptr<CMainFrame> m_frame;
    std::vector<std::string> m_messages;
    std::vector<std::string> m_questions;
    Answer m_answer = Answer::Yes; // how every question is answered
};

// A pane test with a simulated handset opened as the serial port.
class HandsetPaneTest : public PaneTest {
  protected:
    void StartHandset(const nlohmann::json& state, const std::vector<std::string>& options = {})
    {
        m_sim = std::make_unique<simtest::SimProcess>(state, options);
        ASSERT_EQ(TheLink().OpenPort(m_sim->Path().c_str(), 38400), 1) << m_sim->Path();
    }
    void TearDown() override
    {
        PaneTest::TearDown();
        m_sim.reset();
    }

    // The requests the simulator received whose command character is c, fields only.
    std::vector<std::string> Requests(char c) const
    {
        std::vector<std::string> out;
        for (const std::string& line : m_sim->Requests())
            if (!line.empty() && line[0] == c)
                out.push_back(line.size() > 2 ? line.substr(2) : std::string());
        return out;
    }

    std::unique_ptr<simtest::SimProcess> m_sim;
};

inline nlohmann::json WaypointJson(const std::string& name, double lat, double lon)
{
    return {{"name", name},    {"latitude", lat}, {"longitude", lon},
            {"altitude", 100}, {"symbol", 1},     {"time", 0}};
}

inline nlohmann::json TrackJson(const std::string& name, int points)
{
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < points; ++i)
        list.push_back(
            {{"latitude", 10.0 + i * 0.001}, {"longitude", 20.0 + i * 0.002}, {"speed", 1.5}, {"time", 0}});
    return {{"name", name},      {"startTime", 0x159EC7AD}, {"endTime", 0x159EC7FF},
            {"distance", 120.5}, {"maxSpeed", 2.5},         {"points", list}};
}

} // namespace panestest
