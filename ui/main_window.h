// The main frame: menus, toolbar, status bar, the map view and the two docking panes.
#pragma once

#include <QMainWindow>

class CLocalTree;
class CHandsetTree;
class CMolvarView;
class QDockWidget;
class QLabel;

class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    CLocalTree* LocalTree() const { return m_wndLocalTree; }
    CHandsetTree* HandsetTree() const { return m_wndHandsetTree; }
    CMolvarView* View() const { return m_pView; }
    QDockWidget* LocalBar() const { return m_wndLocalBar; }
    QDockWidget* HandsetBar() const { return m_wndHandsetBar; }

    // Status bar panes 0..4.
    void SetPaneText(int pane, const QString& text);
    QString PaneText(int pane) const;

  private:
    CLocalTree* m_wndLocalTree = nullptr;
    CHandsetTree* m_wndHandsetTree = nullptr;
    QDockWidget* m_wndLocalBar = nullptr;
    QDockWidget* m_wndHandsetBar = nullptr;
    CMolvarView* m_pView = nullptr;
    QLabel* m_panes[5] = {};
};

// The running main window, or null before it exists and after it is gone.
CMainFrame* MainFrame();

// Rebuild a pane's tree from its store and expand the root of kind (1 waypoints, 2 routes,
// 3 tracks; 0 none). User-interface thread only; nothing happens without a main window.
void RefreshLocalPane(int kind);
void RefreshHandsetPane(int kind);
