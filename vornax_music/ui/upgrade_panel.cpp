#include "vornax_music/ui/upgrade_panel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "vornax_music/platform/brand.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/services/tag_reader.h"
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

const QString PLAYBACK_UNAVAILABLE = QStringLiteral("Воспроизведение недоступно");
const QString RESULT_ERROR = QStringLiteral("Ошибка результата");
const QString NO_PREVIEW_YET = QStringLiteral("Превью ещё не создано");
const QString PREVIEW_BEING_MADE = QStringLiteral("Создаётся A/B-превью");
// About ten refreshes a second: the indicator shows tenths of a second.
constexpr int POSITION_REFRESH_MS = 100;

// max(0, the integer part of x), the fraction dropped toward zero.
int _whole_seconds(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(std::trunc(x));
}

QString _error_text(const std::exception& error) {
    if (const auto* own = dynamic_cast<const KrtError*>(&error)) return own->message();
    return QString::fromUtf8(error.what());
}

bool _is_supported_audio(const QString& path) {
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
    return QString();
}

}  // namespace

namespace detail {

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

UpgradePanel::UpgradePanel(Dialogs* dialogs, QWidget* parent)
    : UpgradePanel(dialogs, nullptr, parent) {}

UpgradePanel::UpgradePanel(Dialogs* dialogs, PreviewPlayer* player, QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs_or_default(dialogs)),
      ui_(build_upgrade_panel_controls(this)),
      player_(player ? player : new PreviewPlayer(this)),
      runner_(new OperationRunner(this)),
      position_timer_(new QTimer(this)),
      preview_service_(std::make_shared<upgrade::PreviewService>()) {
    player_->setParent(this);
    position_timer_->setInterval(POSITION_REFRESH_MS);
    connect(position_timer_, &QTimer::timeout, this, &UpgradePanel::show_position);
    setAcceptDrops(true);
    connect_controls();
}

UpgradePanel::~UpgradePanel() { shutdown(); }

void UpgradePanel::connect_controls() {
    // Whatever a button's work throws ends in a message, never outside the event loop.
    const auto on_click = [this](QPushButton* button, auto work) {
        connect(button, &QPushButton::clicked, this, guarded_slot(dialogs_, this, work));
    };
    on_click(ui_.choose_source_button, [this] { choose_source(); });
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
    connect(runner_, &OperationRunner::idle, this, &UpgradePanel::operation_released);

    // A planner failure reached from a choice is shown like one reached from an analysis.
    const auto rebuild_from_choice = [this] {
        try {
            rebuild_plan();
        } catch (const std::exception& error) {
            show_result_error(_error_text(error));
        }
    };
    connect(ui_.profile, &QComboBox::currentTextChanged, this, rebuild_from_choice);
    for (const auto& [intensity, button] : ui_.intensity_buttons) {
        connect(button, &QPushButton::clicked, this, rebuild_from_choice);
    }
}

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
    if (!path.isEmpty()) set_source(path);
}

void UpgradePanel::set_source(const QString& path) {
    if (operation_running()) return;
    const QFileInfo info(path);
    if (!_is_supported_audio(path) || !info.isFile()) {
        dialogs_->warning(this, QStringLiteral("Файл не поддерживается"), info.fileName());
        return;
    }
    release_preview_files();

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
    output_dir_ = upgrade_output_folder(path);
    ui_.output_label->setText(QDir::toNativeSeparators(*output_dir_));
    fill_fields_from_tags(path);
    invalidate_preview();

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
        tags = read_tags(path);
    } catch (const std::exception&) {
        // Unreadable tags only lose the prefill.
        tags = ReadTags();
    }
    const QString base_name = QFileInfo(path).completeBaseName();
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
    for (const auto& [name, status] : analysis_->statuses) {
        verdicts << name + QStringLiteral(": ") + status;
    }
    ui_.diagnosis->setText(verdicts.join(QStringLiteral(" · ")));
    ui_.advanced->setPlainText(analysis_measurement_lines(*analysis_));

    ui_.preview_start->setMaximum(_whole_seconds(analysis_->duration - 1.0));
    ui_.preview_start->setValue(upgrade::default_preview_start(analysis_->duration));

    rebuild_plan();
}

void UpgradePanel::rebuild_plan() {
    const GenreProfile chosen_profile =
        upgrade::genre_profile_from_text(ui_.profile->currentText());
    ui_.profile_help->setText(upgrade::PRESETS.at(chosen_profile).description);
    if (!analysis_) return;

    Intensity chosen_intensity = Intensity::STANDARD;
    for (const auto& [intensity, button] : ui_.intensity_buttons) {
        if (button->isChecked()) chosen_intensity = intensity;
    }
    // The old plan and its preview go first, so a planner failure leaves neither behind.
    plan_.reset();
    ui_.modules->clear();
    invalidate_preview();
    plan_ = upgrade::build_processing_plan(*analysis_, chosen_profile, chosen_intensity);
    ui_.modules->setPlainText(plan_lines(*plan_));
    ui_.improve->setEnabled(!operation_running());
}

// ---- The operation runner ----

void UpgradePanel::begin_operation(const QString& message) {
    set_progress_complete(false);
    ui_.progress->setValue(0);
    ui_.progress->setFormat(message);
    ui_.cancel->setEnabled(true);
    ui_.improve->setEnabled(false);
    ui_.export_button->setEnabled(false);
    set_choices_enabled(false);
}

void UpgradePanel::operation_progress(int value, const QString& message) {
    ui_.progress->setValue(value);
    ui_.progress->setFormat(QStringLiteral("%1% · %2").arg(QString::number(value), message));
}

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
    ui_.improve->setEnabled(analysis_.has_value());
    ui_.export_button->setEnabled(preview_.has_value());
    if (!preview_ && ui_.preview_note->text() == PREVIEW_BEING_MADE) {
        ui_.preview_note->setText(NO_PREVIEW_YET);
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
    set_choices_enabled(true);
}

void UpgradePanel::show_result_error(const QString& message) {
    dialogs_->critical(this, RESULT_ERROR, message);
}

void UpgradePanel::cancel_operation() {
    if (!operation_running()) return;
    runner_->cancel();
    ui_.cancel->setEnabled(false);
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
    preview_.reset();
    stop_playback();
    ui_.export_button->setEnabled(false);
    // A preview being made for the old plan is as good as discarded.
    if (had_preview || ui_.preview_note->text() == PREVIEW_BEING_MADE) {
        ui_.preview_note->setText(
            QStringLiteral("После изменения плана создайте A/B-превью заново"));
    }
    set_preview_buttons_enabled(false);
}

void UpgradePanel::create_preview() {
    // A running operation would ignore the start and the preview would be lost for nothing.
    if (!source_ || !analysis_ || !plan_ || operation_running()) return;
    // The plan stands: the note says a new preview is on its way, not that the plan changed.
    invalidate_preview();
    ui_.preview_note->setText(PREVIEW_BEING_MADE);

    const QString preview_source = *source_;
    const AnalysisResult preview_analysis = *analysis_;
    const ProcessingPlan preview_plan = *plan_;
    const double start = static_cast<double>(ui_.preview_start->value());
    start_operation<PreviewResult>(
        [service = preview_service_, preview_source, preview_analysis, preview_plan, start](
            const ProgressCallback& on_progress, const CancelCallback& cancelled) mutable {
            // The service is let go of as the job ends: a job that outlived the page then takes
            // its own preview folder with the service.
            const std::shared_ptr<upgrade::PreviewService> owned = std::move(service);
            return owned->create(preview_source, preview_analysis, preview_plan, start, on_progress,
                                 cancelled);
        },
        [this, preview_source, preview_plan](PreviewResult result) {
            // A preview of another source or another plan than the current one is dropped.
            if (source_ == preview_source && plan_ == preview_plan) preview_finished(result);
        },
        QStringLiteral("Создаётся A/B-превью"));
}

void UpgradePanel::preview_finished(const PreviewResult& result) {
    preview_ = result;
    ui_.preview_note->setText(preview_note_text(*preview_));
    set_preview_buttons_enabled(true);
    ui_.export_button->setEnabled(true);
    player_->set_pair(preview_->original, preview_->upgraded);
    switch_preview(false);
    show_position();
}

void UpgradePanel::switch_preview(bool upgraded) {
    if (!preview_) return;
    player_->switch_side(upgraded);
    ui_.original_button->setChecked(!upgraded);
    ui_.upgraded_button->setChecked(upgraded);
    show_position();
}

void UpgradePanel::toggle_playback() {
    if (player_->playing()) {
        player_->pause();
        ui_.play_button->setText(UPGRADE_PLAY_TEXT);
        follow_position(false);
        return;
    }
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
    if (path.isEmpty()) return;
    cover_source_ = path;
    ui_.cover_label->setText(QFileInfo(path).fileName());
    ui_.remove_cover->setEnabled(true);
}

void UpgradePanel::clear_cover() {
    cover_source_.reset();
    ui_.cover_label->setText(UPGRADE_NOT_CHOSEN);
    ui_.remove_cover->setEnabled(false);
}

void UpgradePanel::choose_output() {
    const QString folder =
        dialogs_->existing_directory(this, QStringLiteral("Папка для результатов"), QString());
    if (folder.isEmpty()) return;
    output_dir_ = folder;
    ui_.output_label->setText(folder);
}

void UpgradePanel::export_results() {
    if (!source_ || !analysis_ || !plan_ || !output_dir_) return;
    upgrade::ExportChoices choices;
    choices.source = *source_;
    choices.output_dir = *output_dir_;
    choices.title = ui_.title->text();
    choices.artist = ui_.artist->text();
    choices.album = ui_.album->text();
    choices.genre = ui_.genre->text();
    choices.cover_source = cover_source_;
    const std::pair<QCheckBox*, const char*> boxes[] = {
        {ui_.export_wav, "wav24"}, {ui_.export_flac, "flac24"}, {ui_.export_mp3, "mp3"}};
    for (const auto& [box, id] : boxes) {
        if (box->isChecked()) choices.formats << QLatin1String(id);
    }
    // An empty format list is left to the exporter, whose failure names it.
    if (const auto problem = upgrade::export_problem(choices)) {
        dialogs_->warning(this, _problem_title(*problem), upgrade::export_problem_text(*problem));
        return;
    }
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
                result.loudness_summary =
                    upgrade::export_loudness_summary(request, result, cancelled);
                return result;
            } catch (const Cancelled&) {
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
        text += QStringLiteral("\n\n") + result.loudness_summary.join(QLatin1Char('\n'));
    }
    dialogs_->information(this, QStringLiteral("KR-T — экспорт завершён"), text);
}

// ---- Closing ----

void UpgradePanel::shutdown() {
    cancel_operation();
    // Bounded: every tool run notices the cancellation within 0.2 s. An operation still busy
    // with an uninterruptible step afterwards owns all it touches and ends on its own.
    runner_->shutdown();
    release_preview_files();
}

void UpgradePanel::closeEvent(QCloseEvent* event) {
    shutdown();
    QWidget::closeEvent(event);
}

// ---- Drag and drop ----

void UpgradePanel::dragEnterEvent(QDragEnterEvent* event) {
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
            if (!path.isEmpty() && _is_supported_audio(path)) audio << path;
        }
    }
    if (audio.isEmpty()) {
        event->ignore();
        return;
    }
    guarded(dialogs_, this, ACTION_FAILED_TITLE, [&] { set_source(audio.first()); });
    event->acceptProposedAction();
}

// ---- Helpers ----

void UpgradePanel::release_preview_files() {
    // Stopped and unloaded first: a file the player still holds open cannot be removed on
    // Windows.
    player_->release();
    ui_.play_button->setText(UPGRADE_PLAY_TEXT);
    follow_position(false);
    preview_service_->cleanup();
}

void UpgradePanel::follow_position(bool playing) {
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
    ui_.position_label->setEnabled(enabled);
}

void UpgradePanel::set_choices_enabled(bool enabled) {
    ui_.choose_source_button->setEnabled(enabled);
    ui_.profile->setEnabled(enabled);
    for (const auto& [intensity, button] : ui_.intensity_buttons) button->setEnabled(enabled);
}

void UpgradePanel::set_progress_complete(bool complete) {
    ui_.progress->setProperty("complete", complete);
    ui_.progress->style()->unpolish(ui_.progress);
    ui_.progress->style()->polish(ui_.progress);
}

}  // namespace vornax
