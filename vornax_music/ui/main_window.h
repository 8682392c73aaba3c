#pragma once

#include <QMainWindow>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include "vornax_music/domain/models.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QThread;

namespace vornax {

class BuildWorker;
class CoverPanel;
class Dialogs;
class ReleaseForm;
class TrackTable;
class UpgradePanel;

// Most tracks one project holds.
inline constexpr int MAX_TRACKS = 30;

// Audio file extensions the window accepts, lower-cased, with the dot.
inline const QSet<QString> SUPPORTED = {
    QStringLiteral(".aac"),  QStringLiteral(".aif"),  QStringLiteral(".aiff"),
    QStringLiteral(".flac"), QStringLiteral(".m4a"),  QStringLiteral(".mp3"),
    QStringLiteral(".ogg"),  QStringLiteral(".opus"), QStringLiteral(".wav"),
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
    // A running build is asked to stop and waited for: no thread outlives the window.
    ~MainWindow() override;

    // Tab indices the navigation relies on.
    static constexpr int TRACKS_TAB = 0;
    static constexpr int BUILD_TAB = 3;
    static constexpr int UPGRADE_TAB = 4;

    Project project;
    QThread* thread = nullptr;         // the build's worker thread while a build runs
    BuildWorker* worker = nullptr;     // the build worker object while a build runs
    int loaded_track_index = -1;       // track shown in the track-details editor
    bool track_details_dirty = false;  // the track-details editor holds unsaved edits

    QTabWidget* tabs = nullptr;
    UpgradePanel* upgrade_panel = nullptr;
    QPushButton* back = nullptr;
    QPushButton* next = nullptr;
    QPushButton* open_project_button = nullptr;
    QPushButton* save_project_button = nullptr;
    QPushButton* about_button = nullptr;

    // Tracks page.
    TrackTable* table = nullptr;
    QLabel* track_count = nullptr;
    QPushButton* add_files_button = nullptr;
    QPushButton* add_folder_button = nullptr;
    QPushButton* read_tags_button = nullptr;
    QPushButton* remove_button = nullptr;
    QPushButton* up_button = nullptr;
    QPushButton* down_button = nullptr;

    // Release page: the form, the apply button and the track-details editor.
    ReleaseForm* release_form = nullptr;
    QPushButton* apply_button = nullptr;
    QComboBox* track_selector = nullptr;
    QLineEdit* track_title = nullptr;
    QLineEdit* track_artist = nullptr;
    QLineEdit* track_version = nullptr;
    QLineEdit* track_featuring = nullptr;
    QLineEdit* track_composer = nullptr;
    QLineEdit* track_lyricist = nullptr;
    QLineEdit* track_isrc = nullptr;
    QCheckBox* track_explicit = nullptr;
    QPushButton* save_track_button = nullptr;

    // Cover page.
    QComboBox* profile = nullptr;
    QCheckBox* allow_cmyk = nullptr;
    CoverPanel* cover_panel = nullptr;
    QLabel* cover_issues = nullptr;

    // Build page.
    QLabel* output_label = nullptr;
    QPushButton* output_button = nullptr;
    QComboBox* output_format = nullptr;
    QComboBox* naming = nullptr;
    QLabel* format_help = nullptr;
    QPlainTextEdit* preview = nullptr;
    QLabel* validation = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* build = nullptr;

    // True from start_build until its on_finished or on_failed has run.
    bool build_active() const { return build_active_; }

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

    // Tracks page.
    void choose_files();
    void choose_folder();
    void refresh_tracks();
    void read_existing();
    void remove_selected();
    void move_selected(int delta);
    void apply_to_tracks();

    // Track-details editor.
    void mark_track_details_dirty();
    void track_selection_changed(int index);
    void load_track_details(int index);
    void commit_track_details();
    void save_track_details();

    // Cover page.
    void validate_cover_ui();

    // Build page and build run.
    void on_build_option_changed();
    void update_format_help();
    void set_progress_complete(bool complete);
    void choose_output();
    void start_build();
    void on_progress(int value, const QString& message);
    void on_finished(const vornax::BuildResult& result);
    void on_failed(const QString& message);
    void build_thread_finished();
    void cancel_build();

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    Dialogs* dialogs_;

  private:
    void make_tracks_page();
    void make_release_page();
    void make_cover_page();
    void make_build_page();
    // Copies the table's edited cells into the tracks, then commits the editor: nothing typed in
    // either place is lost when the table is rebuilt.
    void gather_pending_edits();
    // Asks a running build to stop, waits for its thread and forgets it without reporting.
    void stop_build_and_wait();
    // Shows `text` as it is in the progress bar (its "%" signs are not placeholders).
    void set_progress_text(const QString& text);
    // The build is no longer active: the build button, the tab bar and Next come back.
    void end_build_run();

    bool build_active_ = false;
    // While an opened project is being shown, the pages still hold the previous one: nothing
    // may be gathered from them.
    bool opening_project_ = false;
    // The window is closing: a stopped build reports nothing any more.
    bool closing_ = false;
};

}  // namespace vornax
