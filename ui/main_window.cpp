/*
 * Builds the main window around the map view, with the local tree docked on the left, the handset
 * tree docked on the right and five status-bar labels. A file-level pointer records the window, so
 * free functions such as RefreshLocalPane and RefreshHandsetPane can reach its trees without being
 * passed a reference.
 */
#include "ui/main_window.h"

#include "mapview/map_view.h"
#include "ui/document.h"
#include "ui/handset_tree.h"
#include "ui/local_tree.h"

#include <QDockWidget>
#include <QLabel>
#include <QStatusBar>

namespace {
CMainFrame* g_pMainFrame = nullptr;
}

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent)
{
    // Set before any child is built, so MainFrame() already returns this window while the
    // constructor is still running.
    g_pMainFrame = this;
    m_pView = new CMolvarView(TheDocument(), this);
    setCentralWidget(m_pView);

    m_wndLocalBar = new QDockWidget(QStringLiteral("Local PC"), this);
    m_wndLocalTree = new CLocalTree(m_wndLocalBar);
    m_wndLocalBar->setWidget(m_wndLocalTree);
    addDockWidget(Qt::LeftDockWidgetArea, m_wndLocalBar);

    m_wndHandsetBar = new QDockWidget(QStringLiteral("HandSet"), this);
    m_wndHandsetTree = new CHandsetTree(m_wndHandsetBar);
    m_wndHandsetBar->setWidget(m_wndHandsetTree);
    addDockWidget(Qt::RightDockWidgetArea, m_wndHandsetBar);

    // Label 0 stretches across the left of the status bar; labels 1 to 4 are permanent and sit at
    // the right.
    for (int i = 0; i < 5; ++i) {
        m_panes[i] = new QLabel(this);
        if (i == 0)
            statusBar()->addWidget(m_panes[i], 1);
        else
            statusBar()->addPermanentWidget(m_panes[i]);
    }
    m_panes[3]->setText(QStringLiteral("1:1"));
    // The view sends pane texts through this signal; SetPaneText drops any index outside 0..4.
    connect(m_pView, &CMolvarView::PaneTextChanged, this, &CMainFrame::SetPaneText);

    m_wndLocalTree->Rebuild(0);
    m_wndHandsetTree->Rebuild(0);
}

CMainFrame::~CMainFrame()
{
    // Cleared only while it still points here, so a frame made after this one stays registered.
    if (g_pMainFrame == this)
        g_pMainFrame = nullptr;
}

void CMainFrame::SetPaneText(int pane, const QString& text)
{
    if (pane >= 0 && pane < 5)
        m_panes[pane]->setText(text);
}

QString CMainFrame::PaneText(int pane) const
{
    return pane >= 0 && pane < 5 ? m_panes[pane]->text() : QString();
}

CMainFrame* MainFrame()
{
    return g_pMainFrame;
}

void RefreshLocalPane(int kind)
{
    if (CMainFrame* frame = MainFrame())
        frame->LocalTree()->Rebuild(kind);
}

void RefreshHandsetPane(int kind)
{
    if (CMainFrame* frame = MainFrame())
        frame->HandsetTree()->Rebuild(kind);
}
