#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include "vornax_music/domain/models.h"
#include "vornax_music/domain/release_checks.h"
#include "vornax_music/ui/tracks_page.h"
#include "vornax_music/ui/ui_support.h"

class QCloseEvent;
class QShowEvent;
class QDragEnterEvent;
class QDropEvent;
class QPushButton;
class QTabWidget;

namespace vornax {

class BuildPage;
class CoverPage;
class Dialogs;
class ReleasePage;
class UpgradePanel;

// The one main window: header, the five page tabs, Back/Next navigation, footer and window-level
// drag and drop. It owns the project the first four pages edit and is the one place that moves
// it between them: each page shows its part (`load`) and gives it back (`gather_into`).
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    // `dialogs` answers every file dialog and message box of the window and its pages; null means
    // the real Qt dialogs.
    explicit MainWindow(Dialogs* dialogs = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Tab indices the navigation relies on.
    static constexpr int TRACKS_TAB = 0;
    static constexpr int BUILD_TAB = 3;
    static constexpr int UPGRADE_TAB = 4;

    // The project as last gathered from the pages (or opened).
    const Project& project() const { return project_; }

    TracksPage* tracks_page() const { return tracks_page_; }
    ReleasePage* release_page() const { return release_page_; }
    CoverPage* cover_page() const { return cover_page_; }
    BuildPage* build_page() const { return build_page_; }
    UpgradePanel* upgrade_panel() const { return upgrade_panel_; }

    QTabWidget* tabs() const { return tabs_; }
    QPushButton* back_button() const { return back_; }
    QPushButton* next_button() const { return next_; }
    QPushButton* open_project_button() const { return open_project_; }
    QPushButton* save_project_button() const { return save_project_; }
    QPushButton* save_project_as_button() const { return save_project_as_; }
    // The file the project was opened from or last saved to; empty for a new project.
    const QString& project_file() const { return project_file_; }
    QPushButton* about_button() const { return about_; }

    // Operations the frame runs on the pages. They are virtual so a test can observe when the
    // frame calls them (drop routing, gathering before a step forward, the build page's refresh
    // and reset).
    //
    // Adds audio files to the tracks page; their artist is the release's until one is typed.
    virtual void add_paths(const QStringList& paths);
    virtual void set_cover(const QString& path);
    // The album upgrade's masters take the release's sources' places; the tracks page is shown.
    void use_masters(const std::vector<upgrade::SourceSwap>& swaps);
    // Gathers every page into the project: tracks (with what the release implies for them),
    // release, cover and profile, build options.
    virtual void sync_project();
    // Gathers, then shows the build page's names, findings and build button.
    virtual void refresh_preview();
    virtual void reset_build_state();
    virtual void open_project();
    // Writes the project to its own file; a new project asks for one first.
    virtual void save_project();
    // Asks for a file (proposing the project's own) and writes the project there.
    void save_project_as();

    // Opens `file` as the project, as «Открыть проект» does once a file is chosen: a file that
    // cannot be read is reported and changes nothing.
    void open_project_file(const QString& file);
    // What the program was started with (file manager, menu, shell): one project file (*.json)
    // is opened; otherwise existing audio files are added as tracks in the given order, and what
    // is neither is named in one warning. No arguments change nothing.
    void open_start_arguments(const QStringList& arguments);

  public Q_SLOTS:
    void previous();
    void forward();
    void tab_changed(int index);
    void show_about();
    // Gathers and checks the project; when the build may start, the build page runs it on a copy.
    void start_build();

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // Stops every page's operations within one deadline (closing, and before the pages go).
    void stop_operations();
    void gather_pages_into(Project& project);
    // Write the gathered project to its own file (asking for one when it has none), or to a
    // file the user names; true once it is saved.
    bool save_to_own_file();
    bool save_to_chosen_file();
    bool write_project_to(const QString& file);
    // The window's keyboard shortcuts for the header's commands and closing.
    void make_shortcuts();
    // The project differs from the one last saved, opened or started with.
    bool has_unsaved_changes();
    // Asks whether to save unsaved changes; true when the caller may go on (saved, or the user
    // chose not to save), false when the user stays.
    bool settle_unsaved_changes();
    // What a drop brings: audio files to the tracks, else a first image to the cover.
    void take_drop(QDropEvent* event);
    // Tells why nothing of a drop was taken, one line per dropped path.
    void show_refused_drop(const QStringList& reasons);
    void make_header(QWidget* central);
    void make_pages();
    void connect_pages();
    // The build has ended: the tab bar and Next come back, Back follows the tab.
    void build_ended();
    // Shows the build page's check of the project as last gathered (gathering would end an edit
    // in progress), holding the build back while files are added, their audio is checked or the
    // cover's printed text is read.
    void show_build_check();
    // Applies the one-click fix of `finding` to the pages: only the field it names changes.
    void apply_store_fix(const RuledIssue& finding);
    // Writes the findings marked «Это верно» beside `file`, the project's own file; true when
    // written (a failure is told).
    bool write_marks_beside(const QString& file);

    Dialogs* dialogs_;
    Project project_;
    // While an opened project is being shown, the pages still hold the previous one: nothing
    // may be gathered from them.
    bool opening_project_ = false;
    // The project as last saved, opened or started with, to tell whether work would be lost.
    Project saved_project_;
    QString project_file_;
    bool fitted_to_screen_ = false;

    QTabWidget* tabs_ = nullptr;
    TracksPage* tracks_page_ = nullptr;
    ReleasePage* release_page_ = nullptr;
    CoverPage* cover_page_ = nullptr;
    BuildPage* build_page_ = nullptr;
    UpgradePanel* upgrade_panel_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* open_project_ = nullptr;
    QPushButton* save_project_ = nullptr;
    QPushButton* save_project_as_ = nullptr;
    QPushButton* about_ = nullptr;
};

}  // namespace vornax
