/*
 * Holds the application object and the settings it keeps between runs. The constructor empties the
 * stores and sets the numeric locale, the Qt translation and the dialog palette. InitInstance then
 * parses the command line, starts the optional trace, creates the main window and opens any
 * start-up file. With --demo it also starts a simulated handset and connects to it. Recent files
 * and the basemap choice are read and written through AppSettings, and each call makes a fresh
 * QSettings.
 */
#include "ui/molvar_app.h"

#include "res/commands.h"
#include "res/strings.h"
#include "store/stores.h"
#include "ui/about_dlg.h"
#include "ui/connection_commands.h"
#include "ui/demo_handset.h"
#include "ui/molvar_doc.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/window_trace.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QScreen>
#include <QSettings>
#include <QTranslator>

#include <clocale>
#include <cstdio>
#include <utility>

namespace {

// The group under which recent files are stored as File1, File2 and so on.
const char* const kRecentSection = "Recent File List";

// The keys of the basemap choice; the zooms are clamped on load, not on save.
const QString kBasemapKindKey = QStringLiteral("Basemap/Source");
const QString kBasemapFileKey = QStringLiteral("Basemap/MBTilesFile");
const QString kBasemapTemplateKey = QStringLiteral("Basemap/TileTemplate");
const QString kBasemapMinZoomKey = QStringLiteral("Basemap/TileMinZoom");
const QString kBasemapMaxZoomKey = QStringLiteral("Basemap/TileMaxZoom");

// The kinds as the settings file spells them, so that the file reads plainly.
const std::pair<BasemapKind, const char*> kBasemapKindNames[] = {
    {BasemapKind::None, "none"},
    {BasemapKind::OpenStreetMap, "osm"},
    {BasemapKind::MBTiles, "mbtiles"},
    {BasemapKind::TileServer, "tileserver"},
};

// Writes entry i as File<i+1> and removes every key past the end of the list, so a list shortened
// by RemoveRecentFile leaves no stale entry to load back.
void SaveRecentFiles(const QStringList& files)
{
    QSettings settings = AppSettings();
    settings.beginGroup(QString::fromLatin1(kRecentSection));
    for (int i = 0; i < RECENT_FILE_COUNT; ++i) {
        const QString key = QStringLiteral("File%1").arg(i + 1);
        if (i < files.size())
            settings.setValue(key, files[i]);
        else
            settings.remove(key);
    }
}

} // namespace

QSettings AppSettings()
{
    return QSettings(QString::fromLatin1(SETTINGS_ORGANISATION), QString::fromLatin1(SETTINGS_APPLICATION));
}

QTranslator* InstallQtTranslation(QCoreApplication& app)
{
    // Owned by the application, so it lives as long as the texts it translates.
    auto* translator = new QTranslator(&app);
    // Loads the Russian qtbase file from Qt's translations folder. If loading or installing fails,
    // the translator is deleted here and null is returned.
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

void ApplyApplicationStyle()
{
    QPalette pal = QApplication::palette();
    const QColor pale(221, 221, 255);
    pal.setColor(QPalette::Window, pale);
    pal.setColor(QPalette::WindowText, Qt::black);
    pal.setColor(QPalette::Text, Qt::black);
    pal.setColor(QPalette::ButtonText, Qt::black);
    // The palette is set only for the QDialog and QMessageBox class names, so the main window
    // keeps the default palette.
    QApplication::setPalette(pal, "QDialog");
    QApplication::setPalette(pal, "QMessageBox");
}

QStringList LoadRecentFiles()
{
    QSettings settings = AppSettings();
    settings.beginGroup(QString::fromLatin1(kRecentSection));
    QStringList files;
    for (int i = 0; i < RECENT_FILE_COUNT; ++i) {
        const QString file = settings.value(QStringLiteral("File%1").arg(i + 1)).toString();
        // Empty and repeated entries are skipped, so a hand-edited file with equal File1 and File3
        // loads only one copy.
        if (!file.isEmpty() && !files.contains(file))
            files.append(file);
    }
    return files;
}

void AddRecentFile(const QString& path)
{
    QStringList files = LoadRecentFiles();
    // For example, adding b to [a, b, c] gives [b, a, c]; if the cap were three, adding a new d
    // would give [d, a, b].
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > RECENT_FILE_COUNT)
        files.removeLast();
    SaveRecentFiles(files);
}

void RemoveRecentFile(const QString& path)
{
    QStringList files = LoadRecentFiles();
    files.removeAll(path);
    SaveRecentFiles(files);
}

BasemapSource BasemapSettings::Source() const
{
    // Each kind builds its source from only the fields it needs; None gives a default-constructed
    // source.
    switch (kind) {
    case BasemapKind::OpenStreetMap:
        return BasemapSource::OpenStreetMap();
    case BasemapKind::MBTiles:
        return BasemapSource::MBTilesFile(mbtilesFile);
    case BasemapKind::TileServer:
        return BasemapSource::TileServer(tileTemplate, tileMinZoom, tileMaxZoom);
    case BasemapKind::None:
        break;
    }
    return BasemapSource();
}

BasemapSettings LoadBasemapSettings()
{
    const QSettings settings = AppSettings();
    BasemapSettings basemap;
    const QString kind = settings.value(kBasemapKindKey).toString();
    // An unknown or missing name leaves the kind at None.
    for (const auto& [value, name] : kBasemapKindNames)
        if (kind == QLatin1String(name))
            basemap.kind = value;
    basemap.mbtilesFile = settings.value(kBasemapFileKey).toString();
    basemap.tileTemplate = settings.value(kBasemapTemplateKey).toString();
    basemap.tileMinZoom = std::clamp(settings.value(kBasemapMinZoomKey, 0).toInt(), 0, MAX_TILE_ZOOM);
    // The maximum is clamped to at least the minimum, so stored values 5 and 3 load as 5 and 5.
    basemap.tileMaxZoom = std::clamp(settings.value(kBasemapMaxZoomKey, DEFAULT_SERVER_MAX_ZOOM).toInt(),
                                     basemap.tileMinZoom, MAX_TILE_ZOOM);
    // A choice that names nothing to open is no choice: a hand-edited file must not start a source
    // that fails on every tile.
    if ((basemap.kind == BasemapKind::MBTiles && basemap.mbtilesFile.isEmpty()) ||
        (basemap.kind == BasemapKind::TileServer && !CheckTileTemplate(basemap.tileTemplate)))
        basemap.kind = BasemapKind::None;
    return basemap;
}

void SaveBasemapSettings(const BasemapSettings& basemap)
{
    QSettings settings = AppSettings();
    for (const auto& [value, name] : kBasemapKindNames)
        if (basemap.kind == value)
            settings.setValue(kBasemapKindKey, QString::fromLatin1(name));
    settings.setValue(kBasemapFileKey, basemap.mbtilesFile);
    settings.setValue(kBasemapTemplateKey, basemap.tileTemplate);
    settings.setValue(kBasemapMinZoomKey, basemap.tileMinZoom);
    settings.setValue(kBasemapMaxZoomKey, basemap.tileMaxZoom);
}

bool ParseCommandLine(const QStringList& args, CommandLine& line, QString& message)
{
    const QString usage = QStringLiteral("usage: molvar [--demo] [--trace FILE] [DATAFILE|IMPORTFILE]");
    // Reset first, so no field from an earlier call carries over.
    line = CommandLine();
    // Starts at 1 to skip the program name. --help returns at once and leaves later arguments
    // unread. A --trace with no following argument falls through to the '-' test and is rejected,
    // as is a second file.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--demo")) {
            line.demo = true;
        } else if (args[i] == QLatin1String("--trace") && i + 1 < args.size()) {
            line.trace = args[++i];
        } else if (args[i] == QLatin1String("--help") || args[i] == QLatin1String("-h")) {
            line.help = true;
            message = usage + QStringLiteral("\n  --demo        start a simulated handset and connect to it"
                                             "\n  --trace FILE  record every byte on the port to a trace"
                                             "\n  DATAFILE      a data file to open at start-up"
                                             "\n  IMPORTFILE    a file to import at start-up: GPX, CSV, ..."
                                             " (molvar-cli formats lists them)");
            return true;
        } else if (args[i].startsWith(QLatin1Char('-')) || !line.file.isEmpty()) {
            message = QStringLiteral("molvar: unexpected argument %1 (%2)").arg(args[i], usage);
            return false;
        } else {
            line.file = args[i];
        }
    }
    return true;
}

void OnAppAbout(QWidget* parent)
{
    CAboutDlg dlg(parent);
    dlg.exec();
}

CMolvarApp::CMolvarApp(int& argc, char** argv) : QApplication(argc, argv)
{
    ClearAllStores();
    // Qt takes the user's locale; numbers in the formats of the core are always written the C way.
    std::setlocale(LC_NUMERIC, "C");
    setOrganizationName(QString::fromLatin1(SETTINGS_ORGANISATION));
    setApplicationName(QString::fromLatin1(SETTINGS_APPLICATION));
    InstallQtTranslation(*this);
    ApplyApplicationStyle();
}

CMolvarApp::~CMolvarApp()
{
    // The window goes first: it may still talk to the demo handset while closing.
    m_pFrame.reset();
    m_pDemo.reset();
    m_pTrace.reset();
}

bool CMolvarApp::InitInstance()
{
    CommandLine line;
    QString message;
    // Help prints the usage to stdout with status 0; a parse error prints to stderr and keeps
    // status 1.
    if (!ParseCommandLine(arguments(), line, message) || line.help) {
        std::fprintf(line.help ? stdout : stderr, "%s\n", message.toLocal8Bit().constData());
        m_nStartFailureStatus = line.help ? 0 : 1;
        return false;
    }
    const bool demo = line.demo;
    const QString& file = line.file;
    // The trace starts before the window exists; if it fails, the message goes to stderr and
    // start-up ends with the default status 1.
    if (!line.trace.isEmpty()) {
        m_pTrace = std::make_unique<CWindowTrace>();
        if (!m_pTrace->Start(line.trace, message)) {
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
            return false;
        }
    }

    m_pFrame = std::make_unique<CMainFrame>();
    setWindowIcon(QIcon(QStringLiteral(":/icons/handset.xpm")));
    // A start-up file that cannot be opened ends start-up; the frame is released later by the
    // destructor.
    if (!file.isEmpty() && !m_pFrame->OpenStartupFile(file))
        return false;

    // Without a window manager "maximised" means nothing; the screen's size is the same thing.
    if (QScreen* screen = m_pFrame->screen())
        m_pFrame->setGeometry(screen->availableGeometry());
    m_pFrame->showMaximized();
    m_pFrame->activateWindow();

    if (demo) {
        m_pDemo = std::make_unique<CDemoHandset>();
        QString error;
        if (m_pDemo->Start(error)) {
            // The demo's port path is put in the document before OnConnect runs.
            TheDocument().m_strPort = m_pDemo->PortPath();
            // Connected at once, so a new user can synchronise straight away.
            OnConnect(m_pFrame.get());
            m_pFrame->UpdateConnectText();
        } else {
            // A failed demo start is reported, but start-up still succeeds.
            ShowMessage(error, m_pFrame.get());
        }
    }
    return true;
}
