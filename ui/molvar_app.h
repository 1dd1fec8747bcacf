// The application: start-up, the app-wide look, the settings kept between runs (the recent-file
// list, the print-preview setting and the basemap, nothing else) and the About box.
#pragma once

#include "mapview/basemap.h"

#include <QApplication>
#include <QSettings>
#include <QStringList>

#include <memory>

class CDemoHandset;
class CMainFrame;
class QTranslator;
class CWindowTrace;

// Dialogs and message boxes: pale blue background RGB(221, 221, 255) and black text.
void ApplyApplicationStyle();
// Qt's own dialogs (files, printing, page set-up, print preview) and their questions in Russian, like
// the rest of the window: Qt's translation from its translations folder. Before the first widget.
// Null when the translation is not installed; the dialogs then stay in English. The application owns
// the translator.
QTranslator* InstallQtTranslation(QCoreApplication& app);

// The settings store: organisation "Tarnwick", application "molvar".
constexpr const char* SETTINGS_ORGANISATION = "Tarnwick";
constexpr const char* SETTINGS_APPLICATION = "molvar";
// The one way to the settings store. Made afresh on every call, so tests that move the settings
// folder are followed.
QSettings AppSettings();

// The recent-file list, newest first, at most RECENT_FILE_COUNT entries.
QStringList LoadRecentFiles();
// Puts path first (once); the oldest entry beyond the cap drops out.
void AddRecentFile(const QString& path);
void RemoveRecentFile(const QString& path);

// The basemap chosen in "Вид" > "Подложка", and the file and template last given, which stay when
// another source is chosen so that the dialogs offer them again.
struct BasemapSettings {
    BasemapKind kind = BasemapKind::None;
    QString mbtilesFile;
    QString tileTemplate;
    // The zooms the tile server holds.
    int tileMinZoom = 0;
    int tileMaxZoom = DEFAULT_SERVER_MAX_ZOOM;

    // The source the choice stands for.
    BasemapSource Source() const;
};
BasemapSettings LoadBasemapSettings();
void SaveBasemapSettings(const BasemapSettings& settings);

// molvar [--demo] [--trace FILE] [DATAFILE]. False with a one-line message for anything else; --help
// gives the usage as the message and true in help.
struct CommandLine {
    bool demo = false;
    bool help = false;
    QString file;
    QString trace; // a wire trace of every port opened during the run
};
bool ParseCommandLine(const QStringList& args, CommandLine& line, QString& message);

// "О программе": the About box, modal.
void OnAppAbout(QWidget* parent);

class CMolvarApp : public QApplication {
    Q_OBJECT
  public:
    // Empties both stores before any window exists.
    CMolvarApp(int& argc, char** argv);
    ~CMolvarApp() override;

    // Creates the main window and processes the command line: [--demo] [DATAFILE]. False when the
    // command line cannot be processed (bad option, or the data file cannot be loaded); the
    // application then ends.
    bool InitInstance();

    CMainFrame* Frame() const { return m_pFrame.get(); }
    // The exit status when InitInstance ended the application: 0 after --help.
    int StartFailureStatus() const { return m_nStartFailureStatus; }

  private:
    std::unique_ptr<CMainFrame> m_pFrame;
    std::unique_ptr<CDemoHandset> m_pDemo;
    std::unique_ptr<CWindowTrace> m_pTrace;
    int m_nStartFailureStatus = 1;
};
