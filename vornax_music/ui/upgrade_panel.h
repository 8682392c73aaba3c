#pragma once

#include <QMediaPlayer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "vornax_music/services/upgrade/models.h"
#include "vornax_music/services/upgrade/preview.h"
#include "vornax_music/ui/upgrade_operation_worker.h"

class QAudioOutput;
class QButtonGroup;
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
class QSpinBox;
class QThread;

namespace vornax {

class Dialogs;

// Audio file extensions the upgrade page accepts, lower-cased, with the dot.
inline const QSet<QString> UPGRADE_SUPPORTED = {
    QStringLiteral(".aac"),  QStringLiteral(".aif"),  QStringLiteral(".aiff"),
    QStringLiteral(".flac"), QStringLiteral(".m4a"),  QStringLiteral(".mp3"),
    QStringLiteral(".ogg"),  QStringLiteral(".opus"), QStringLiteral(".wav"),
};

// The upgrade page: one source track is analysed, planned under a genre profile and an intensity,
// previewed as a loudness-matched A/B pair and exported. It shares nothing with the release
// project and runs at most one long operation at a time on a worker thread of its own.
class UpgradePanel : public QWidget {
    Q_OBJECT

  public:
    using SuccessHandler = std::function<void(const std::any& value)>;

    // `dialogs` answers the page's file dialogs and message boxes; null means the real ones.
    explicit UpgradePanel(Dialogs* dialogs = nullptr, QWidget* parent = nullptr);
    // Stops a running operation and waits for it (shutdown) before the widgets go away.
    ~UpgradePanel() override;

    // State of the page.
    std::optional<QString> source;
    std::optional<QString> cover_source;
    std::optional<QString> output_dir;
    std::optional<upgrade::AnalysisResult> analysis;
    std::optional<upgrade::ProcessingPlan> plan;
    std::optional<upgrade::PreviewResult> preview;
    // Shared with a running preview operation, so the service outlives it in every case.
    std::shared_ptr<upgrade::PreviewService> preview_service;

    // Widgets, top to bottom.
    QLabel* source_label = nullptr;
    QPushButton* choose_source_button = nullptr;
    QLabel* diagnosis = nullptr;
    QPlainTextEdit* advanced = nullptr;
    QComboBox* profile = nullptr;
    QButtonGroup* intensity_group = nullptr;
    std::map<upgrade::Intensity, QPushButton*> intensity_buttons;
    QLabel* profile_help = nullptr;
    QPlainTextEdit* modules = nullptr;
    QLineEdit* artist = nullptr;
    QLineEdit* title = nullptr;
    QLineEdit* album = nullptr;
    QLineEdit* genre = nullptr;
    QLabel* cover_label = nullptr;
    QPushButton* choose_cover_button = nullptr;
    QPushButton* remove_cover = nullptr;
    QLabel* output_label = nullptr;
    QPushButton* choose_output_button = nullptr;
    QSpinBox* preview_start = nullptr;
    QPushButton* improve = nullptr;
    QPushButton* cancel = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* original_button = nullptr;
    QPushButton* upgraded_button = nullptr;
    QPushButton* play_button = nullptr;
    QPushButton* stop_button = nullptr;
    QLabel* preview_note = nullptr;
    QAudioOutput* audio_output = nullptr;
    QMediaPlayer* player = nullptr;
    QCheckBox* export_wav = nullptr;
    QCheckBox* export_flac = nullptr;
    QCheckBox* export_mp3 = nullptr;
    QPushButton* export_button = nullptr;

    // True from the start of an operation until its thread has finished and been released.
    bool operation_running() const { return task_thread_ != nullptr; }

  public Q_SLOTS:
    // Source, analysis and plan.
    void choose_source();
    // Makes `path` the source and starts its analysis. Refused without a message while an
    // operation runs, so no result can land on a state it was not made for.
    void set_source(const QString& path);
    // Success handler of the analysis; throws ProcessingError for a value of another kind.
    void analysis_finished(const std::any& value);
    void rebuild_plan();

    // The operation runner. A start while an operation's thread exists is ignored.
    void start_operation(UpgradeOperation operation, SuccessHandler success_handler,
                         const QString& message);
    void operation_progress(int value, const QString& message);
    void operation_finished(const std::any& value);
    void operation_failed(const QString& message);
    void operation_thread_finished();
    void cancel_operation();

    // Preview and playback.
    void stop_playback();
    void invalidate_preview();
    void create_preview();
    // Success handler of the preview; throws ProcessingError for a value of another kind.
    void preview_finished(const std::any& value);
    void switch_preview(bool upgraded);
    void toggle_playback();

    // Cover, output folder and export.
    void choose_cover();
    void clear_cover();
    void choose_output();
    void export_results();
    // Success handler of the export; throws ProcessingError for a value of another kind.
    void export_finished(const std::any& value);

    // The page's close handling, for the window's closeEvent: cancels a running operation,
    // waits for its thread, stops playback and removes every preview folder. A result that
    // arrives afterwards is neither applied nor shown.
    void shutdown();

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // Every call the page makes on the player, virtual so a test can stand in for a machine
    // with sound and watch what was asked of the player.
    virtual bool audio_output_available() const;
    virtual bool player_playing() const;
    virtual qint64 player_position() const;
    virtual void player_stop();
    // An empty path leaves the player without a source.
    virtual void player_set_source(const QString& path);
    virtual void player_set_position(qint64 milliseconds);
    virtual void player_play();
    virtual void player_pause();

    Dialogs* dialogs_;

  private:
    void set_preview_buttons_enabled(bool enabled);
    // The source choice (button and drops), the profile and the intensities, refused while an
    // operation runs.
    void set_choices_enabled(bool enabled);
    void set_progress_complete(bool complete);
    // Stops playback, lets go of the preview file and removes every preview folder.
    void release_preview_files();
    void player_error(QMediaPlayer::Error error, const QString& text);
    void player_status_changed(QMediaPlayer::MediaStatus status);

    QThread* task_thread_ = nullptr;
    UpgradeOperationWorker* worker_ = nullptr;
    SuccessHandler success_handler_;
    // Numbers the operations; signals of any but the current one are dropped.
    quint64 operation_id_ = 0;
    // A position asked of the real player while its source was still loading.
    std::optional<qint64> pending_position_;
    // A play was asked for and no playback failure has been reported since.
    bool play_requested_ = false;
};

}  // namespace vornax
