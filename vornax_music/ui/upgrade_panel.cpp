/*
 * The upgrade page: a single file or an album is analysed in the background, a processing plan is
 * built from the analysis plus the chosen profile and intensity, an A/B preview is rendered and
 * then read into the player, and the result is exported. Three OperationRunners share the work:
 * runner_ carries one long operation at a time (analysis, preview, export, master check),
 * pair_runner_ reads a preview pair for playback, and cover_runner_ checks a cover. A result that
 * arrives late is dropped by comparing the source, plan or album it captured with the current one.
 * In album mode album_ holds each track's choices, analysis, plan and preview, and source_,
 * analysis_, plan_ and preview_ mirror the selected track.
 */
#include "vornax_music/ui/upgrade_panel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "vornax_music/platform/brand.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/image.h"
#include "vornax_music/services/cover_normalizer.h"
#include "vornax_music/services/tag_reader.h"
#include "vornax_music/domain/loudness.h"
#include "vornax_music/services/upgrade/album_export.h"
#include "vornax_music/services/upgrade/analyzer.h"
#include "vornax_music/services/upgrade/export_request.h"
#include "vornax_music/services/upgrade/export_summary.h"
#include "vornax_music/services/upgrade/planner.h"
#include "vornax_music/services/upgrade/presets.h"
#include "vornax_music/ui/dialogs.h"
#include "vornax_music/ui/main_window.h"
#include "vornax_music/ui/preview_player.h"

namespace vornax {

namespace {

using upgrade::AnalysisResult;
using upgrade::GenreProfile;
using upgrade::Intensity;
using upgrade::PreviewResult;
using upgrade::ProcessingPlan;
using upgrade::UpgradeExportResult;

// The note texts are also compared against these constants to tell what state the preview note is
// in, so the note must be set from the constants for those checks to hold.
const QString PLAYBACK_UNAVAILABLE = QStringLiteral("Воспроизведение недоступно");
const QString RESULT_ERROR = QStringLiteral("Ошибка результата");
const QString NO_PREVIEW_YET = QStringLiteral("Превью ещё не создано");
const QString PREVIEW_BEING_MADE = QStringLiteral("Создаётся A/B-превью");
const QString PAIR_LOADING_NOTE = QStringLiteral("A/B-превью загружается для прослушивания…");
// About ten refreshes a second: the indicator shows tenths of a second.
constexpr int POSITION_REFRESH_MS = 100;

// max(0, the integer part of x), the fraction dropped toward zero.
int _whole_seconds(double x) {
    // Negative values, zero and NaN all fail the test and give 0; 12.9 gives 12.
    if (!(x > 0.0)) return 0;
    // Values at or above INT_MAX saturate rather than overflow the cast.
    if (x >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(std::trunc(x));
}

QString _error_text(const std::exception& error) {
    // A KrtError's own message is preferred over what(), which carries only the raw text.
    if (const auto* own = dynamic_cast<const KrtError*>(&error)) return own->message();
    return QString::fromUtf8(error.what());
}

bool _is_supported_audio(const QString& path) {
    // Goes by the extension alone; callers check separately that the path is an existing file.
    return UPGRADE_SUPPORTED.contains(lower_extension(path));
}

// The title of the warning box that refuses an export.
QString _problem_title(upgrade::ExportProblem problem) {
    switch (problem) {
        case upgrade::ExportProblem::TITLE_OR_ARTIST_MISSING:
            return QStringLiteral("Не хватает данных");
        case upgrade::ExportProblem::MP3_WITHOUT_COVER:
            return QStringLiteral("Нужна обложка");
    }
    // A value outside the listed problems gives an empty title.
    return QString();
}

}  // namespace

namespace detail {

// Must be called from inside a catch handler: the bare throw rethrows the exception being handled,
// and with none active it ends the program through std::terminate. A KrtError passes through
// unchanged, another std::exception becomes a ProcessingError carrying its what(), and anything
// else becomes a generic ProcessingError.
void rethrow_as_page_error() {
    try {
        throw;
    } catch (const KrtError&) {
        throw;
    } catch (const std::exception& error) {
        // Nothing of ours throws these on purpose; still the user gets to see what broke.
        throw ProcessingError(QStringLiteral("Непредвиденная ошибка: ") +
                              QString::fromUtf8(error.what()));
    } catch (...) {
        throw ProcessingError(QStringLiteral("Непредвиденная ошибка операции."));
    }
}

}  // namespace detail

// Without a player of its own, the page builds one.
UpgradePanel::UpgradePanel(Dialogs* dialogs, QWidget* parent)
    : UpgradePanel(dialogs, nullptr, parent) {}

UpgradePanel::UpgradePanel(Dialogs* dialogs, PreviewPlayer* player, QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs_or_default(dialogs)),
      ui_(build_upgrade_panel_controls(this)),
      player_(player ? player : new PreviewPlayer(this)),
      runner_(new OperationRunner(this)),
      pair_runner_(new OperationRunner(this)),
      cover_runner_(new OperationRunner(this)),
      position_timer_(new QTimer(this)),
      preview_service_(std::make_shared<upgrade::PreviewService>()) {
    // The page becomes the parent of a player it was handed as well, so Qt deletes that player
    // with the page.
    player_->setParent(this);
    // The timer runs only while playback is followed (follow_position), so the indicator is not
    // refreshed while paused.
    position_timer_->setInterval(POSITION_REFRESH_MS);
    connect(position_timer_, &QTimer::timeout, this, &UpgradePanel::show_position);
    // Drops are filtered in dragEnterEvent and handled in dropEvent.
    setAcceptDrops(true);
    // Connected only after every runner, the timer and the player exist, because the slots use
    // them.
    connect_controls();
}

UpgradePanel::~UpgradePanel() { shutdown(); }

void UpgradePanel::connect_controls() {
    // Whatever a button's work throws ends in a message, never outside the event loop.
    const auto on_click = [this](QPushButton* button, auto work) {
        connect(button, &QPushButton::clicked, this, guarded_slot(dialogs_, this, work));
    };
    on_click(ui_.choose_source_button, [this] { choose_source(); });
    on_click(ui_.choose_album_button, [this] { choose_album(); });
    on_click(ui_.use_in_release, [this] { use_in_release(); });
    // A change of track goes through guarded, so a failure while switching shows a box titled
    // ACTION_FAILED_TITLE instead of leaving the event loop.
    connect(ui_.track_selector, &QComboBox::currentIndexChanged, this, [this](int index) {
        guarded(dialogs_, this, ACTION_FAILED_TITLE, [&] { select_album_track(index); });
    });
    // A click in the table only moves the selector; the selector's own signal then does the
    // switch, so both ways of choosing a track take one path. A row of -1 (no current cell) is
    // ignored.
    connect(ui_.album_tracks, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (row >= 0) ui_.track_selector->setCurrentIndex(row);
    });
    on_click(ui_.choose_cover_button, [this] { choose_cover(); });
    on_click(ui_.remove_cover, [this] { clear_cover(); });
    on_click(ui_.choose_output_button, [this] { choose_output(); });
    on_click(ui_.improve, [this] { create_preview(); });
    on_click(ui_.cancel, [this] { cancel_operation(); });
    on_click(ui_.original_button, [this] { switch_preview(false); });
    on_click(ui_.upgraded_button, [this] { switch_preview(true); });
    on_click(ui_.play_button, [this] { toggle_playback(); });
    on_click(ui_.stop_button, [this] { stop_playback(); });
    on_click(ui_.export_button, [this] { export_results(); });

    // The player's failure resets the play button and stops the position timer before the box
    // opens, so the page shows playback as stopped.
    connect(player_, &PreviewPlayer::failed, this, [this](const QString& text) {
        ui_.play_button->setText(UPGRADE_PLAY_TEXT);
        follow_position(false);
        dialogs_->warning(this, PLAYBACK_UNAVAILABLE,
                          QStringLiteral("Не удалось воспроизвести превью: %1").arg(text));
    });
    connect(player_, &PreviewPlayer::ended, this, [this] {
        ui_.play_button->setText(UPGRADE_PLAY_TEXT);
        follow_position(false);
    });
    // Controls are re-enabled when runner_ reports idle, not when a result arrives, so nothing new
    // starts while the runner is still busy.
    connect(runner_, &OperationRunner::idle, this, &UpgradePanel::operation_released);

    // A planner failure reached from a choice is shown like one reached from an analysis.
    const auto rebuild_from_choice = [this] {
        try {
            rebuild_plan();
        } catch (const std::exception& error) {
            show_result_error(_error_text(error));
        }
    };
    // Changing the profile rebuilds the plan at once, which also discards any preview made for the
    // old plan.
    connect(ui_.profile, &QComboBox::currentTextChanged, this, rebuild_from_choice);
    for (const auto& [intensity, button] : ui_.intensity_buttons) {
        connect(button, &QPushButton::clicked, this, rebuild_from_choice);
    }
}

// Picks the source's own folder when it is writable, else the Music folder, else the home folder.
// A source on a read-only disc therefore lands in Music.
QString upgrade_output_folder(const QString& source) {
    const QString folder = QFileInfo(source).absolutePath();
    if (QFileInfo(folder).isWritable()) return folder;
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    return music.isEmpty() ? QDir::homePath() : music;
}

// ---- Source, analysis and plan ----

void UpgradePanel::choose_source() {
    const QString path = dialogs_->open_file_name(
        this, QStringLiteral("Выберите аудиофайл"), QString(), audio_dialog_filter());
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty()) set_source(path);
}

void UpgradePanel::set_source(const QString& path) {
    // While an operation runs, a new source is refused without a word and the current one stays.
    if (operation_running()) return;
    const QFileInfo info(path);
    // Both tests must pass: a supported extension and an existing regular file. A folder named
    // like "x.wav" is refused.
    if (!_is_supported_audio(path) || !info.isFile()) {
        dialogs_->warning(this, QStringLiteral("Файл не поддерживается"), info.fileName());
        return;
    }
    // The preview files are released and album mode is left before any field changes, so nothing
    // of the old source or album stays loaded.
    release_preview_files();
    leave_album();

    source_ = path;
    analysis_.reset();
    plan_.reset();
    preview_.reset();
    // The measurements and the plan of the previous file must not stand beside the new name.
    ui_.diagnosis->setText(QStringLiteral("Файл ещё не проанализирован"));
    ui_.advanced->clear();
    ui_.modules->clear();

    // The note spoke of the previous file's preview.
    ui_.preview_note->setText(NO_PREVIEW_YET);
    ui_.source_label->setText(info.fileName());
    // Each new source resets the output folder to its own, even if the user chose another one for
    // the previous file.
    output_dir_ = upgrade_output_folder(path);
    ui_.output_label->setText(QDir::toNativeSeparators(*output_dir_));
    fill_fields_from_tags(path);
    // Clears the preview and its buttons; the note was set just before, so it reads
    // NO_PREVIEW_YET.
    invalidate_preview();

    // The path is copied into the completion handler, which compares it with source_ to drop an
    // analysis of a file that is no longer shown.
    const QString analysed = path;
    start_operation<AnalysisResult>(
        [analysed](const ProgressCallback& on_progress, const CancelCallback& cancelled) {
            // The release's damaged-audio check first: a damaged source is not measured.
            upgrade::refuse_damaged_source(analysed, cancelled);
            return upgrade::AudioAnalyzer().analyze(analysed, on_progress, cancelled);
        },
        [this, analysed](AnalysisResult result) { analysis_finished(analysed, result); },
        QStringLiteral("Анализируется весь трек"));
}

void UpgradePanel::fill_fields_from_tags(const QString& path) {
    ReadTags tags;
    try {
        // Any std::exception from reading tags only costs the prefill; the fields then fall back
        // to the file name.
        tags = read_tags(path);
    } catch (const std::exception&) {
        // Unreadable tags only lose the prefill.
        tags = ReadTags();
    }
    // completeBaseName keeps everything before the last dot: "a.b.flac" gives "a.b".
    const QString base_name = QFileInfo(path).completeBaseName();
    // A blank or whitespace-only title or album is replaced by the base name; artist and genre may
    // stay empty.
    ui_.title->setText(tags.title.trimmed().isEmpty() ? base_name : tags.title);
    ui_.artist->setText(tags.artist);
    ui_.album->setText(tags.album.trimmed().isEmpty() ? base_name : tags.album);
    ui_.genre->setText(tags.genre);
}

void UpgradePanel::analysis_finished(const QString& analysed, const AnalysisResult& result) {
    // An analysis of a file that is no longer the source is dropped.
    if (source_ != analysed) return;
    analysis_ = result;

    QStringList verdicts;
    // The verdicts are joined in the order the analysis holds them, e.g. "Громкость: …" · "Пики:
    // …".
    for (const auto& [name, status] : analysis_->statuses) {
        verdicts << name + QStringLiteral(": ") + status;
    }
    ui_.diagnosis->setText(verdicts.join(QStringLiteral(" · ")));
    ui_.advanced->setPlainText(analysis_measurement_lines(*analysis_));

    // The start may not pass one second before the end: a 215.4 s file allows up to 214; a file
    // shorter than one second allows only 0.
    ui_.preview_start->setMaximum(_whole_seconds(analysis_->duration - 1.0));
    ui_.preview_start->setValue(upgrade::default_preview_start(analysis_->duration));

    rebuild_plan();
}

void UpgradePanel::rebuild_plan() {
    // The profile's description is updated even without an analysis, so the help follows the combo
    // before any file is chosen.
    const GenreProfile chosen_profile =
        upgrade::genre_profile_from_text(ui_.profile->currentText());
    ui_.profile_help->setText(upgrade::PRESETS.at(chosen_profile).description);
    if (!analysis_) return;

    // STANDARD holds when no button is checked; if several are, the last one iterated wins.
    Intensity chosen_intensity = Intensity::STANDARD;
    for (const auto& [intensity, button] : ui_.intensity_buttons) {
        if (button->isChecked()) chosen_intensity = intensity;
    }
    if (album_) {
        rebuild_album_plan(chosen_profile, chosen_intensity);
        return;
    }
    // The old plan and its preview go first, so a planner failure leaves neither behind.
    plan_.reset();
    ui_.modules->clear();
    invalidate_preview();
    plan_ = upgrade::build_processing_plan(*analysis_, chosen_profile, chosen_intensity);
    ui_.modules->setPlainText(plan_lines(*plan_));
    // Improve stays disabled while an operation runs; operation_released enables it later.
    ui_.improve->setEnabled(!operation_running());
}

// ---- The operation runner ----

void UpgradePanel::begin_operation(const QString& message) {
    // Starting anything else and changing the choices is blocked until operation_released undoes
    // this.
    set_progress_complete(false);
    ui_.progress->setValue(0);
    ui_.progress->setFormat(message);
    ui_.cancel->setEnabled(true);
    ui_.improve->setEnabled(false);
    ui_.export_button->setEnabled(false);
    ui_.use_in_release->setEnabled(false);
    set_choices_enabled(false);
}

void UpgradePanel::operation_progress(int value, const QString& message) {
    ui_.progress->setValue(value);
    // E.g. value 42 with message "Анализ" shows "42% · Анализ".
    ui_.progress->setFormat(QStringLiteral("%1% · %2").arg(QString::number(value), message));
}

// Only cancel is disabled here; the other buttons wait for operation_released, when the runner is
// free.
void UpgradePanel::operation_finished() {
    set_progress_complete(true);
    ui_.progress->setValue(100);
    ui_.progress->setFormat(QStringLiteral("Готово · 100%"));
    ui_.cancel->setEnabled(false);
}

void UpgradePanel::operation_failed(const OperationFailure& failure) {
    set_progress_complete(false);
    ui_.progress->setValue(0);
    ui_.cancel->setEnabled(false);
    // Improve needs an analysis, export needs a preview; neither depends on whether the operation
    // failed.
    ui_.improve->setEnabled(analysis_.has_value());
    ui_.export_button->setEnabled(preview_.has_value());
    // The note is reset only if it still announces a preview on its way, so a note about a changed
    // plan is kept.
    if (!preview_ && ui_.preview_note->text() == PREVIEW_BEING_MADE) {
        ui_.preview_note->setText(NO_PREVIEW_YET);
    }
    // In album mode the chain of previews and the per-track analysing, previewing and export marks
    // end with the failure, and the table is redrawn without them.
    if (album_) {
        // A stopped chain of previews stays stopped; what was made stays playable.
        album_previews_wanted_ = false;
        album_->analysing = false;
        album_->previewing.reset();
        album_->export_percent.clear();
        show_album_tracks();
    }
    // A stop the user asked for is no error: the bar says so and no box interrupts.
    if (failure.cancelled) {
        ui_.progress->setFormat(failure.message);
        return;
    }
    ui_.progress->setFormat(QStringLiteral("Операция не завершена"));
    dialogs_->critical(this,
                       brand::APP_NAME + QLatin1Char(' ') + brand::VERSION +
                           QStringLiteral(" — операция не завершена"),
                       failure.message);
}

void UpgradePanel::operation_released() {
    ui_.cancel->setEnabled(false);
    ui_.improve->setEnabled(analysis_.has_value());
    ui_.export_button->setEnabled(preview_.has_value());
    // Use in release needs an album opened from the release with a finished export.
    ui_.use_in_release->setEnabled(album_ && album_->from_release && album_->exported);
    set_choices_enabled(true);
    if (album_ && album_previews_wanted_) {
        // Started once the runner has finished announcing that it is free.
        QTimer::singleShot(0, this, [this] {
            if (album_ && album_previews_wanted_ && !operation_running()) {
                guarded(dialogs_, this, ACTION_FAILED_TITLE, [this] { make_next_album_preview(); });
            }
        });
    }
}

void UpgradePanel::show_result_error(const QString& message) {
    dialogs_->critical(this, RESULT_ERROR, message);
}

void UpgradePanel::cancel_operation() {
    if (!operation_running()) return;
    // Only runner_ is cancelled; a pair read or cover check goes on.
    runner_->cancel();
    ui_.cancel->setEnabled(false);
    // The bar keeps this text until the operation reports its end through operation_failed or
    // operation_finished.
    ui_.progress->setFormat(QStringLiteral("Отмена…"));
}

// ---- Preview and playback ----

void UpgradePanel::stop_playback() {
    player_->stop();
    ui_.play_button->setText(UPGRADE_PLAY_TEXT);
    follow_position(false);
}

void UpgradePanel::invalidate_preview() {
    // The note speaks of a new preview only when there was one to discard.
    const bool had_preview = preview_.has_value();
    // preview_ is cleared before the pair runner is discarded and playback stopped, so
    // show_position, called by stop_playback, already shows 0 of 0.
    preview_.reset();
    // A pair still being read belongs to the preview just discarded.
    pair_runner_->discard();
    stop_playback();
    ui_.export_button->setEnabled(false);
    // A preview being made for the old plan is as good as discarded.
    if (had_preview || ui_.preview_note->text() == PREVIEW_BEING_MADE) {
        ui_.preview_note->setText(
            QStringLiteral("После изменения плана создайте A/B-превью заново"));
    }
    // Playback controls stay off until a new pair is loaded.
    set_preview_buttons_enabled(false);
}

void UpgradePanel::create_preview() {
    // A running operation would ignore the start and the preview would be lost for nothing.
    if (album_) {
        // Album mode needs an album plan; the previews are made one track at a time, each next one
        // started from operation_released.
        if (!album_->plan || operation_running()) return;
        invalidate_preview();
        // Every earlier album preview belongs to the plan being previewed again, so all are
        // dropped.
        album_->previews.clear();
        album_previews_wanted_ = true;
        ui_.preview_note->setText(PREVIEW_BEING_MADE);
        make_next_album_preview();
        return;
    }
    // A single file needs a source, an analysis and a plan, and a free runner.
    if (!source_ || !analysis_ || !plan_ || operation_running()) return;
    // The plan stands: the note says a new preview is on its way, not that the plan changed.
    invalidate_preview();
    ui_.preview_note->setText(PREVIEW_BEING_MADE);

    // Copies go to the job and the handler so the worker never reads the page's state, and the
    // result can be matched against what is current when it returns.
    const QString preview_source = *source_;
    const AnalysisResult preview_analysis = *analysis_;
    const ProcessingPlan preview_plan = *plan_;
    const double start = static_cast<double>(ui_.preview_start->value());
    start_operation<PreviewResult>(
        preview_job(preview_source, preview_analysis, preview_plan, start),
        [this, preview_source, preview_plan](PreviewResult result) {
            // A preview of another source or another plan than the current one is dropped.
            if (source_ == preview_source && plan_ == preview_plan) preview_finished(result);
        },
        QStringLiteral("Создаётся A/B-превью"));
}

OperationRunner::Job<PreviewResult> UpgradePanel::preview_job(const QString& source,
                                                              const AnalysisResult& analysis,
                                                              const ProcessingPlan& plan,
                                                              double start) {
    // The service is shared, so the page and a running job each keep it alive; the lambda is
    // mutable so the copy can be moved out.
    return [service = preview_service_, source, analysis, plan, start](
               const ProgressCallback& on_progress, const CancelCallback& cancelled) mutable {
        // The service is let go of as the job ends: a job that outlived the page then takes its
        // own preview folder with the service.
        const std::shared_ptr<upgrade::PreviewService> owned = std::move(service);
        return owned->create(source, analysis, plan, start, on_progress, cancelled);
    };
}

// A fresh preview has no position to resume, so the pair starts on the original side at its start.
void UpgradePanel::preview_finished(const PreviewResult& result) {
    preview_ = result;
    ui_.export_button->setEnabled(true);
    load_pair(result, std::nullopt);
}

void UpgradePanel::load_pair(const PreviewResult& preview, std::optional<PairResume> resume) {
    // The pair heard so far goes at once; a read still under way was for another one.
    pair_runner_->discard();
    player_->release();
    ui_.play_button->setText(UPGRADE_PLAY_TEXT);
    follow_position(false);
    set_preview_buttons_enabled(false);
    ui_.preview_note->setText(PAIR_LOADING_NOTE);
    // The reader is made on the window thread; only its call runs on pair_runner_, with that
    // runner's cancel callback.
    const PreviewPlayer::PairReader reader =
        player_->reader_for(preview.original, preview.upgraded);
    pair_runner_->start<LoadedPair>(
        [reader](const ProgressCallback&, const CancelCallback& cancelled) {
            // A pair that cannot be read is no failure of the preview: the next play says why,
            // and the export works without it.
            LoadedPair loaded;
            try {
                loaded.excerpts = reader(cancelled);
            } catch (const KrtError& error) {
                // Only a KrtError becomes loaded.error; the player is then given an unreadable
                // pair and says why when played.
                loaded.error = error.message();
            }
            return loaded;
        },
        {{},
         [this, preview, resume](const LoadedPair& loaded) {
             guarded(dialogs_, this, ACTION_FAILED_TITLE,
                     [&] { pair_loaded(preview, loaded, resume); });
         },
         {}});
}

void UpgradePanel::pair_loaded(const PreviewResult& preview, const LoadedPair& loaded,
                               const std::optional<PairResume>& resume) {
    // A pair of a preview that is no longer the page's is dropped.
    if (preview_ != preview) return;
    if (loaded.excerpts) {
        player_->set_pair(preview.original, preview.upgraded, *loaded.excerpts);
    } else {
        player_->set_unreadable_pair(preview.original, preview.upgraded, loaded.error);
    }
    ui_.preview_note->setText(preview_note_text(preview));
    set_preview_buttons_enabled(true);
    // Without a resume point the original side is shown from the start.
    if (!resume) {
        switch_preview(false);
        show_position();
        return;
    }
    // After a track switch, the side, the position and whether it was playing are taken over from
    // the track left.
    player_->switch_side(resume->upgraded);
    player_->seek(resume->position_ms);
    ui_.original_button->setChecked(!resume->upgraded);
    ui_.upgraded_button->setChecked(resume->upgraded);
    if (resume->playing) player_->play();
    // playing() is read back because play() may have failed and left the player paused.
    const bool playing = player_->playing();
    ui_.play_button->setText(playing ? UPGRADE_PAUSE_TEXT : UPGRADE_PLAY_TEXT);
    follow_position(playing);
}

void UpgradePanel::switch_preview(bool upgraded) {
    // Without a preview there is no pair to switch to.
    if (!preview_) return;
    player_->switch_side(upgraded);
    ui_.original_button->setChecked(!upgraded);
    ui_.upgraded_button->setChecked(upgraded);
    show_position();
}

void UpgradePanel::toggle_playback() {
    // A second press pauses, so the button toggles between play and pause.
    if (player_->playing()) {
        player_->pause();
        ui_.play_button->setText(UPGRADE_PLAY_TEXT);
        follow_position(false);
        return;
    }
    // Without an output device the box explains that preview and export still work.
    if (!player_->available()) {
        dialogs_->warning(this, PLAYBACK_UNAVAILABLE,
                          QStringLiteral("На этом компьютере не найдено устройство вывода звука, "
                                         "поэтому превью нельзя прослушать. Создание превью и "
                                         "экспорт работают и без него."));
        return;
    }
    player_->play();
    // A play that failed has shown its box and left the player paused.
    const bool playing = player_->playing();
    ui_.play_button->setText(playing ? UPGRADE_PAUSE_TEXT : UPGRADE_PLAY_TEXT);
    follow_position(playing);
}

// ---- Cover, output folder and export ----

void UpgradePanel::choose_cover() {
    const QString path = dialogs_->open_file_name(this, QStringLiteral("Выберите обложку"),
                                                  QString(), cover_dialog_filter());
    if (!path.isEmpty()) set_cover(path);
}

void UpgradePanel::set_cover(const QString& path) {
    // The path is kept at once; a cover that later proves unreadable is refused by the export.
    cover_source_ = path;
    ui_.cover_label->setText(QFileInfo(path).fileName());
    ui_.remove_cover->setEnabled(true);
    // The previous cover's read and warning no longer apply.
    cover_runner_->discard();
    ui_.cover_warning->hide();
    cover_runner_->start<QStringList>(
        [path](const ProgressCallback&, const CancelCallback&) {
            // Runs on cover_runner_; the warnings list is empty for a cover with no concerns, and
            // then the label is hidden.
            return small_or_transparent_cover_warnings(read_image_facts(path));
        },
        {{},
         [this](const QStringList& warnings) {
             ui_.cover_warning->setText(warnings.join(QLatin1Char('\n')));
             ui_.cover_warning->setVisible(!warnings.isEmpty());
         },
         // A cover that cannot be read is refused by the export, which says why.
         {}});
}

void UpgradePanel::clear_cover() {
    cover_source_.reset();
    // Back to the "not chosen" text; the export then goes without a cover.
    ui_.cover_label->setText(UPGRADE_NOT_CHOSEN);
    ui_.remove_cover->setEnabled(false);
    cover_runner_->discard();
    ui_.cover_warning->hide();
}

void UpgradePanel::choose_output() {
    const QString folder =
        dialogs_->existing_directory(this, QStringLiteral("Папка для результатов"), QString());
    // An empty folder means the dialog was cancelled and the old folder stays.
    if (folder.isEmpty()) return;
    output_dir_ = folder;
    ui_.output_label->setText(folder);
}

void UpgradePanel::export_results() {
    // Album mode exports every track with the album-wide fields instead.
    if (album_) {
        export_album_results();
        return;
    }
    // Needs a source, its analysis and plan, and an output folder.
    if (!source_ || !analysis_ || !plan_ || !output_dir_) return;
    upgrade::ExportChoices choices;
    choices.source = *source_;
    choices.output_dir = *output_dir_;
    choices.title = ui_.title->text();
    choices.artist = ui_.artist->text();
    choices.album = ui_.album->text();
    choices.genre = ui_.genre->text();
    choices.cover_source = cover_source_;
    // Formats come from the check boxes; export_problem decides first whether the choices can be
    // exported at all.
    choices.formats = chosen_formats();
    // An empty format list is left to the exporter, whose failure names it.
    if (const auto problem = upgrade::export_problem(choices)) {
        dialogs_->warning(this, _problem_title(*problem), upgrade::export_problem_text(*problem));
        return;
    }
    // The request is built on the window thread from copies, so the worker reads nothing of the
    // page.
    const upgrade::UpgradeExportRequest request =
        upgrade::make_export_request(choices, *analysis_, *plan_);
    start_operation<UpgradeExportResult>(
        [request](const ProgressCallback& on_progress, const CancelCallback& cancelled) {
            // Whichever step the stop reached (a render, a read-back analysis), what the user
            // stopped is the export, and the bar says so.
            const QString stopped = QStringLiteral("Экспорт отменён пользователем.");
            try {
                UpgradeExportResult result =
                    upgrade::AudioExporter().export_upgrade(request, on_progress, cancelled);
                // The before and after loudness is measured from the written files with the same
                // cancel callback, so a stop there ends the export too.
                result.loudness_summary =
                    upgrade::export_loudness_summary(request, result, cancelled);
                return result;
            } catch (const Cancelled&) {
                // Any Cancelled, whichever step raised it, is reported as the export's
                // cancellation.
                throw RenderCancelled(stopped);
            }
        },
        [this](UpgradeExportResult result) { export_finished(result); },
        QStringLiteral("Экспортируется новый файл"));
}

void UpgradePanel::export_finished(const UpgradeExportResult& result) {
    QString text = QStringLiteral("Результаты и processing-report.json сохранены:\n") +
                   QDir::toNativeSeparators(result.output_dir);
    // Before → after per file, and why a result came out quieter than the source.
    if (!result.loudness_summary.isEmpty()) {
        // The loudness lines follow the folder, one per line.
        text += QStringLiteral("\n\n") + result.loudness_summary.join(QLatin1Char('\n'));
    }
    dialogs_->information(this, QStringLiteral("KR-T — экспорт завершён"), text);
}

// Checked boxes give "wav24", "flac24" and "mp3" in that order; none checked gives an empty list.
QStringList UpgradePanel::chosen_formats() const {
    QStringList formats;
    const std::pair<QCheckBox*, const char*> boxes[] = {
        {ui_.export_wav, "wav24"}, {ui_.export_flac, "flac24"}, {ui_.export_mp3, "mp3"}};
    for (const auto& [box, id] : boxes) {
        if (box->isChecked()) formats << QLatin1String(id);
    }
    return formats;
}

// ---- Closing ----

void UpgradePanel::shutdown() {
    // Only runner_ is cancelled here; the pair and cover runners are stopped inside
    // shutdown_together.
    cancel_operation();
    // Bounded: every tool run notices the cancellation within 0.2 s. An operation still busy
    // with an uninterruptible step afterwards owns all it touches and ends on its own.
    shutdown_together({runner_, pair_runner_, cover_runner_});
    // Preview files are released after the runners have been stopped, so no job still holds them
    // open.
    release_preview_files();
}

// The page shuts down when closed as well as when destroyed.
void UpgradePanel::closeEvent(QCloseEvent* event) {
    shutdown();
    QWidget::closeEvent(event);
}

// ---- The album ----

void UpgradePanel::choose_album() {
    const QStringList paths = dialogs_->open_file_names(
        this, QStringLiteral("Выберите треки альбома"), QString(), audio_dialog_filter());
    // One file opens single-file mode, several open album mode, and none (dialog cancelled)
    // changes nothing.
    if (paths.size() == 1) {
        set_source(paths.front());
    } else if (!paths.isEmpty()) {
        set_album_files(paths);
    }
}

bool UpgradePanel::set_album_files(const QStringList& paths) {
    if (operation_running()) return false;
    // Every file is checked before anything changes: the first unsupported one is named in a box
    // and nothing opens.
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!_is_supported_audio(path) || !info.isFile()) {
            dialogs_->warning(this, QStringLiteral("Файл не поддерживается"), info.fileName());
            return false;
        }
    }
    return open_album(album_of_files(paths));
}

bool UpgradePanel::open_release_album(const Project& project) {
    // A running operation is named in a box here, unlike set_source, because the release page
    // asked for the album.
    if (operation_running()) {
        dialogs_->warning(this, QStringLiteral("Апгрейд занят"),
                          QStringLiteral("На странице апгрейда ещё идёт операция. Дождитесь её "
                                         "конца или отмените её."));
        return false;
    }
    if (project.tracks.empty()) {
        dialogs_->warning(this, QStringLiteral("Нет треков"),
                          QStringLiteral("Добавьте треки в релиз."));
        return false;
    }
    // Every track's source must still be a file; the first missing one is named and nothing opens.
    for (const Track& track : project.tracks) {
        if (!QFileInfo(track.source).isFile()) {
            dialogs_->warning(this, QStringLiteral("Файл не найден"),
                              QDir::toNativeSeparators(track.source));
            return false;
        }
    }
    const upgrade::ReleaseAlbum release = upgrade::release_album(project);
    AlbumUpgrade album;
    album.tracks = release.tracks;
    album.choices = release.choices;
    album.from_release = true;
    if (!open_album(std::move(album))) return false;
    // The first track's cover is set only once the album is open, so a refused album leaves the
    // cover untouched.
    if (const std::optional<QString>& cover = release.choices.front().cover_source) {
        set_cover(*cover);
    }
    return true;
}

bool UpgradePanel::open_album(AlbumUpgrade album) {
    // An empty album or a busy runner opens nothing and returns false.
    if (operation_running() || album.tracks.empty()) return false;
    // The single-file state is cleared because album mode refills it from the selected track.
    release_preview_files();
    source_.reset();
    analysis_.reset();
    plan_.reset();
    preview_.reset();
    album_ = std::move(album);
    // analysing marks every row as being analysed until the result or a failure clears it.
    album_->analysing = true;
    album_previews_wanted_ = false;

    ui_.diagnosis->setText(QStringLiteral("Файл ещё не проанализирован"));
    ui_.advanced->clear();
    ui_.modules->clear();
    ui_.album_summary->setText(QStringLiteral("План альбома появится после анализа"));
    ui_.preview_note->setText(NO_PREVIEW_YET);
    ui_.source_label->setText(
        QStringLiteral("Альбом · треков: %1").arg(static_cast<int>(album_->tracks.size())));
    // The output folder follows the first track's folder by the same rule as a single file.
    output_dir_ = upgrade_output_folder(album_->tracks.front().path);
    ui_.output_label->setText(QDir::toNativeSeparators(*output_dir_));
    ui_.album->setText(album_->choices.front().album);
    // One artist and one genre for the album: the first track's that has one.
    QString artist;
    QString genre;
    for (const upgrade::ExportChoices& choices : album_->choices) {
        if (artist.trimmed().isEmpty()) artist = choices.artist;
        if (genre.trimmed().isEmpty()) genre = choices.genre;
    }
    ui_.artist->setText(artist);
    ui_.genre->setText(genre);
    ui_.improve->setText(QStringLiteral("Улучшить треки и создать A/B"));
    ui_.export_button->setText(QStringLiteral("Экспортировать альбом"));
    ui_.album_box->show();
    ui_.track_selector->show();
    ui_.use_in_release->setVisible(album_->from_release);
    ui_.use_in_release->setEnabled(false);
    show_album_tracks();
    show_album_track();
    invalidate_preview();

    // The track list is copied so the completion handler can compare it with the album still open.
    const std::vector<upgrade::AlbumTrack> tracks = album_->tracks;
    start_operation<upgrade::AlbumAnalysis>(
        [tracks](const ProgressCallback& on_progress, const CancelCallback& cancelled) {
            return upgrade::AlbumAnalyzer().analyze(tracks, on_progress, cancelled);
        },
        [this, tracks](upgrade::AlbumAnalysis result) { album_analysis_finished(tracks, result); },
        QStringLiteral("Анализируются все треки альбома"));
    return true;
}

void UpgradePanel::leave_album() {
    // Nothing happens outside album mode, so the buttons keep their texts.
    if (!album_) return;
    album_.reset();
    album_previews_wanted_ = false;
    ui_.album_box->hide();
    ui_.track_selector->hide();
    ui_.use_in_release->hide();
    ui_.improve->setText(QStringLiteral("Улучшить трек и создать A/B"));
    ui_.export_button->setText(QStringLiteral("Экспортировать результаты"));
}

void UpgradePanel::album_analysis_finished(const std::vector<upgrade::AlbumTrack>& analysed,
                                           const upgrade::AlbumAnalysis& result) {
    // An analysis of another album than the current one is dropped.
    if (!album_ || album_->tracks != analysed) return;
    album_->analysis = result;
    album_->analysing = false;
    // One start for every track: the same moment of each, and a switch keeps it.
    double longest = 0.0;
    double shortest = result.tracks.front().analysis.duration;
    for (const upgrade::AlbumTrackAnalysis& track : result.tracks) {
        longest = std::max(longest, track.analysis.duration);
        shortest = std::min(shortest, track.analysis.duration);
    }
    ui_.preview_start->setMaximum(_whole_seconds(longest - 1.0));
    ui_.preview_start->setValue(upgrade::default_preview_start(shortest));
    show_album_track();
    // rebuild_plan sees album_ set and builds the album plan.
    rebuild_plan();
}

void UpgradePanel::rebuild_album_plan(GenreProfile profile, Intensity intensity) {
    // The old plan, its previews and the chain are dropped first, so a planner failure leaves none
    // of them behind.
    album_->plan.reset();
    album_->previews.clear();
    album_previews_wanted_ = false;
    plan_.reset();
    ui_.modules->clear();
    ui_.album_summary->clear();
    invalidate_preview();
    // Requires a finished analysis; rebuild_plan reaches this only when analysis_ is set, which
    // album mode sets from the album analysis.
    album_->plan = upgrade::build_album_plan(*album_->analysis, profile, intensity);
    ui_.album_summary->setText(album_summary_text(*album_->plan));
    show_album_tracks();
    show_album_track();
    ui_.improve->setEnabled(!operation_running());
}

void UpgradePanel::show_album_tracks() {
    if (!album_) return;
    QTableWidget* table = ui_.album_tracks;
    const int count = static_cast<int>(album_->tracks.size());
    table->setRowCount(count);
    // Existing items are reused and only missing ones created, so the table keeps its items across
    // refreshes.
    const auto cell = [table](int row, int column, const QString& text) {
        QTableWidgetItem* item = table->item(row, column);
        if (!item) {
            item = new QTableWidgetItem();
            table->setItem(row, column, item);
        }
        item->setText(text);
    };
    for (int row = 0; row < count; ++row) {
        const auto i = static_cast<std::size_t>(row);
        cell(row, ALBUM_NUMBER, QString::number(row + 1));
        cell(row, ALBUM_TITLE, album_->choices[i].title);
        // A dash stands until the album analysis arrives; the target waits for the plan the same
        // way.
        QString before = QStringLiteral("—");
        if (album_->analysis) {
            const AnalysisResult& a = album_->analysis->tracks[i].analysis;
            before = QStringLiteral("%1 LUFS · %2 dBTP")
                         .arg(db_text(a.integrated_lufs), db_text(a.true_peak_db));
        }
        cell(row, ALBUM_BEFORE, before);
        cell(row, ALBUM_TARGET,
             album_->plan ? db_text(album_->plan->tracks[i].plan.target_lufs) +
                                QStringLiteral(" LUFS")
                          : QStringLiteral("—"));
        cell(row, ALBUM_STATE, album_track_state(*album_, row));
    }
    QComboBox* selector = ui_.track_selector;
    // Both blockers keep the rebuild from firing select_album_track through the selector or the
    // table; they are lifted when the method returns.
    const QSignalBlocker quiet(selector);
    const QSignalBlocker quiet_table(table);
    selector->clear();
    for (int row = 0; row < count; ++row) {
        selector->addItem(
            album_track_label(row, album_->choices[static_cast<std::size_t>(row)].title));
    }
    // The selector and the table are put back on the selected track after the rebuild.
    selector->setCurrentIndex(album_->selected);
    table->selectRow(album_->selected);
}

void UpgradePanel::show_album_track() {
    // Requires album mode: album_ is read without a check.
    const auto i = static_cast<std::size_t>(album_->selected);
    const upgrade::ExportChoices& choices = album_->choices[i];
    ui_.title->setText(choices.title);
    // The selected track becomes source_ and its analysis, plan and preview fill the single-file
    // fields, so playback and buttons work as for one file.
    source_ = album_->tracks[i].path;
    analysis_.reset();
    plan_.reset();
    preview_.reset();
    if (album_->analysis) {
        analysis_ = album_->analysis->tracks[i].analysis;
        QStringList verdicts;
        for (const auto& [name, status] : analysis_->statuses) {
            verdicts << name + QStringLiteral(": ") + status;
        }
        ui_.diagnosis->setText(album_track_label(album_->selected, choices.title) +
                               QStringLiteral(" — ") + verdicts.join(QStringLiteral(" · ")));
        ui_.advanced->setPlainText(analysis_measurement_lines(*analysis_));
    }
    if (album_->plan) {
        plan_ = album_->plan->tracks[i].plan;
        ui_.modules->setPlainText(plan_lines(*plan_));
    }
    // The selected track shows its preview only if one was made for the current plan.
    if (const auto found = album_->previews.find(album_->selected); found != album_->previews.end()) {
        preview_ = found->second;
    }
}

void UpgradePanel::store_album_fields() {
    upgrade::ExportChoices& choices = album_->choices[static_cast<std::size_t>(album_->selected)];
    // Only the title is per track; artist, album and genre are album-wide fields read at export.
    choices.title = ui_.title->text();
}

void UpgradePanel::select_album_track(int index) {
    // An invalid index or the track already selected changes nothing.
    if (!album_ || index < 0 || index >= static_cast<int>(album_->tracks.size()) ||
        index == album_->selected) {
        return;
    }
    // Position, playing state and side are taken before the switch, so the next track's pair can
    // resume at the same moment.
    const qint64 position = player_->position();
    const bool was_playing = player_->playing();
    const bool upgraded_side = ui_.upgraded_button->isChecked();
    // The title typed for the track being left is stored before the index moves.
    store_album_fields();
    album_->selected = index;
    show_album_tracks();
    show_album_track();
    ui_.improve->setEnabled(analysis_.has_value() && !operation_running());
    // A track without a preview empties the player; the note says whether the chain of previews
    // will reach it.
    if (!preview_) {
        // Its preview is made next if the album's previews are being made.
        pair_runner_->discard();
        player_->release();
        ui_.play_button->setText(UPGRADE_PLAY_TEXT);
        follow_position(false);
        set_preview_buttons_enabled(false);
        ui_.export_button->setEnabled(false);
        ui_.preview_note->setText(album_previews_wanted_ ? PREVIEW_BEING_MADE : NO_PREVIEW_YET);
        return;
    }
    ui_.original_button->setChecked(!upgraded_side);
    ui_.upgraded_button->setChecked(upgraded_side);
    ui_.export_button->setEnabled(!operation_running());
    // track_switch_position fits the kept position to the new preview's length before the pair is
    // loaded.
    load_pair(*preview_,
              PairResume{track_switch_position(position, preview_->duration_seconds),
                         upgraded_side, was_playing});
}

void UpgradePanel::make_next_album_preview() {
    if (!album_ || !album_->plan || operation_running()) return;
    // next_preview picks the next track to preview; when none is left the chain ends.
    const std::optional<int> next = album_->next_preview();
    if (!next) {
        album_previews_wanted_ = false;
        return;
    }
    const int index = *next;
    const auto i = static_cast<std::size_t>(index);
    const QString preview_source = album_->tracks[i].path;
    const AnalysisResult preview_analysis = album_->analysis->tracks[i].analysis;
    const ProcessingPlan preview_plan = album_->plan->tracks[i].plan;
    // The whole album plan is captured so a preview made for a plan changed since is dropped.
    const upgrade::AlbumPlan album_plan = *album_->plan;
    const double start = static_cast<double>(ui_.preview_start->value());
    // The row of the track being previewed shows its state in the table while the job runs.
    album_->previewing = index;
    show_album_tracks();
    start_operation<PreviewResult>(
        preview_job(preview_source, preview_analysis, preview_plan, start),
        [this, index, album_plan](PreviewResult result) {
            // A preview made for a plan that has since changed is dropped.
            if (!album_ || album_->plan != album_plan) return;
            album_->previews[index] = result;
            album_->previewing.reset();
            show_album_tracks();
            // The preview becomes the page's only if its track is still selected; otherwise it
            // waits in previews.
            if (index == album_->selected) preview_finished(result);
        },
        QStringLiteral("Создаётся A/B-превью: %1")
            .arg(album_track_label(index, album_->choices[i].title)));
}

void UpgradePanel::export_album_results() {
    if (!album_ || !album_->analysis || !album_->plan || !output_dir_ || operation_running()) {
        return;
    }
    // The title typed for the selected track is stored first, or the export would use the older
    // one.
    store_album_fields();
    const QString album_title = ui_.album->text().trimmed();
    upgrade::AlbumExportRequest request;
    for (std::size_t i = 0; i < album_->choices.size(); ++i) {
        upgrade::ExportChoices choices = album_->choices[i];
        // Artist, album, genre, folder, cover and formats are the same for every track; only the
        // title and the source differ.
        choices.artist = ui_.artist->text();
        choices.album = album_title;
        choices.genre = ui_.genre->text();
        choices.output_dir = *output_dir_;
        choices.cover_source = cover_source_;
        choices.formats = chosen_formats();
        // The first track with a problem stops the export, and its label says which track.
        if (const auto problem = upgrade::export_problem(choices)) {
            dialogs_->warning(this, _problem_title(*problem),
                              album_track_label(static_cast<int>(i), choices.title) +
                                  QStringLiteral(": ") + upgrade::export_problem_text(*problem));
            return;
        }
        request.tracks.push_back(std::move(choices));
    }
    request.output_dir = *output_dir_;
    // The album's artist is the first track's; a blank album title falls back to the first track's
    // title.
    request.artist = request.tracks.front().artist.trimmed();
    request.album = album_title.isEmpty() ? request.tracks.front().title.trimmed() : album_title;
    request.analysis = *album_->analysis;
    request.plan = *album_->plan;

    album_->exported.reset();
    // -1 marks a track whose export has not started yet.
    album_->export_percent.assign(album_->tracks.size(), -1);
    show_album_tracks();
    using TrackPercent = std::pair<int, int>;
    // The sink carries each track's progress from the worker to the window thread for the next
    // operation started on runner_.
    const auto deliver = runner_->sink_for_next<TrackPercent>([this](TrackPercent reached) {
        // Progress that arrives after the album was left, or for a row that no longer exists, is
        // dropped.
        if (!album_ || reached.first >= static_cast<int>(album_->export_percent.size())) return;
        int& percent = album_->export_percent[static_cast<std::size_t>(reached.first)];
        // A track's percent only rises: 40 arriving after 55 is ignored.
        if (reached.second <= percent) return;
        percent = reached.second;
        show_album_tracks();
    });
    request.track_progress = [deliver](int track, int percent, const QString&) {
        deliver({track, percent});
    };
    // The sources are compared on completion so a result for another album is dropped.
    const std::vector<QString> sources = album_->sources();
    start_operation<upgrade::AlbumExportResult>(
        [request](const ProgressCallback& on_progress, const CancelCallback& cancelled) {
            try {
                return upgrade::export_album(request, on_progress, cancelled);
            } catch (const Cancelled&) {
                throw RenderCancelled(QStringLiteral("Экспорт отменён пользователем."));
            }
        },
        [this, sources](upgrade::AlbumExportResult result) {
            album_export_finished(sources, result);
        },
        QStringLiteral("Экспортируется альбом"));
}

void UpgradePanel::album_export_finished(const std::vector<QString>& sources,
                                         const upgrade::AlbumExportResult& result) {
    // A result for an album no longer open is dropped.
    if (!album_ || album_->sources() != sources) return;
    album_->exported = result;
    album_->export_percent.clear();
    show_album_tracks();
    // The runner told it was free before this result arrived.
    ui_.use_in_release->setEnabled(album_->from_release && !operation_running());
    QString text = QStringLiteral("Треки альбома и album-report.json сохранены:\n") +
                   QDir::toNativeSeparators(result.output_dir);
    // Only an album from the release offers swapping its masters into the release.
    if (album_->from_release) {
        text += QStringLiteral("\n\n«Использовать в релизе» заменит исходники треков релиза "
                               "этими мастерами 24-bit.");
    }
    dialogs_->information(this, QStringLiteral("KR-T — экспорт завершён"), text);
}

void UpgradePanel::use_in_release() {
    // Needs an album from the release, a finished export and a free runner.
    if (!album_ || !album_->from_release || !album_->exported || operation_running()) return;
    const std::vector<QString> sources = album_->sources();
    const upgrade::AlbumExportResult exported = *album_->exported;
    start_operation<std::vector<upgrade::SourceSwap>>(
        [sources, exported](const ProgressCallback&, const CancelCallback& cancelled) {
            // The check runs on runner_; the swaps it returns are handed on through masters_ready.
            return upgrade::master_swaps(sources, exported, cancelled);
        },
        [this](std::vector<upgrade::SourceSwap> swaps) { Q_EMIT masters_ready(swaps); },
        QStringLiteral("Мастера проверяются для релиза"));
}

// ---- Drag and drop ----

void UpgradePanel::dragEnterEvent(QDragEnterEvent* event) {
    // A drag is accepted if any of its URLs is a local file with a supported extension, and only
    // while no operation runs.
    if (!operation_running() && event->mimeData()->hasUrls()) {
        for (const QUrl& url : event->mimeData()->urls()) {
            if (url.isLocalFile() && _is_supported_audio(url.toLocalFile())) {
                event->acceptProposedAction();
                return;
            }
        }
    }
    event->ignore();
}

void UpgradePanel::dropEvent(QDropEvent* event) {
    QStringList audio;
    if (!operation_running()) {
        for (const QUrl& url : event->mimeData()->urls()) {
            const QString path = url.toLocalFile();
            // Non-local URLs give an empty path and are skipped.
            if (!path.isEmpty() && _is_supported_audio(path)) audio << path;
        }
    }
    if (audio.isEmpty()) {
        event->ignore();
        return;
    }
    // Only the first supported file becomes the source: dropping three files opens the first,
    // never an album.
    guarded(dialogs_, this, ACTION_FAILED_TITLE, [&] { set_source(audio.first()); });
    event->acceptProposedAction();
}

// ---- Helpers ----

void UpgradePanel::release_preview_files() {
    // Stopped and unloaded first, and a read of the pair told to stop: a file still held open
    // cannot be removed on Windows.
    pair_runner_->discard();
    player_->release();
    ui_.play_button->setText(UPGRADE_PLAY_TEXT);
    follow_position(false);
    // The preview folder is cleaned only after the player let go of its files.
    preview_service_->cleanup();
}

void UpgradePanel::follow_position(bool playing) {
    // The timer refreshes the indicator only while playing; show_position then draws the current
    // state once either way.
    if (playing) {
        position_timer_->start();
    } else {
        position_timer_->stop();
    }
    show_position();
}

void UpgradePanel::show_position() {
    // A preview that was invalidated may still be loaded; its length is no longer shown.
    ui_.position_label->setText(
        preview_ ? playback_position_text(player_->position(), player_->duration())
                 : playback_position_text(0, 0));
}

void UpgradePanel::set_preview_buttons_enabled(bool enabled) {
    for (QPushButton* button :
         {ui_.original_button, ui_.upgraded_button, ui_.play_button, ui_.stop_button}) {
        button->setEnabled(enabled);
    }
    // The position label is dimmed along with the playback buttons.
    ui_.position_label->setEnabled(enabled);
}

void UpgradePanel::set_choices_enabled(bool enabled) {
    // Only the source, album, profile and intensity choices are toggled; the cover and output
    // buttons stay usable during an operation.
    ui_.choose_source_button->setEnabled(enabled);
    ui_.choose_album_button->setEnabled(enabled);
    ui_.profile->setEnabled(enabled);
    for (const auto& [intensity, button] : ui_.intensity_buttons) button->setEnabled(enabled);
}

void UpgradePanel::set_progress_complete(bool complete) {
    // The style sheet colours the bar through "complete"; unpolish and polish make it read the new
    // value.
    ui_.progress->setProperty("complete", complete);
    ui_.progress->style()->unpolish(ui_.progress);
    ui_.progress->style()->polish(ui_.progress);
}

}  // namespace vornax
