#include "ui/main_frame.h"

#include "app/exports.h"
#include "app/file_formats.h"
#include "app/gpx.h"
#include "mapview/basemap.h"
#include "res/commands.h"
#include "res/strings.h"
#include "ui/molvar_app.h"
#include "ui/connection_commands.h"
#include "ui/dem_folder_dlg.h"
#include "ui/molvar_doc.h"
#include "ui/handset_tree.h"
#include "ui/local_tree.h"
#include "ui/long_tracks.h"
#include "ui/local_undo.h"
#include "ui/map_selection.h"
#include "ui/molvar_view.h"
#include "ui/message_box.h"
#include "ui/cool_bar.h"
#include "ui/profile_pane.h"
#include "ui/sync_command.h"
#include "ui/tile_url_dlg.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QResizeEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUndoStack>

#include <algorithm>
#include <string>

namespace {

CMainFrame* g_pMainFrame = nullptr;
FileNameChooser g_fileNameChooser;
FileNamesChooser g_fileNamesChooser;
QString g_chosenNameFilter;

constexpr int kPaneWidth = 240;

const QString kAllFilesFilter = QStringLiteral("Все файлы (*.*) (*)");
const QStringList kGpxFilters = {QStringLiteral("GPX (*.gpx) (*.gpx)"), kAllFilesFilter};

// The "Подложка" items and the kind of source each stands for.
const std::pair<int, BasemapKind> kBasemapCommands[] = {
    {ID_BASEMAP_NONE, BasemapKind::None},
    {ID_BASEMAP_OSM, BasemapKind::OpenStreetMap},
    {ID_BASEMAP_MBTILES, BasemapKind::MBTiles},
    {ID_BASEMAP_TILE_URL, BasemapKind::TileServer},
};

// What the user is told when a basemap source cannot be opened: which file, why, and that it is off.
QString BasemapOffText(const BasemapOpenError& error)
{
    return error.Text() + QStringLiteral("\n") + QString::fromUtf8(LoadResString(IDS_BASEMAP_OFF));
}

// The format a file is imported in: what its content, else its extension, names among the formats
// molvar reads; null for anything else, and for a data file whatever its name.
const FileFormat* ImportFormatOf(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray head = file.read(kFormatSniffBytes);
    if (head.startsWith("MRTF"))
        return nullptr;
    const FileFormat* format =
        DetectFormat(QFile::encodeName(path).toStdString(),
                     std::string_view(head.constData(), static_cast<size_t>(head.size())));
    return format && format->reads ? format : nullptr;
}

// "Файлы GPX (*.gpx) (*.gpx)": the name and patterns the user sees, then the patterns for Qt.
QString FilterOf(const QString& name, const QString& patterns)
{
    return QStringLiteral("%1 (%2) (%2)").arg(name, patterns);
}

QString PatternsOf(const FileFormat& format)
{
    QStringList patterns;
    for (const QString& ext :
         QString::fromLatin1(format.extensions).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        patterns.append(QLatin1Char('*') + ext);
    return patterns.join(QLatin1Char(' '));
}

// The import's filters: every readable format at once, each alone, then all files (the content tells).
QStringList ImportFilters()
{
    QStringList filters, all;
    for (const FileFormat& f : FileFormats()) {
        if (!f.reads)
            continue;
        filters.append(FilterOf(QString::fromUtf8(LoadResString(f.caption)), PatternsOf(f)));
        all.append(PatternsOf(f));
    }
    filters.prepend(FilterOf(QString::fromUtf8(LoadResString(IDS_FORMATS_ALL)), all.join(QLatin1Char(' '))));
    filters.append(kAllFilesFilter);
    return filters;
}

// The export's filters and the format of each, in the same order.
std::vector<const FileFormat*> WritableFormats()
{
    std::vector<const FileFormat*> formats;
    for (const FileFormat& f : FileFormats())
        if (f.writes)
            formats.push_back(&f);
    return formats;
}

// The local files among what is being dragged that molvar imports; the names of everything else go to
// skipped.
QStringList DroppedFiles(const QMimeData* data, QStringList* skipped = nullptr)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && ImportFormatOf(url.toLocalFile()))
            paths.append(url.toLocalFile());
        else if (skipped)
            skipped->append(url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName()
                                              : url.toDisplayString());
    }
    return paths;
}

// What a drop left out. A drop of a whole folder's files must not make a box taller than the screen.
QString SkippedFilesText(const QStringList& names)
{
    constexpr int kNamesShown = 10;
    QString text = QString::fromUtf8(LoadResString(IDS_DROP_SKIPPED));
    for (int i = 0; i < names.size() && i < kNamesShown; ++i)
        text += QStringLiteral("\n") + names[i];
    if (names.size() > kNamesShown)
        text +=
            QStringLiteral("\n") +
            QString::fromStdString(FormatResString(IDS_DROP_SKIPPED_MORE, int(names.size() - kNamesShown)));
    return text;
}

// The import of files through the table of formats, each in forced or in the format it names, as the
// long-track question tries it and as it is then made.
TrackImport FilesImport(const QStringList& paths, const FileFormat* forced)
{
    std::vector<std::string> files;
    for (const QString& path : paths)
        files.push_back(QFile::encodeName(path).toStdString());
    return [files, forced](LocalStore& store, bool simplify, GpxImportReport& report, std::string& error) {
        return ::ImportFiles(files, forced, store, report, error, simplify);
    };
}

// The lines of the box that tells what an import changed to make the items fit.
QString ChangesText(const GpxImportReport& report, int heading)
{
    static const int kLines[GPX_CHANGE_KINDS] = {
        IDS_GPX_NAMES_SHORTENED,    IDS_GPX_NAMES_UNMAPPED, IDS_GPX_NAMES_COMMAS,
        IDS_GPX_TRACK_ELEVATIONS,   IDS_GPX_TRACKS_SPLIT,   IDS_GPX_ROUTES_SPLIT,
        IDS_GPX_SYMBOLS_UNKNOWN,    IDS_GPX_TIMES_DROPPED,  IDS_GPX_VALUES_NOT_NUMBERS,
        IDS_GPX_FIELDS_DROPPED,     IDS_GPX_NAMES_PLAIN,    IDS_GPX_NAMES_UNIQUE,
        IDS_GPX_SEGMENTS_JOINED,    IDS_IMPORT_TEXT_CP1251, IDS_IMPORT_SHAPES_DROPPED,
        IDS_IMPORT_POINTS_UNPLACED,
    };
    QString text = QString::fromUtf8(LoadResString(heading));
    for (int kind = 0; kind < GPX_CHANGE_KINDS; ++kind) {
        if (report.changes[kind] == 0)
            continue;
        const int added = kind == GPX_TRACKS_SPLIT ? report.extraTracks : report.extraRoutes;
        text += QStringLiteral("\n") +
                QString::fromStdString(FormatResString(kLines[kind], report.changes[kind], added));
    }
    if (!report.simplified.empty()) {
        double worst = 0;
        for (const GpxImportReport::Simplified& s : report.simplified)
            worst = std::max(worst, s.maxDeviationM);
        text += QStringLiteral("\n") + QString::asprintf(LoadResString(IDS_GPX_TRACKS_SIMPLIFIED),
                                                         static_cast<int>(report.simplified.size()), worst);
    }
    return text;
}

// confirmOverwrite: the dialog itself asks before a chosen file is replaced.
// selectedFilter: the filter the user left chosen.
QString ChooseFileName(QWidget* parent, const QString& caption, const QStringList& filters,
                       FileDialogMode mode, bool confirmOverwrite = true, QString* selectedFilter = nullptr)
{
    if (g_fileNameChooser) {
        if (selectedFilter)
            *selectedFilter = g_chosenNameFilter;
        return g_fileNameChooser(caption, filters, mode);
    }
    // The filters carry the patterns Qt needs after the names the user sees.
    QFileDialog dlg(parent, caption);
    dlg.setOption(QFileDialog::HideNameFilterDetails);
    dlg.setNameFilters(filters);
    dlg.setAcceptMode(mode == FileDialogMode::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(mode == FileDialogMode::Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, !confirmOverwrite);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return QString();
    if (selectedFilter)
        *selectedFilter = dlg.selectedNameFilter();
    return dlg.selectedFiles().first();
}

QStringList ChooseFileNames(QWidget* parent, const QString& caption, const QStringList& filters)
{
    if (g_fileNamesChooser)
        return g_fileNamesChooser(caption, filters);
    if (g_fileNameChooser) {
        const QString path = g_fileNameChooser(caption, filters, FileDialogMode::OpenMany);
        return path.isEmpty() ? QStringList() : QStringList{path};
    }
    QFileDialog dlg(parent, caption);
    dlg.setOption(QFileDialog::HideNameFilterDetails);
    dlg.setNameFilters(filters);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFiles);
    if (dlg.exec() != QDialog::Accepted)
        return {};
    return dlg.selectedFiles();
}

QString ToolTipOf(const char* menuText)
{
    QString text = QString::fromUtf8(menuText);
    text = text.left(text.indexOf(QLatin1Char('\t'))).trimmed();
    return text.remove(QLatin1Char('&'));
}

const char* IconOf(int command)
{
    switch (command) {
    case ID_FILE_OPEN:
        return ":/icons/open.xpm";
    case ID_FILE_SAVE:
        return ":/icons/save.xpm";
    case ID_APP_ABOUT:
        return ":/icons/about.xpm";
    case ID_ZOOM_IN:
        return ":/icons/zoom_in.xpm";
    case ID_ZOOM_OUT:
        return ":/icons/zoom_out.xpm";
    case ID_ZOOM_ALL:
        return ":/icons/zoom_all.xpm";
    case ID_EDIT_UNDO:
        return ":/icons/undo.xpm";
    case ID_EDIT_REDO:
        return ":/icons/redo.xpm";
    case ID_MEASURE:
        return ":/icons/ruler.xpm";
    }
    return nullptr;
}

QKeySequence KeyOf(const char* keys)
{
    return QKeySequence::fromString(QString::fromLatin1(keys), QKeySequence::PortableText);
}

// The command the accelerator table gives a key, 0 for none.
int TableCommandOf(const QKeySequence& key)
{
    for (size_t i = 0; i < kAcceleratorCount; ++i)
        if (KeyOf(kAccelerators[i].keys) == key)
            return kAccelerators[i].command;
    return 0;
}

} // namespace

// The resources live in a static library: nothing would pull them in otherwise.
static void InitResources()
{
    Q_INIT_RESOURCE(resources);
}

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent)
{
    InitResources();
    g_pMainFrame = this;
    m_undoStack = new QUndoStack(this);
    m_pView = new CMolvarView(TheDocument(), this);
    setCentralWidget(m_pView);
    setDockOptions(QMainWindow::AnimatedDocks);
    setAcceptDrops(true);

    BuildMenus();
    BuildAccelerators();
    BuildToolBar();
    BuildStatusBar();
    // The item reads as it will when opened, also for screen readers before that.
    UpdateConnectText();

    m_wndLocalBar = new CCoolBar(QStringLiteral("Local PC"), this);
    m_wndLocalTree = new CLocalTree(m_wndLocalBar);
    m_wndLocalBar->setWidget(m_wndLocalTree);
    addDockWidget(Qt::LeftDockWidgetArea, m_wndLocalBar);

    m_wndHandsetBar = new CCoolBar(QStringLiteral("HandSet"), this);
    m_wndHandsetTree = new CHandsetTree(m_wndHandsetBar);
    m_wndHandsetBar->setWidget(m_wndHandsetTree);
    addDockWidget(Qt::RightDockWidgetArea, m_wndHandsetBar);
    // The panes, not their trees, set how small they may get.
    m_wndLocalTree->setMinimumSize(1, 1);
    m_wndHandsetTree->setMinimumSize(1, 1);
    // Wide enough for the longest root label, "Сохраненный маршрут(100)".
    resizeDocks({m_wndLocalBar, m_wndHandsetBar}, {kPaneWidth, kPaneWidth}, Qt::Horizontal);
    m_paneWidths[0] = m_paneWidths[1] = kPaneWidth;
    m_wndLocalBar->installEventFilter(this);
    m_wndHandsetBar->installEventFilter(this);

    // The profile lies below the map alone: the side panes keep the full height.
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    m_wndProfileBar = new CCoolBar(QString::fromUtf8(LoadResString(IDS_PROFILE_TITLE)), this);
    m_wndProfilePane = new CProfilePane(m_wndProfileBar);
    m_wndProfileBar->setWidget(m_wndProfilePane);
    addDockWidget(Qt::BottomDockWidgetArea, m_wndProfileBar);
    m_wndProfileBar->hide();
    m_wndProfilePane->Follow(m_wndLocalTree, false);
    m_wndProfilePane->Follow(m_wndHandsetTree, true);
    // Every change of the PC store passes the undo history (done, undone, redone), whatever command
    // made it, so the profile follows it there.
    connect(m_undoStack, &QUndoStack::indexChanged, m_wndProfilePane, &CProfilePane::StoreChanged);
    connect(m_wndProfilePane, &CProfilePane::PointHovered, m_pView,
            [this](double lat, double lon) { m_pView->SetProfileMarker(std::make_pair(lat, lon)); });
    connect(m_wndProfilePane, &CProfilePane::HoverLeft, m_pView,
            [this] { m_pView->SetProfileMarker(std::nullopt); });
    connect(m_wndProfilePane, &CProfilePane::PointClicked, m_pView, &CMolvarView::CentreOn);

    for (CCoolBar* bar : {m_wndLocalBar, m_wndHandsetBar, m_wndProfileBar})
        connect(bar, &QDockWidget::visibilityChanged, this, &CMainFrame::UpdateViewChecks);
    connect(m_pView, &CMolvarView::PaneTextChanged, this, &CMainFrame::SetPaneText);
    // The ruler also ends from the map itself (Esc, a right click): the item and its button follow.
    connect(m_pView, &CMolvarView::MeasuringChanged, Action(ID_MEASURE), &QAction::setChecked);
    connect(m_pView, &CMolvarView::BasemapFailed, this, [this](const QString& line) {
        // An empty line: the tiles come again and the complaint is over.
        SetPaneText(0, line.isEmpty() ? QString::fromUtf8(LoadResString(IDS_IDLE_MESSAGE)) : line);
    });

    m_wndLocalTree->Rebuild(0);
    m_wndHandsetTree->Rebuild(0);
    // A click on the map selects in the panes; a pane's selection is marked on the map.
    ConnectMapSelection(*this);
    // The modified mark follows the history: undoing back to the last save clears it.
    connect(m_undoStack, &QUndoStack::cleanChanged, this,
            [](bool clean) { TheDocument().SetModifiedFlag(!clean); });
    connect(m_undoStack, &QUndoStack::indexChanged, this, &CMainFrame::UpdateUndoItems);
    connect(m_undoStack, &QUndoStack::cleanChanged, this, &CMainFrame::UpdateUndoItems);
    UpdateUndoItems();
    UpdateTitle();
    UpdateViewChecks();
    UpdateRecentFiles();

    // The basemap of the last run. A file that is gone is told once the window is up, not before.
    const BasemapSettings basemap = LoadBasemapSettings();
    BasemapOpenError error;
    if (!m_pView->SetBasemap(basemap.Source(), &error)) {
        BasemapSettings off = basemap;
        off.kind = BasemapKind::None;
        SaveBasemapSettings(off);
        QTimer::singleShot(0, this, [this, text = BasemapOffText(error)] { ShowMessage(text, this); });
    }
    UpdateBasemapChecks();
}

CMainFrame::~CMainFrame()
{
    // Its steps refresh panes that are about to go.
    disconnect(m_undoStack, nullptr, this, nullptr);
    disconnect(m_undoStack, nullptr, m_wndProfilePane, nullptr);
    // The panes report their hiding while the base class takes them down.
    for (CCoolBar* bar : {m_wndLocalBar, m_wndHandsetBar, m_wndProfileBar})
        disconnect(bar, nullptr, this, nullptr);
    // Hidden on the way down, the profile would have the map drop its mark.
    disconnect(m_wndProfilePane, nullptr, nullptr, nullptr);
    if (g_pMainFrame == this)
        g_pMainFrame = nullptr;
}

QAction* CMainFrame::MakeAction(int commandId, const QString& text)
{
    auto* action = new QAction(text, this);
    action->setData(commandId);
    const QString prompt = QString::fromUtf8(LoadResString(commandId));
    if (!prompt.isEmpty())
        action->setStatusTip(prompt);
    // Shortcuts come from the accelerator table only, never from the text after the tab.
    action->setShortcuts({});
    connect(action, &QAction::triggered, this, [this, commandId] { OnCommand(commandId); });
    // Every action belongs to the window as well, so its keys work wherever the focus is.
    addAction(action);
    m_actions.insert(commandId, action);
    return action;
}

QAction* CMainFrame::MakeKeyAction(int commandId)
{
    auto* action = new QAction(this);
    action->setData(commandId);
    connect(action, &QAction::triggered, this, [this, commandId] { OnCommand(commandId); });
    addAction(action);
    return action;
}

void CMainFrame::BuildMenus()
{
    QList<QMenu*> open;
    for (size_t i = 0; i < kMainMenuSize; ++i) {
        const MenuEntry& entry = kMainMenu[i];
        switch (entry.kind) {
        case MenuEntryKind::Popup: {
            const QString title = QString::fromUtf8(entry.text);
            QMenu* menu = open.isEmpty() ? menuBar()->addMenu(title) : open.last()->addMenu(title);
            if (open.isEmpty())
                m_menus.append(menu);
            open.append(menu);
            break;
        }
        case MenuEntryKind::EndPopup:
            open.removeLast();
            break;
        case MenuEntryKind::Separator:
            open.last()->addSeparator();
            break;
        case MenuEntryKind::Item: {
            QAction* action = MakeAction(entry.command, QString::fromUtf8(entry.text));
            action->setEnabled(!entry.grayed);
            open.last()->addAction(action);
            break;
        }
        }
    }
    m_fileMenu = m_menus.value(0);
    for (int command : {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, ID_VIEW_LOCAL_PANE, ID_VIEW_HANDSET_PANE,
                        ID_MEASURE, ID_VIEW_PROFILE_PANE})
        m_actions.value(command)->setCheckable(true);
    m_basemapGroup = new QActionGroup(this);
    m_basemapGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    for (const auto& [command, kind] : kBasemapCommands) {
        QAction* action = m_actions.value(command);
        action->setCheckable(true);
        m_basemapGroup->addAction(action);
    }
    for (QMenu* menu : m_menus) {
        connect(menu, &QMenu::aboutToShow, this, [this] {
            UpdateViewChecks();
            UpdateConnectText();
        });
    }
}

void CMainFrame::BuildAccelerators()
{
    for (size_t i = 0; i < kAcceleratorCount; ++i) {
        const Accelerator& accel = kAccelerators[i];
        QAction* action = m_actions.value(accel.command);
        if (!action)
            action = MakeAction(accel.command, QString());
        else if (!action->text().contains(QLatin1Char('\t')))
            action = MakeKeyAction(accel.command);
        QList<QKeySequence> keys = action->shortcuts();
        keys.append(KeyOf(accel.keys));
        action->setShortcuts(keys);
    }
}

void CMainFrame::BuildToolBar()
{
    m_wndToolBar = addToolBar(QString::fromUtf8(LoadResString(IDS_TOOLBAR_TITLE)));
    m_wndToolBar->setObjectName(QStringLiteral("Toolbar"));
    m_wndToolBar->setIconSize(QSize(TOOLBAR_IMAGE_WIDTH, TOOLBAR_IMAGE_HEIGHT));
    for (size_t i = 0; i < kToolbarButtonCount; ++i) {
        const int command = kToolbarButtons[i];
        QAction* action = m_actions.value(command);
        action->setIcon(QIcon(QString::fromLatin1(IconOf(command))));
        for (size_t m = 0; m < kMainMenuSize; ++m)
            if (kMainMenu[m].command == command)
                action->setToolTip(ToolTipOf(kMainMenu[m].text));
        m_wndToolBar->addAction(action);
    }
}

void CMainFrame::BuildStatusBar()
{
    QStatusBar* bar = statusBar();
    static const int widths[5] = {0, 70, 70, 60, 0};
    for (int i = 0; i < 5; ++i) {
        m_panes[i] = new QLabel(this);
        if (i == 0) {
            m_panes[i]->setText(QString::fromUtf8(LoadResString(IDS_IDLE_MESSAGE)));
            bar->addWidget(m_panes[i], 1);
            continue;
        }
        m_panes[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        m_panes[i]->setContentsMargins(2, 0, 2, 0);
        if (widths[i] > 0) {
            // The widths were chosen for a smaller font: never narrower than the longest reading.
            static const char* const widest[5] = {"", "179.999999W", "89.999999S", "1:1000000", ""};
            const QFontMetrics metrics(m_panes[i]->font());
            const int needed = metrics.horizontalAdvance(QString::fromLatin1(widest[i])) + 10;
            m_panes[i]->setFixedWidth(std::max(widths[i], needed));
        }
        bar->addPermanentWidget(m_panes[i]);
    }
    m_panes[3]->setText(QStringLiteral("1:1"));
    m_panes[4]->setText(QString::fromUtf8(LoadResString(IDS_STATUS_CAPTION)));
}

void CMainFrame::SetPaneText(int pane, const QString& text)
{
    if (pane >= 0 && pane < 5) {
        m_panes[pane]->setText(text);
        m_panes[pane]->repaint();
    }
}

QString CMainFrame::PaneText(int pane) const
{
    return pane >= 0 && pane < 5 ? m_panes[pane]->text() : QString();
}

QAction* CMainFrame::Action(int commandId) const
{
    return m_actions.value(commandId);
}

void CMainFrame::UpdateTitle()
{
    // "[*]" marks where Qt puts the modified mark; a file name holding it literally is escaped.
    QString name = TheDocument().GetTitle();
    name.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    setWindowTitle(name + QStringLiteral("[*] - ") + QString::fromUtf8(LoadResString(IDS_APP_TITLE)));
    setWindowModified(TheDocument().IsModified());
}

bool CMainFrame::SaveModified()
{
    if (!TheDocument().IsModified())
        return true;
    const QString question = QString::fromStdString(
        FormatResString(IDS_SAVE_CHANGES, TheDocument().GetTitle().toUtf8().constData()));
    switch (AskQuestion(question, true, this)) {
    case Answer::Cancel:
        return false;
    case Answer::No:
        return true;
    case Answer::Yes:
        break;
    }
    OnFileSave();
    return !TheDocument().IsModified();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (SaveModified()) {
        // Leaving while connected disconnects first, so the handset and a wire trace see the session end.
        EndConnection();
        event->accept();
    } else {
        event->ignore();
    }
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    // A pane resized while the window kept its size was sized by the user: that width is kept.
    if (event->type() == QEvent::Resize && !m_restoringPanes && size() == m_lastFrameSize) {
        for (int i = 0; i < 2; ++i) {
            CCoolBar* bar = i == 0 ? m_wndLocalBar : m_wndHandsetBar;
            if (watched == bar && !bar->isFloating() && bar->isVisible())
                m_paneWidths[i] = bar->width();
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    const bool grew = event->oldSize().isValid() && event->size().width() > event->oldSize().width();
    m_lastFrameSize = size();
    if (!grew || !m_wndLocalBar || !m_wndHandsetBar)
        return;
    QList<QDockWidget*> bars;
    QList<int> widths;
    for (int i = 0; i < 2; ++i) {
        CCoolBar* bar = i == 0 ? m_wndLocalBar : m_wndHandsetBar;
        if (!bar->isFloating() && bar->isVisible() && bar->width() < m_paneWidths[i]) {
            bars.append(bar);
            widths.append(m_paneWidths[i]);
        }
    }
    if (bars.isEmpty())
        return;
    // The map keeps its minimum; the layout gives the panes what is left up to their widths.
    m_restoringPanes = true;
    resizeDocks(bars, widths, Qt::Horizontal);
    m_restoringPanes = false;
}

QMenu* CMainFrame::createPopupMenu()
{
    return nullptr;
}

void CMainFrame::UpdateConnectText()
{
    if (QAction* action = Action(ID_CONNECT)) {
        action->setText(ConnectMenuText());
        BindShownKey(action);
    }
}

void CMainFrame::BindShownKey(QAction* action)
{
    const QString text = action->text();
    const int tab = text.indexOf(QLatin1Char('\t'));
    const QKeySequence shown =
        tab < 0 ? QKeySequence()
                : QKeySequence::fromString(text.mid(tab + 1).trimmed(), QKeySequence::PortableText);
    // The table's keys stay; a key shown earlier by another text goes.
    const int command = action->data().toInt();
    QList<QKeySequence> keys;
    for (const QKeySequence& key : action->shortcuts())
        if (TableCommandOf(key) == command)
            keys.append(key);
    if (!shown.isEmpty() && TableCommandOf(shown) == 0)
        keys.append(shown);
    action->setShortcuts(keys);
}

void CMainFrame::UpdateViewChecks()
{
    // A pane counts as shown unless it was hidden, also while the window itself is not yet shown.
    Action(ID_VIEW_TOOLBAR)->setChecked(!m_wndToolBar->isHidden());
    Action(ID_VIEW_STATUS_BAR)->setChecked(!statusBar()->isHidden());
    if (m_wndLocalBar)
        Action(ID_VIEW_LOCAL_PANE)->setChecked(!m_wndLocalBar->isHidden());
    if (m_wndHandsetBar)
        Action(ID_VIEW_HANDSET_PANE)->setChecked(!m_wndHandsetBar->isHidden());
    if (m_wndProfileBar)
        Action(ID_VIEW_PROFILE_PANE)->setChecked(!m_wndProfileBar->isHidden());
}

void CMainFrame::UpdateRecentFiles()
{
    QAction* placeholder = Action(ID_FILE_MRU_FILE1);
    for (QAction* action : m_recentActions) {
        m_fileMenu->removeAction(action);
        removeAction(action);
        action->deleteLater();
    }
    m_recentActions.clear();

    const QStringList files = LoadRecentFiles();
    placeholder->setVisible(files.isEmpty());
    for (int i = 0; i < files.size(); ++i) {
        const QString path = files[i];
        QString shown = QDir::toNativeSeparators(path);
        if (shown.size() > 60)
            shown = QStringLiteral("...") + shown.right(57);
        auto* action = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(shown), this);
        action->setData(ID_FILE_MRU_FILE1 + i);
        connect(action, &QAction::triggered, this, [this, path] {
            if (!SaveModified())
                return;
            if (!OpenDocumentFile(path)) {
                // A file that cannot be opened leaves the list.
                RemoveRecentFile(path);
                UpdateRecentFiles();
            }
        });
        m_fileMenu->insertAction(placeholder, action);
        m_recentActions.append(action);
    }
}

void CMainFrame::TogglePane(CCoolBar* bar)
{
    bar->setVisible(bar->isHidden());
    UpdateViewChecks();
}

void CMainFrame::OnCommand(int commandId)
{
    switch (commandId) {
    case ID_FILE_OPEN:
        OnFileOpen();
        break;
    case ID_FILE_SAVE:
        OnFileSave();
        break;
    case ID_FILE_SAVE_AS:
        OnFileSaveAs();
        break;
    case ID_EXPORT_TEXT:
    case ID_EXPORT_GLOBAL_MAPPER:
        OnExport(commandId);
        break;
    case ID_IMPORT_GPX:
        OnImportGpx();
        break;
    case ID_EXPORT_GPX:
        OnExport(commandId);
        break;
    case ID_IMPORT_FILES:
        OnImportFiles();
        break;
    case ID_EXPORT_FILE:
        OnExportFile();
        break;
    case ID_FILE_PRINT:
        m_pView->OnPrint();
        break;
    case ID_FILE_PRINT_PREVIEW:
        m_pView->OnPrintPreview();
        break;
    case ID_FILE_PRINT_SETUP:
        m_pView->OnPrintSetup();
        break;
    case ID_APP_EXIT:
        close();
        break;
    case ID_VIEW_TOOLBAR:
        m_wndToolBar->setVisible(m_wndToolBar->isHidden());
        UpdateViewChecks();
        break;
    case ID_VIEW_STATUS_BAR:
        statusBar()->setVisible(statusBar()->isHidden());
        UpdateViewChecks();
        break;
    case ID_VIEW_LOCAL_PANE:
        TogglePane(m_wndLocalBar);
        break;
    case ID_VIEW_HANDSET_PANE:
        TogglePane(m_wndHandsetBar);
        break;
    case ID_VIEW_PROFILE_PANE:
        TogglePane(m_wndProfileBar);
        break;
    case ID_SELECT_PORT:
        OnSelectPort(this);
        break;
    case ID_CONNECT:
        OnConnect(this);
        UpdateConnectText();
        break;
    case ID_SYNC:
        OnSync(this);
        break;
    case ID_ZOOM_IN:
        m_pView->OnZoomIn();
        break;
    case ID_ZOOM_OUT:
        m_pView->OnZoomOut();
        break;
    case ID_ZOOM_ALL:
        m_pView->OnZoomAll();
        break;
    case ID_FIND_POINT:
        m_pView->OnSearch();
        break;
    case ID_DEVICE_INFO:
        OnDeviceInfo(this);
        break;
    case ID_APP_ABOUT:
        OnAppAbout(this);
        break;
    case ID_BASEMAP_NONE:
        UseBasemap(BasemapSource());
        break;
    case ID_BASEMAP_OSM:
        UseBasemap(BasemapSource::OpenStreetMap());
        break;
    case ID_BASEMAP_MBTILES:
        OnBasemapMBTiles();
        break;
    case ID_BASEMAP_TILE_URL:
        OnBasemapTileServer();
        break;
    case ID_DEM_FOLDER:
        OnDemFolder(this);
        break;
    case ID_NEXT_PANE:
        FocusNextPane(1);
        break;
    case ID_PREV_PANE:
        FocusNextPane(-1);
        break;
    case ID_EDIT_UNDO:
        m_undoStack->undo();
        break;
    case ID_EDIT_REDO:
        m_undoStack->redo();
        break;
    case ID_MEASURE:
        m_pView->SetMeasuring(!m_pView->IsMeasuring());
        break;
    default:
        // The clipboard keys have no handler.
        break;
    }
}

void CMainFrame::UpdateUndoItems()
{
    struct Item {
        int command;
        int prefix;
        bool can;
        QString step;
    };
    const Item items[2] = {
        {ID_EDIT_UNDO, IDS_UNDO, m_undoStack->canUndo(), m_undoStack->undoText()},
        {ID_EDIT_REDO, IDS_REDO, m_undoStack->canRedo(), m_undoStack->redoText()},
    };
    for (const Item& item : items) {
        QAction* action = Action(item.command);
        if (!action)
            continue;
        QString label = QString::fromUtf8(LoadResString(item.prefix));
        if (item.can && !item.step.isEmpty())
            label += QLatin1Char(' ') + item.step;
        // The key part of the table's text stays after the tab.
        QString keys;
        for (size_t m = 0; m < kMainMenuSize; ++m)
            if (kMainMenu[m].command == item.command)
                keys = QString::fromUtf8(kMainMenu[m].text).section(QLatin1Char('\t'), 1);
        QString menuText = label;
        menuText.replace(QLatin1Char('&'), QStringLiteral("&&"));
        action->setText(keys.isEmpty() ? menuText : menuText + QLatin1Char('\t') + keys);
        action->setToolTip(label);
        action->setEnabled(item.can);
    }
}

void CMainFrame::UpdateBasemapChecks()
{
    const CBasemap* basemap = m_pView->Basemap();
    const BasemapKind kind = basemap ? basemap->Source().kind : BasemapKind::None;
    for (const auto& [command, itemKind] : kBasemapCommands)
        Action(command)->setChecked(itemKind == kind);
}

bool CMainFrame::UseBasemap(const BasemapSource& source)
{
    BasemapSettings settings = LoadBasemapSettings();
    BasemapOpenError error;
    const bool opened = m_pView->SetBasemap(source, &error);
    settings.kind = opened ? source.kind : BasemapKind::None;
    if (source.kind == BasemapKind::MBTiles)
        settings.mbtilesFile = source.location;
    else if (source.kind == BasemapKind::TileServer) {
        settings.tileTemplate = source.location;
        settings.tileMinZoom = source.minZoom;
        settings.tileMaxZoom = source.maxZoom;
    }
    SaveBasemapSettings(settings);
    // A complaint about the last source does not belong to this one.
    SetPaneText(0, QString::fromUtf8(LoadResString(IDS_IDLE_MESSAGE)));
    UpdateBasemapChecks();
    if (!opened)
        ShowMessage(BasemapOffText(error), this);
    return opened;
}

void CMainFrame::OnBasemapMBTiles()
{
    const QString path =
        ChooseFileName(this, QString::fromUtf8(LoadResString(IDS_BASEMAP_MBTILES_CAPTION)),
                       {QString::fromUtf8(LoadResString(IDS_BASEMAP_MBTILES_FILTER)), kAllFilesFilter},
                       FileDialogMode::Open);
    if (path.isEmpty()) {
        // The click checked the item; the source in use has not changed.
        UpdateBasemapChecks();
        return;
    }
    UseBasemap(BasemapSource::MBTilesFile(path));
}

void CMainFrame::OnBasemapTileServer()
{
    const BasemapSettings settings = LoadBasemapSettings();
    CTileUrlDlg dialog(settings.tileTemplate, this, settings.tileMinZoom, settings.tileMaxZoom);
    if (dialog.exec() != QDialog::Accepted) {
        UpdateBasemapChecks();
        return;
    }
    UseBasemap(BasemapSource::TileServer(dialog.Template(), dialog.MinZoom(), dialog.MaxZoom()));
}

bool CMainFrame::OpenDocumentFile(const QString& path)
{
    QString error;
    return FinishDocumentFile(TheDocument().OnOpenDocument(path, error), error);
}

bool CMainFrame::SaveDocumentFile(const QString& path)
{
    QString error;
    return FinishDocumentFile(TheDocument().OnSaveDocument(path, error), error);
}

bool CMainFrame::FinishDocumentFile(bool ok, const QString& error)
{
    if (!ok) {
        ShowMessage(error, this);
        return false;
    }
    AddRecentFile(TheDocument().m_strPathName);
    UpdateRecentFiles();
    UpdateTitle();
    return true;
}

void CMainFrame::OnFileOpen()
{
    if (!SaveModified())
        return;
    const QString path =
        ChooseFileName(this, QStringLiteral("Открыть"), {kAllFilesFilter}, FileDialogMode::Open);
    if (!path.isEmpty())
        OpenDocumentFile(path);
}

void CMainFrame::OnFileSave()
{
    // A document that was never saved has no path: ask as "Сохр. как" does.
    if (TheDocument().m_strPathName.isEmpty())
        OnFileSaveAs();
    else
        SaveDocumentFile(TheDocument().m_strPathName);
}

void CMainFrame::OnFileSaveAs()
{
    const QString path =
        ChooseFileName(this, QStringLiteral("Сохранить как"), {kAllFilesFilter}, FileDialogMode::Save);
    if (!path.isEmpty())
        SaveDocumentFile(path);
}

void CMainFrame::OnExport(int commandId)
{
    const bool text = commandId == ID_EXPORT_TEXT;
    const bool gpx = commandId == ID_EXPORT_GPX;
    const QStringList filters =
        gpx ? kGpxFilters
        : text
            ? QStringList{QStringLiteral("*.txt (*.txt)"), QStringLiteral("All Files (*.*) (*)")}
            : QStringList{QStringLiteral("Simple Text(*.xyz) (*.xyz)"), QStringLiteral("All Files(*.*) (*)")};
    const QString caption =
        gpx ? QString::fromUtf8(LoadResString(IDS_GPX_EXPORT_CAPTION)) : QStringLiteral("Сохранить как");
    // The extension rule may change the name after the dialog: the question about replacing a file
    // is asked once the name is known.
    const QString chosen = ChooseFileName(this, caption, filters, FileDialogMode::Save, false);
    if (chosen.isEmpty())
        return;
    if (gpx)
        ExportGpx(chosen);
    else if (text)
        ExportText(chosen);
    else
        ExportGlobalMapper(chosen);
}

bool CMainFrame::ExportText(const QString& chosen)
{
    return ExportTo(chosen, "txt", ::ExportTextReport);
}

bool CMainFrame::ExportGlobalMapper(const QString& chosen)
{
    return ExportTo(chosen, "xyz", ::ExportGlobalMapper);
}

bool CMainFrame::ExportGpx(const QString& chosen)
{
    return ExportTo(chosen, "gpx", ::ExportGpx);
}

void CMainFrame::OnImportGpx()
{
    const QStringList paths =
        ChooseFileNames(this, QString::fromUtf8(LoadResString(IDS_GPX_IMPORT_CAPTION)), kGpxFilters);
    if (!paths.isEmpty())
        ImportGpx(paths);
}

void CMainFrame::OnImportFiles()
{
    const QStringList paths =
        ChooseFileNames(this, QString::fromUtf8(LoadResString(IDS_IMPORT_CAPTION)), ImportFilters());
    if (!paths.isEmpty())
        ImportFiles(paths);
}

void CMainFrame::OnExportFile()
{
    const std::vector<const FileFormat*> formats = WritableFormats();
    QStringList filters;
    for (const FileFormat* f : formats)
        filters.append(FilterOf(QString::fromUtf8(LoadResString(f->caption)), PatternsOf(*f)));
    QString filter;
    // The name may gain an extension after the dialog: the question about replacing a file is asked
    // once the name is known.
    const QString chosen = ChooseFileName(this, QString::fromUtf8(LoadResString(IDS_EXPORT_CAPTION)), filters,
                                          FileDialogMode::Save, false, &filter);
    if (chosen.isEmpty())
        return;
    // A typed extension of a writable format wins; otherwise the chosen filter's format, whose
    // extension is added.
    std::string path = QFile::encodeName(chosen).toStdString();
    const FileFormat* format = FormatOfExtension(path);
    if (!format || !format->writes) {
        const qsizetype at = std::max<qsizetype>(0, filters.indexOf(filter));
        format = formats[static_cast<size_t>(at)];
        path +=
            std::string_view(format->extensions).substr(0, std::string_view(format->extensions).find(' '));
    }
    const QString shown = QFile::decodeName(path.c_str());
    if (QFileInfo::exists(shown)) {
        const QString question = QString::fromStdString(
            FormatResString(IDS_CONFIRM_REPLACE, QFileInfo(shown).fileName().toUtf8().constData()));
        if (AskQuestion(question, false, this, Answer::No) != Answer::Yes)
            return;
    }
    TheDocument().m_strExportPath = shown;
    std::string error;
    if (!ExportFile(path, *format, g_localStore, error))
        ShowMessage(QString::fromLocal8Bit(error), this);
}

bool CMainFrame::ImportGpx(const QStringList& paths)
{
    QString message;
    const bool imported = RunImport(paths, FindFormat("gpx"), false, message);
    if (!message.isEmpty())
        ShowMessage(message, this);
    return imported;
}

bool CMainFrame::ImportFiles(const QStringList& paths, bool simplifyTracks)
{
    QString message;
    const bool imported = RunImport(paths, nullptr, simplifyTracks, message);
    if (!message.isEmpty())
        ShowMessage(message, this);
    return imported;
}

bool CMainFrame::RunImport(const QStringList& paths, const FileFormat* gpxOnly, bool simplifyTracks,
                           QString& message)
{
    // "Импорт GPX..." keeps its own words.
    const bool gpx = gpxOnly != nullptr;
    message.clear();
    const TrackImport import = FilesImport(paths, gpxOnly);
    // Tracks longer than a record: continued in further tracks, simplified, or nothing imported.
    bool simplify = simplifyTracks;
    if (!simplify) {
        const LongTrackChoice choice = AskAboutLongTracks(import, this);
        if (choice == LongTrackChoice::Cancel)
            return false;
        simplify = choice == LongTrackChoice::Simplify;
    }
    GpxImportReport report;
    {
        // The whole import is one step, however many files it reads.
        CLocalEdit edit(QString::fromStdString(
            paths.size() == 1 ? FormatResString(gpx ? IDS_STEP_IMPORT_GPX : IDS_STEP_IMPORT,
                                                QFileInfo(paths.first()).fileName().toUtf8().constData())
                              : FormatResString(gpx ? IDS_STEP_IMPORT_GPX_FILES : IDS_STEP_IMPORT_FILES,
                                                static_cast<int>(paths.size()))));
        std::string error;
        if (!import(g_localStore, simplify, report, error)) {
            message = QString::fromUtf8(LoadResString(gpx ? IDS_GPX_IMPORT_FAILED : IDS_IMPORT_FAILED))
                          .replace(QStringLiteral("%s"), QString::fromLocal8Bit(error));
            return false;
        }
        const int kind = report.waypoints > 0 ? ITEM_WAYPOINT
                         : report.routes > 0  ? ITEM_ROUTE
                         : report.tracks > 0  ? ITEM_TRACK
                                              : ITEM_NONE;
        RefreshLocalPane(kind);
        LocalStoreChanged();
    }
    if (report.AnyChange() || !report.simplified.empty())
        message = ChangesText(report, gpx ? IDS_GPX_IMPORT_CHANGES : IDS_IMPORT_CHANGES);
    return true;
}

bool CMainFrame::OpenStartupFile(const QString& path)
{
    if (ImportFormatOf(path))
        return ImportFiles({path});
    return OpenDocumentFile(path);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    // Taken when any file of a format molvar reads is among the files; the rest is named after the drop.
    if (!DroppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    QStringList skipped;
    const QStringList paths = DroppedFiles(event->mimeData(), &skipped);
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    // The program the files came from waits for the drop to return; a box shown here would hold it
    // until the box is closed. So an import that has a question to ask waits until the drop is over.
    const auto finish = [this, skipped](QString message) {
        if (!skipped.isEmpty())
            message += (message.isEmpty() ? QString() : QStringLiteral("\n\n")) + SkippedFilesText(skipped);
        if (!message.isEmpty())
            ShowMessage(message, this);
    };
    if (TryLongTracks(FilesImport(paths, nullptr)).ask) {
        QMetaObject::invokeMethod(
            this,
            [this, paths, finish] {
                QString message;
                RunImport(paths, nullptr, false, message);
                finish(message);
            },
            Qt::QueuedConnection);
        return;
    }
    QString message;
    RunImport(paths, nullptr, false, message);
    QMetaObject::invokeMethod(
        this, [finish, message] { finish(message); }, Qt::QueuedConnection);
}

void CMainFrame::FocusNextPane(int step)
{
    // The map, then the "Local PC" pane, then the "HandSet" pane, and round again.
    QWidget* const areas[3] = {m_pView, m_wndLocalBar, m_wndHandsetBar};
    QWidget* const targets[3] = {m_pView, m_wndLocalTree, m_wndHandsetTree};
    const QWidget* focus = QApplication::focusWidget();
    int current = step > 0 ? 2 : 0; // with the focus elsewhere, F6 starts at the map
    for (int i = 0; i < 3; ++i)
        if (focus && (focus == areas[i] || areas[i]->isAncestorOf(focus)))
            current = i;
    for (int n = 1; n <= 3; ++n) {
        const int i = ((current + step * n) % 3 + 3) % 3;
        if (areas[i]->isHidden() || !targets[i]->isEnabled())
            continue;
        // A floating pane is a window of its own.
        if (QWidget* window = targets[i]->window(); !window->isActiveWindow())
            window->activateWindow();
        targets[i]->setFocus(Qt::ShortcutFocusReason);
        return;
    }
}

bool CMainFrame::ExportTo(const QString& chosen, const char* extension,
                          bool (*exporter)(const std::string& path, std::string& error))
{
    const std::string path = ExportFileName(QFile::encodeName(chosen).toStdString(), extension);
    const QString shown = QFile::decodeName(path.c_str());
    if (QFileInfo::exists(shown)) {
        const QString question = QString::fromStdString(
            FormatResString(IDS_CONFIRM_REPLACE, QFileInfo(shown).fileName().toUtf8().constData()));
        if (AskQuestion(question, false, this, Answer::No) != Answer::Yes)
            return false;
    }
    TheDocument().m_strExportPath = shown;
    std::string error;
    if (!exporter(path, error)) {
        ShowMessage(QString::fromLocal8Bit(error), this);
        return false;
    }
    return true;
}

CMainFrame* MainFrame()
{
    return g_pMainFrame;
}

void RefreshLocalPane(int kind)
{
    if (CMainFrame* frame = MainFrame()) {
        frame->LocalTree()->Rebuild(kind);
        RepaintMap();
    }
}

void RefreshHandsetPane(int kind)
{
    if (CMainFrame* frame = MainFrame()) {
        frame->HandsetTree()->Rebuild(kind);
        frame->HandsetTree()->ShowSyncState();
        RepaintMap();
    }
}

void RepaintMap()
{
    if (CMainFrame* frame = MainFrame())
        if (QWidget* view = frame->View())
            view->update();
}

void SetFileNameChooser(FileNameChooser chooser)
{
    g_fileNameChooser = std::move(chooser);
}

void SetFileNamesChooser(FileNamesChooser chooser)
{
    g_fileNamesChooser = std::move(chooser);
}

void SetChosenNameFilter(const QString& filter)
{
    g_chosenNameFilter = filter;
}
