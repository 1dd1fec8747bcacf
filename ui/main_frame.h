// The main frame: menus, toolbar, status bar, the map view and the two docking panes.
#pragma once

#include <QHash>
#include <QList>
#include <QMainWindow>

#include <functional>
#include <string>

class CCoolBar;
struct FileFormat;
class CLocalTree;
class CHandsetTree;
class CMolvarView;
class CProfilePane;
class QAction;
class QActionGroup;
struct BasemapSource;
class QLabel;
class QMenu;
class QToolBar;
class QUndoStack;

class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    CLocalTree* LocalTree() const { return m_wndLocalTree; }
    CHandsetTree* HandsetTree() const { return m_wndHandsetTree; }
    CMolvarView* View() const { return m_pView; }
    CCoolBar* LocalBar() const { return m_wndLocalBar; }
    CCoolBar* HandsetBar() const { return m_wndHandsetBar; }
    // The "Профиль" pane, docked at the bottom, hidden at start.
    CCoolBar* ProfileBar() const { return m_wndProfileBar; }
    CProfilePane* ProfilePane() const { return m_wndProfilePane; }
    QToolBar* ToolBar() const { return m_wndToolBar; }
    // The undo history of the PC store (ui/local_undo.h).
    QUndoStack* UndoStack() const { return m_undoStack; }

    // Status bar panes 0..4.
    void SetPaneText(int pane, const QString& text);
    QString PaneText(int pane) const;

    // The menu or key action of a command number (its data() holds the number); null if none.
    QAction* Action(int commandId) const;
    // The top-level menus in order.
    QList<QMenu*> Menus() const { return m_menus; }
    // The recent-file entries now shown in the "Файл" menu.
    QList<QAction*> RecentFileActions() const { return m_recentActions; }

    // Runs a command as its menu item, key or toolbar button would.
    void OnCommand(int commandId);

    // "Открыть" without the dialog: loads path, or shows why it could not and changes nothing.
    bool OpenDocumentFile(const QString& path);
    // "Сохранить" to path: shows why it could not.
    bool SaveDocumentFile(const QString& path);
    // The two exports to the path chosen in their dialog (the extension rule applies). A file of the
    // name really written is replaced only when the user agrees; false when nothing was written.
    bool ExportText(const QString& chosen);
    bool ExportGlobalMapper(const QString& chosen);
    bool ExportGpx(const QString& chosen);
    // Adds the items of GPX files to the PC store, all or none: the changes made to fit them in one
    // message box afterwards, a refusal in one error box with the store unchanged.
    bool ImportGpx(const QStringList& paths);
    // The same for files of any format of the table (app/file_formats.h), each in the format its
    // content or else its extension names. With simplifyTracks a track too long for one record is
    // simplified instead of continued in further tracks.
    bool ImportFiles(const QStringList& paths, bool simplifyTracks = false);
    // The file named on the command line: a file of a format molvar reads is imported, anything else
    // (a data file whatever its name) opened as a data file.
    bool OpenStartupFile(const QString& path);

    // With unsaved changes, asks whether to save them first: false when the user cancelled or the
    // save did not happen, so whatever was about to replace the PC store must not go on.
    bool SaveModified();

    // Caption "<document name>[*] - molvar", the mark shown while the PC store has unsaved changes.
    void UpdateTitle();
    // The connection item reads "Подключить" or "Отключить" by the connection state.
    void UpdateConnectText();
    // Check marks of the "Вид" items; the recent-file entries of "Файл".
    void UpdateViewChecks();
    void UpdateRecentFiles();

    // Draws the map over source and keeps the choice in the settings. A source that cannot be opened
    // gets one message box naming it, and the choice falls back to "Нет"; false then.
    bool UseBasemap(const BasemapSource& source);
    // The "Подложка" radio items follow the source in use.
    void UpdateBasemapChecks();
    // "Отменить <step>" and "Повторить <step>" in the menu and on the buttons (their tips);
    // greyed while there is no step.
    void UpdateUndoItems();

  protected:
    void closeEvent(QCloseEvent* event) override;
    // Files of the formats molvar reads dropped on the window are imported.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // A window grown again after a shrink gives the panes back the widths they had.
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Qt's own menu of the toolbar and the panes (English, and it would hide them behind the
    // window's back) is left out.
    QMenu* createPopupMenu() override;

  private:
    void BuildMenus();
    void BuildAccelerators();
    void BuildToolBar();
    void BuildStatusBar();
    QAction* MakeAction(int commandId, const QString& text);
    // An action for keys alone, in no menu: keys of an item whose text shows none, so that Qt does
    // not print them beside it.
    QAction* MakeKeyAction(int commandId);
    // The key an item's text shows after its tab runs the item, unless the table gives that key to
    // another command.
    void BindShownKey(QAction* action);
    void TogglePane(CCoolBar* bar);

    void OnFileOpen();
    void OnFileSave();
    void OnFileSaveAs();
    void OnExport(int commandId);
    void OnImportGpx();
    void OnImportFiles();
    void OnExportFile();
    // The import behind ImportGpx, ImportFiles and a drop, one undo step; gpxOnly reads every file as
    // GPX with the GPX import's texts. message is what the user is to be told ("" for nothing).
    bool RunImport(const QStringList& paths, const FileFormat* gpxOnly, bool simplifyTracks,
                   QString& message);
    // F6 (step 1) and Shift+F6 (step -1): the focus goes round the map and the shown panes.
    void FocusNextPane(int step);
    void OnBasemapMBTiles();
    void OnBasemapTileServer();
    bool ExportTo(const QString& chosen, const char* extension,
                  bool (*exporter)(const std::string& path, std::string& error));
    // After an open or save: the message on failure, else the recent list and caption follow the path.
    bool FinishDocumentFile(bool ok, const QString& error);

    CLocalTree* m_wndLocalTree = nullptr;
    CHandsetTree* m_wndHandsetTree = nullptr;
    QToolBar* m_wndToolBar = nullptr;
    CCoolBar* m_wndLocalBar = nullptr;
    CCoolBar* m_wndHandsetBar = nullptr;
    CCoolBar* m_wndProfileBar = nullptr;
    CProfilePane* m_wndProfilePane = nullptr;
    CMolvarView* m_pView = nullptr;
    QLabel* m_panes[5] = {};
    QHash<int, QAction*> m_actions;
    QList<QMenu*> m_menus;
    QMenu* m_fileMenu = nullptr;
    QList<QAction*> m_recentActions;
    QActionGroup* m_basemapGroup = nullptr;
    QUndoStack* m_undoStack = nullptr;
    // The width each pane (local, handset) had when last sized by the user or at start, and the
    // frame size seen last, which tells a pane sized by the user from one squeezed by the window.
    int m_paneWidths[2] = {};
    QSize m_lastFrameSize;
    bool m_restoringPanes = false;
};

// The running main window, or null before it exists and after it is gone.
CMainFrame* MainFrame();

// Rebuild a pane's tree from its store and expand the root of kind (1 waypoints, 2 routes,
// 3 tracks; 0 none). User-interface thread only; nothing happens without a main window.
void RefreshLocalPane(int kind);
void RefreshHandsetPane(int kind);
// Has the map drawn afresh from both stores at the next paint.
void RepaintMap();

// The file dialogs of "Открыть", "Сохранить как" and the exports. Tests replace them: the chooser
// gets the dialog's caption, its filters and whether it saves, and returns the path ("" = cancel).
enum class FileDialogMode { Open, Save, OpenMany };
using FileNameChooser =
    std::function<QString(const QString& caption, const QStringList& filters, FileDialogMode mode)>;
void SetFileNameChooser(FileNameChooser chooser);
// "Импорт GPX..." takes several files: tests answer it with a list here. Without this chooser the one
// above answers it with a single file (mode OpenMany).
using FileNamesChooser = std::function<QStringList(const QString& caption, const QStringList& filters)>;
void SetFileNamesChooser(FileNamesChooser chooser);
// The filter the replaced save dialog answers as chosen ("" or one not offered: the first).
void SetChosenNameFilter(const QString& filter);
