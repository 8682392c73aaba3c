#pragma once

#include <QMainWindow>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include "vornax_music/domain/models.h"

class QDragEnterEvent;
class QDropEvent;
class QPushButton;
class QTabWidget;
class QThread;

namespace vornax {

class BuildWorker;
class Dialogs;
class UpgradePanel;

// Audio file extensions the window accepts, lower-cased, with the dot.
inline const QSet<QString> SUPPORTED = {
    QStringLiteral(".aac"), QStringLiteral(".aif"),  QStringLiteral(".aiff"),
    QStringLiteral(".flac"), QStringLiteral(".m4a"), QStringLiteral(".mp3"),
    QStringLiteral(".ogg"), QStringLiteral(".opus"), QStringLiteral(".wav"),
};

// Cover image extensions accepted by a drop onto the window, lower-cased, with the dot.
inline const QSet<QString> COVER_EXTENSIONS = {
    QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
    QStringLiteral(".tif"), QStringLiteral(".tiff"),
};

// The last extension of a path's file name, with its dot, lower-cased; empty when the name has
// none (".wav" and "track." have none).
QString lower_suffix(const QString& path);

// Pictures and the style sheet compiled in from vornax_music/resources.
inline const QString APP_ICON_RESOURCE = QStringLiteral(":/vornax-music.ico");
inline const QString BRAND_ICON_RESOURCE = QStringLiteral(":/vornax-music-icon.png");
inline const QString LOGO_RESOURCE = QStringLiteral(":/vornax-logo.png");
inline const QString STYLE_SHEET_RESOURCE = QStringLiteral(":/styles.qss");

// Registers the compiled-in resources (they live in a static library, so nothing links them in
// unless asked). Safe to call more than once.
void ensure_resources();

// A resource picture scaled smoothly to fit `box`, keeping its aspect ratio; an empty pixmap when
// the picture is missing.
QPixmap fitted_pixmap(const QString& resource, QSize box);

// The one main window: header, the five page tabs, Back/Next navigation, footer and window-level
// drag and drop. It owns the project that the first four pages edit.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // `dialogs` answers every file dialog and message box of the window and its pages; null means
    // the real Qt dialogs.
    explicit MainWindow(Dialogs* dialogs = nullptr, QWidget* parent = nullptr);

    // Tab indices the navigation relies on.
    static constexpr int TRACKS_TAB = 0;
    static constexpr int BUILD_TAB = 3;
    static constexpr int UPGRADE_TAB = 4;

    Project project;
    QThread* thread = nullptr;       // the build's worker thread while a build runs
    BuildWorker* worker = nullptr;   // the build worker object while a build runs
    int loaded_track_index = -1;     // track shown in the track-details editor
    bool track_details_dirty = false;  // the track-details editor holds unsaved edits

    QTabWidget* tabs = nullptr;
    UpgradePanel* upgrade_panel = nullptr;
    QPushButton* back = nullptr;
    QPushButton* next = nullptr;
    QPushButton* open_project_button = nullptr;
    QPushButton* save_project_button = nullptr;
    QPushButton* about_button = nullptr;

    // Operations the pages define. They are virtual so a test can observe when the frame calls
    // them (drop routing, gathering before a step forward, the build page's refresh and reset).
    virtual void add_paths(const QStringList& paths);
    virtual void set_cover(const QString& path);
    virtual void sync_project();
    virtual void refresh_preview();
    virtual void reset_build_state();
    virtual void open_project();
    virtual void save_project();

public Q_SLOTS:
    void previous();
    void forward();
    void tab_changed(int index);
    void show_about();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    Dialogs* dialogs_;

private:
    void make_tracks_page();
    void make_release_page();
    void make_cover_page();
    void make_build_page();
};

}  // namespace vornax
