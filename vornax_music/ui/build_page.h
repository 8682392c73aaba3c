#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "vornax_music/domain/models.h"
#include "vornax_music/services/build_request.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace vornax {

class Dialogs;
class OperationRunner;
class StoreFindingsView;
struct OperationFailure;

// The fourth page: the output folder, the delivery format and naming, the preview of the ready
// names, the findings, and the build run with its progress. A build runs through the page's
// operation runner on its own copy of the request.
class BuildPage : public QWidget {
    Q_OBJECT

  public:
    // `dialogs` answers the folder dialog, the failure message and the result dialog; null means
    // the real ones.
    explicit BuildPage(Dialogs* dialogs = nullptr, QWidget* parent = nullptr);
    ~BuildPage() override;

    // Shows the project's output folder, format and naming (the first template when the
    // project's is none of them).
    void load(const Project& project);
    // The window never builds the copies of the sources; format, naming and the output folder
    // are the page's.
    void gather_into(Project& project) const;

    // Shows the ready names and the findings of the gathered `project` (with the audio-check
    // results the session holds for its tracks and the cover's reading if it is done), and
    // enables the build button when a build may start: no error, an output folder, no build
    // running, and `may_start` (false while something else holds the build back). While
    // `audio_checking`, the findings say how many tracks are checked so far and never that there
    // is no blocking error; `cover_reading` says the cover's printed text is still being read.
    // The idle progress bar says what holds the build back. The basic findings come first; the
    // others are the store findings view's. Advice and findings marked «Это верно» are not
    // counted among the warnings.
    void show_check(const Project& project, bool may_start, bool audio_checking = false,
                    bool cover_reading = false);
    // The progress bar goes back to its idle state, unless a build runs: "Готов к сборке" when a
    // build may start, else what holds it back (as of the last check).
    void reset_progress();
    // A build's progress as "{value}% · {message}"; the message is shown as it is.
    void show_progress(int value, const QString& message);

    // Builds `request` on a worker; the page follows it until its result or failure is shown.
    void start(BuildRequest request);
    // True from start until the build's result or failure has arrived.
    bool build_active() const { return build_active_; }
    void cancel_build();
    // Forgets a running build (nothing of it is shown any more) and waits for its worker no
    // longer than the runner's bound; true when no worker is left.
    bool shutdown();

    QLabel* output_label() const { return output_label_; }
    QPushButton* output_button() const { return output_button_; }
    QComboBox* format_box() const { return format_; }
    QComboBox* naming_box() const { return naming_; }
    QLabel* format_help_label() const { return format_help_; }
    QPlainTextEdit* names_preview() const { return preview_; }
    QLabel* validation_label() const { return validation_; }
    // Opens and folds the list of warnings under their count; shown only when there are some.
    QToolButton* warnings_toggle() const { return warnings_toggle_; }
    // One line "• {warning}" per warning of the basic checks.
    QLabel* warnings_list() const { return warnings_list_; }
    // The findings beyond the basic checks, grouped, with «Почему?», fixes and «Это верно».
    StoreFindingsView* store_findings() const { return store_findings_; }
    QProgressBar* progress_bar() const { return progress_; }
    QPushButton* cancel_button() const { return cancel_; }
    QPushButton* build_button() const { return build_; }
    // The progress bar, "Отмена" and "СОБРАТЬ РЕЛИЗ" in one bar, which the window keeps in view
    // below the scrolling page.
    QWidget* run_bar() const { return run_bar_; }

  public Q_SLOTS:
    void choose_output();

  Q_SIGNALS:
    // "СОБРАТЬ РЕЛИЗ": the frame gathers the project, checks it and starts the build.
    void build_requested();
    // The format, the naming or the output folder changed: the frame gathers and checks again.
    void options_changed();
    // A build's result or failure arrived; the frame takes the navigation back before the
    // outcome is shown.
    void build_ended();

  private:
    void option_changed();
    void update_format_help();
    void show_warnings(bool shown);
    void set_progress_complete(bool complete);
    void set_progress_text(const QString& text);
    void build_finished(const BuildResult& result);
    void build_failed(const OperationFailure& failure);
    void end_build_run();

    Dialogs* dialogs_;
    OperationRunner* runner_ = nullptr;
    std::optional<QString> output_dir_;
    bool build_active_ = false;
    // The user pressed "Отмена" during the running build.
    bool cancel_requested_ = false;
    // The progress bar shows no build's progress or outcome, only whether one may start.
    bool idle_ = true;
    // What the idle progress bar says, as of the last check.
    QString idle_text_;

    QLabel* output_label_ = nullptr;
    QPushButton* output_button_ = nullptr;
    QComboBox* format_ = nullptr;
    QComboBox* naming_ = nullptr;
    QLabel* format_help_ = nullptr;
    QPlainTextEdit* preview_ = nullptr;
    QLabel* validation_ = nullptr;
    QToolButton* warnings_toggle_ = nullptr;
    QLabel* warnings_list_ = nullptr;
    StoreFindingsView* store_findings_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* build_ = nullptr;
    QWidget* run_bar_ = nullptr;
};

}  // namespace vornax
