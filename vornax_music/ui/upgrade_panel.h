#pragma once

#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/formats.h"
#include "vornax_music/services/upgrade/exporter.h"
#include "vornax_music/services/upgrade/models.h"
#include "vornax_music/services/upgrade/preview.h"
#include "vornax_music/services/upgrade/release_masters.h"
#include "vornax_music/ui/ab_player.h"
#include "vornax_music/ui/album_upgrade.h"
#include "vornax_music/ui/operation_runner.h"
#include "vornax_music/ui/upgrade_panel_view.h"

class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QTimer;

namespace vornax {

class Dialogs;
class PreviewPlayer;

// Audio file extensions the upgrade page accepts: the same as the tracks page's.
inline const QSet<QString>& UPGRADE_SUPPORTED = SUPPORTED;

// The upgrade page: one source track is analysed, planned under a genre profile and an intensity,
// previewed as a loudness-matched A/B pair and exported. It shares nothing with the release
// project and runs at most one long operation at a time through its operation runner.
class UpgradePanel : public QWidget {
    Q_OBJECT

  public:
    // `dialogs` answers the page's file dialogs and message boxes; null means the real ones.
    explicit UpgradePanel(Dialogs* dialogs = nullptr, QWidget* parent = nullptr);
    // `player` plays the preview; the page takes it over. Null means the real one.
    UpgradePanel(Dialogs* dialogs, PreviewPlayer* player, QWidget* parent = nullptr);
    // Shuts down (bounded) before the widgets go away.
    ~UpgradePanel() override;

    // State of the page.
    const std::optional<QString>& source() const { return source_; }
    const std::optional<QString>& cover_source() const { return cover_source_; }
    const std::optional<QString>& output_dir() const { return output_dir_; }
    const std::optional<upgrade::AnalysisResult>& analysis() const { return analysis_; }
    const std::optional<upgrade::ProcessingPlan>& plan() const { return plan_; }
    const std::optional<upgrade::PreviewResult>& preview() const { return preview_; }
    const UpgradePanelControls& controls() const { return ui_; }
    const PreviewPlayer& player() const { return *player_; }

    // True from the start of an operation until its result or failure has been handled.
    bool operation_running() const { return runner_->running(); }

    // Source, analysis and plan.
    void choose_source();
    // Makes `path` the source and starts its analysis. Refused without a message while an
    // operation runs, so no result can land on a state it was not made for.
    void set_source(const QString& path);
    // Takes the analysis of `analysed` when that is still the source, and plans it.
    void analysis_finished(const QString& analysed, const upgrade::AnalysisResult& result);
    void rebuild_plan();

    // Runs `job` on the runner's thread with the bar showing `message`; its result goes to
    // `on_result` on this thread, an error that handler raises to the "Ошибка результата" box.
    // False (nothing started) while another operation runs.
    template <typename Result>
    bool start_operation(OperationRunner::Job<Result> job, std::function<void(Result)> on_result,
                         const QString& message);
    void operation_progress(int value, const QString& message);
    void cancel_operation();

    // Preview and playback.
    void stop_playback();
    void invalidate_preview();
    void create_preview();
    // Takes a finished preview and reads its pair into memory on a runner of its own (a decode
    // may take a while); the A/B buttons come once the pair is in. Meanwhile the note says so and
    // the page stays usable: a new source, plan or preview drops the read, whose result is then
    // never taken.
    void preview_finished(const upgrade::PreviewResult& result);
    // The preview's pair is being read into memory.
    bool loading_pair() const { return pair_runner_->running(); }
    void switch_preview(bool upgraded);
    void toggle_playback();

    // Cover, output folder and export.
    void choose_cover();
    // Takes `path` as the cover and reads its header on a runner of its own: a picture the export
    // will enlarge or flatten is warned about under the cover, in the report's words.
    void set_cover(const QString& path);
    void clear_cover();
    void choose_output();
    void export_results();
    void export_finished(const upgrade::UpgradeExportResult& result);

    // The album mode: several tracks analysed, planned with one gain for the album, previewed
    // one track at a time and exported into one folder. Choosing one track leaves it.
    const std::optional<AlbumUpgrade>& album() const { return album_; }
    // One dialog for several files: one file is taken as the single source, more as an album.
    void choose_album();
    // Works on `paths` as one album, in the given order, and starts its analysis. False (nothing
    // changed) while an operation runs or when a file is not supported audio.
    bool set_album_files(const QStringList& paths);
    // Works on the release's tracks as one album, with the release's cover; once exported, their
    // masters may take the sources' places in the release (masters_ready).
    bool open_release_album(const Project& project);
    void album_analysis_finished(const std::vector<upgrade::AlbumTrack>& analysed,
                                 const upgrade::AlbumAnalysis& result);
    // Shows track `index` of the album; the comparison goes on with its preview from the same
    // moment (at most the new excerpt's length), on the same side, playing if it was.
    void select_album_track(int index);
    // Checks every exported track's 24-bit master as an added file and hands them on.
    void use_in_release();

    // The page's close handling, for the window's closeEvent: cancels a running operation and
    // waits a few seconds at most for it, stops playback and removes every preview folder. A
    // result that arrives afterwards is neither applied nor shown.
    void shutdown();

  Q_SIGNALS:
    // The exported masters of the release's album, checked, ready to take the sources' places.
    void masters_ready(const std::vector<upgrade::SourceSwap>& swaps);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void connect_controls();
    // Steps of the operation runner around the job's own handler.
    void begin_operation(const QString& message);
    void operation_finished();
    void operation_failed(const OperationFailure& failure);
    // The runner is free again: the buttons follow the page's state.
    void operation_released();
    void show_result_error(const QString& message);

    // Where the comparison goes on once a pair is in: the moment, the side and whether it plays
    // (a track switch of the album); none starts at the original side's beginning.
    struct PairResume {
        qint64 position_ms = 0;
        bool upgraded = false;
        bool playing = false;
    };
    // What reading a preview's pair gave: both sides, or why not.
    struct LoadedPair {
        std::optional<AbExcerpts> excerpts;
        QString error;
    };
    void load_pair(const upgrade::PreviewResult& preview, std::optional<PairResume> resume);
    void pair_loaded(const upgrade::PreviewResult& preview, const LoadedPair& loaded,
                     const std::optional<PairResume>& resume);

    // Shows the position of the preview being heard; while `playing` it is refreshed on a timer.
    void follow_position(bool playing);
    void show_position();
    void set_preview_buttons_enabled(bool enabled);
    // The source choice (button and drops), the profile and the intensities, refused while an
    // operation runs.
    void set_choices_enabled(bool enabled);
    void set_progress_complete(bool complete);
    // Stops playback, lets go of the preview file and removes every preview folder.
    void release_preview_files();
    void fill_fields_from_tags(const QString& path);
    // Makes the A/B preview of `source` under `plan` on the runner's thread, with the page's
    // preview service.
    OperationRunner::Job<upgrade::PreviewResult> preview_job(const QString& source,
                                                             const upgrade::AnalysisResult& analysis,
                                                             const upgrade::ProcessingPlan& plan,
                                                             double start);
    // The ticked formats' ids in their fixed order.
    QStringList chosen_formats() const;

    bool open_album(AlbumUpgrade album);
    // Back to one track: the album's controls go.
    void leave_album();
    void rebuild_album_plan(upgrade::GenreProfile profile, upgrade::Intensity intensity);
    // The table's rows and the selector's items from the album's state.
    void show_album_tracks();
    // The analysis, plan, fields and preview of the selected track take the single track's
    // places on the page.
    void show_album_track();
    // The title typed for the selected track goes back into its choices.
    void store_album_fields();
    // Makes the next missing preview of the album, the selected track's first.
    void make_next_album_preview();
    void export_album_results();
    void album_export_finished(const std::vector<QString>& sources,
                               const upgrade::AlbumExportResult& result);

    Dialogs* dialogs_;
    UpgradePanelControls ui_;
    PreviewPlayer* player_;
    OperationRunner* runner_;
    // Reads a preview's pair, and the chosen cover's header, beside whatever runner_ does.
    OperationRunner* pair_runner_;
    OperationRunner* cover_runner_;
    QTimer* position_timer_;
    // Shared with a running preview operation, so the service outlives it in every case.
    std::shared_ptr<upgrade::PreviewService> preview_service_;

    std::optional<QString> source_;
    std::optional<QString> cover_source_;
    std::optional<QString> output_dir_;
    std::optional<upgrade::AnalysisResult> analysis_;
    std::optional<upgrade::ProcessingPlan> plan_;
    std::optional<upgrade::PreviewResult> preview_;
    std::optional<AlbumUpgrade> album_;
    // The album's previews are wanted: each finished one starts the next.
    bool album_previews_wanted_ = false;
};

// The folder an export goes to by default: the source's own when it can be written to, else
// the user's Music folder (the home folder when the system names none).
QString upgrade_output_folder(const QString& source);

namespace detail {

// Rethrows the exception being handled as one of ours: an error that is not gets the page's
// "Непредвиденная ошибка" message. Call only inside a catch block.
[[noreturn]] void rethrow_as_page_error();

}  // namespace detail

template <typename Result>
bool UpgradePanel::start_operation(OperationRunner::Job<Result> job,
                                   std::function<void(Result)> on_result, const QString& message) {
    if (runner_->running()) return false;
    begin_operation(message);
    // The job must own all it touches: after a bounded shutdown it may outlive the page.
    auto guarded = [job = std::move(job)](const ProgressCallback& progress,
                                          const CancelCallback& cancelled) -> Result {
        try {
            return job(progress, cancelled);
        } catch (...) {
            detail::rethrow_as_page_error();
        }
    };
    OperationRunner::Handlers<Result> handlers;
    handlers.progress = [this](int value, const QString& text) { operation_progress(value, text); };
    handlers.finished = [this, on_result = std::move(on_result)](Result value) {
        operation_finished();
        if (!on_result) return;
        try {
            on_result(std::move(value));
        } catch (const KrtError& error) {
            show_result_error(error.message());
        } catch (const std::exception& error) {
            show_result_error(QString::fromUtf8(error.what()));
        }
    };
    handlers.failed = [this](const OperationFailure& failure) { operation_failed(failure); };
    return runner_->start<Result>(std::move(guarded), std::move(handlers));
}

}  // namespace vornax
