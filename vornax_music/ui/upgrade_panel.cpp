#include "vornax_music/ui/upgrade_panel.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "vornax_music/domain/models.h"
#include "vornax_music/platform/brand.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/number_format.h"
#include "vornax_music/services/tag_reader.h"
#include "vornax_music/services/upgrade/analyzer.h"
#include "vornax_music/services/upgrade/exporter.h"
#include "vornax_music/services/upgrade/planner.h"
#include "vornax_music/services/upgrade/presets.h"
#include "vornax_music/ui/dialogs.h"
#include "vornax_music/ui/main_window.h"

namespace vornax {

namespace {

using upgrade::AnalysisResult;
using upgrade::GenreProfile;
using upgrade::Intensity;
using upgrade::ModuleState;
using upgrade::PreviewResult;
using upgrade::ProcessingPlan;

const QString NOT_CHOSEN = QStringLiteral("Не выбрана");
const QString PLAY_TEXT = QStringLiteral("▶ Слушать");
// The first character is the Roman numeral two (U+2161), drawn as a pause sign.
const QString PAUSE_TEXT = QStringLiteral("\u2161 Пауза");
const QString PLAYBACK_UNAVAILABLE = QStringLiteral("Воспроизведение недоступно");

// How long closing waits for a cancelled operation. Every tool run notices the cancellation
// within 0.2 s; only the uninterruptible steps between runs (hashing, tagging) can take longer.
constexpr int SHUTDOWN_WAIT_MS = 30000;

// max(0, the integer part of x), the fraction dropped toward zero.
int _whole_seconds(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(std::trunc(x));
}

QString _count_or_dash(const std::optional<int>& value) {
    if (!value || *value == 0) return QStringLiteral("—");
    return QString::number(*value);
}

// The nine measurement lines of the analysis box.
QString _measurement_lines(const AnalysisResult& a) {
    const QStringList lines = {
        QStringLiteral("Sample rate: %1 Гц").arg(_count_or_dash(a.sample_rate)),
        QStringLiteral("Bit depth: %1 · Каналы: %2")
            .arg(_count_or_dash(a.bit_depth), _count_or_dash(a.channels)),
        QStringLiteral("Integrated: %1 LUFS · LRA: %2 LU")
            .arg(fixed(a.integrated_lufs, 2), fixed(a.loudness_range, 2)),
        QStringLiteral("Sample peak: %1 dBFS · True peak: %2 dBTP")
            .arg(fixed(a.sample_peak_db, 2), fixed(a.true_peak_db, 2)),
        QStringLiteral("RMS: %1 dBFS · Crest: %2 dB")
            .arg(fixed(a.rms_db, 2), fixed(a.crest_factor_db, 2)),
        QStringLiteral("DC offset: %1 · Noise floor: %2 dBFS")
            .arg(fixed(a.dc_offset, 6), fixed(a.noise_floor_db, 2)),
        QStringLiteral("Низ до 160 Гц относительно RMS: %1 dB")
            .arg(fixed(a.low_band_relative_db, 2)),
        QStringLiteral("Clipping peaks: %1 · NaN/Inf: %2/%3")
            .arg(QString::number(a.clipping_peak_count), QString::number(a.nan_count),
                 QString::number(a.inf_count)),
        QStringLiteral("Длительность: %1 сек · Корреляция: %2")
            .arg(fixed(a.duration, 2), a.stereo_correlation ? shortest(*a.stereo_correlation)
                                                            : QStringLiteral("не измерена")),
    };
    return lines.join(QLatin1Char('\n'));
}

// The plan box: its warnings first, then one line per module decision.
QString _plan_lines(const ProcessingPlan& plan) {
    QStringList lines;
    for (const QString& warning : plan.warnings) lines << QStringLiteral("ℹ ") + warning;
    for (const auto& decision : plan.modules) {
        QString mark;
        switch (decision.state) {
            case ModuleState::APPLIED:
                mark = QStringLiteral("✓");
                break;
            case ModuleState::BYPASSED:
                mark = QStringLiteral("—");
                break;
            case ModuleState::WARNING:
                mark = QStringLiteral("!");
                break;
        }
        lines << QStringLiteral("%1 %2: %3").arg(mark, decision.title, decision.reason);
    }
    return lines.join(QLatin1Char('\n'));
}

QString _error_text(const std::exception& error) {
    if (const auto* own = dynamic_cast<const KrtError*>(&error)) return own->message();
    return QString::fromUtf8(error.what());
}

bool _is_supported_audio(const QString& path) {
    return UPGRADE_SUPPORTED.contains(lower_suffix(path));
}

}  // namespace

UpgradePanel::UpgradePanel(Dialogs* dialogs, QWidget* parent)
    : QWidget(parent),
      preview_service(std::make_shared<upgrade::PreviewService>()),
      dialogs_(dialogs_or_default(dialogs)) {
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);

    auto* intro = new QLabel(
        QStringLiteral("Локальный аудиоапгрейд: анализ → безопасный план → A/B-превью → экспорт. "
                       "Исходник никогда не изменяется."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* source_row = new QHBoxLayout();
    source_label =
        new QLabel(QStringLiteral("Перетащите сюда один аудиофайл или выберите его"), this);
    choose_source_button = new QPushButton(QStringLiteral("Выбрать аудио"), this);
    source_row->addWidget(source_label, 1);
    source_row->addWidget(choose_source_button);
    layout->addLayout(source_row);
    connect(choose_source_button, &QPushButton::clicked, this, &UpgradePanel::choose_source);

    auto* analysis_box = new QGroupBox(QStringLiteral("Анализ трека"), this);
    auto* analysis_layout = new QVBoxLayout(analysis_box);
    diagnosis = new QLabel(QStringLiteral("Файл ещё не проанализирован"), analysis_box);
    diagnosis->setWordWrap(true);
    advanced = new QPlainTextEdit(analysis_box);
    advanced->setReadOnly(true);
    advanced->setMaximumHeight(145);
    advanced->setPlaceholderText(
        QStringLiteral("Здесь появятся LUFS, true peak, RMS и другие измерения"));
    analysis_layout->addWidget(diagnosis);
    analysis_layout->addWidget(advanced);
    layout->addWidget(analysis_box);

    auto* choice_row = new QHBoxLayout();
    choice_row->addWidget(new QLabel(QStringLiteral("Жанровый профиль"), this));
    profile = new QComboBox(this);
    for (const auto& row : EnumTable<GenreProfile>::rows) {
        profile->addItem(QString::fromUtf8(row.text));
    }
    choice_row->addWidget(profile, 1);
    intensity_group = new QButtonGroup(this);
    intensity_group->setExclusive(true);
    for (const auto& row : EnumTable<Intensity>::rows) {
        auto* button = new QPushButton(QString::fromUtf8(row.text), this);
        button->setCheckable(true);
        intensity_group->addButton(button);
        intensity_buttons[row.member] = button;
        choice_row->addWidget(button);
    }
    intensity_buttons.at(Intensity::STANDARD)->setChecked(true);
    layout->addLayout(choice_row);

    profile_help = new QLabel(upgrade::PRESETS.at(GenreProfile::AUTO).description, this);
    profile_help->setObjectName(QStringLiteral("subtitle"));
    layout->addWidget(profile_help);

    auto* modules_box = new QGroupBox(QStringLiteral("Модули улучшения"), this);
    auto* modules_layout = new QVBoxLayout(modules_box);
    modules = new QPlainTextEdit(modules_box);
    modules->setReadOnly(true);
    modules->setMaximumHeight(150);
    modules->setPlaceholderText(QStringLiteral("План появится после анализа"));
    modules_layout->addWidget(modules);
    layout->addWidget(modules_box);

    auto* data_box = new QGroupBox(QStringLiteral("Данные и обложка результата"), this);
    auto* form = new QFormLayout(data_box);
    artist = new QLineEdit(data_box);
    title = new QLineEdit(data_box);
    album = new QLineEdit(data_box);
    genre = new QLineEdit(data_box);
    form->addRow(QStringLiteral("Исполнитель"), artist);
    form->addRow(QStringLiteral("Название"), title);
    form->addRow(QStringLiteral("Альбом / релиз"), album);
    form->addRow(QStringLiteral("Жанр"), genre);
    auto* cover_row = new QHBoxLayout();
    cover_label = new QLabel(NOT_CHOSEN, data_box);
    choose_cover_button = new QPushButton(QStringLiteral("Выбрать обложку"), data_box);
    remove_cover = new QPushButton(QStringLiteral("Убрать"), data_box);
    remove_cover->setEnabled(false);
    cover_row->addWidget(cover_label, 1);
    cover_row->addWidget(choose_cover_button);
    cover_row->addWidget(remove_cover);
    form->addRow(QStringLiteral("Обложка"), cover_row);
    auto* output_row = new QHBoxLayout();
    output_label = new QLabel(NOT_CHOSEN, data_box);
    choose_output_button = new QPushButton(QStringLiteral("Выбрать папку"), data_box);
    output_row->addWidget(output_label, 1);
    output_row->addWidget(choose_output_button);
    form->addRow(QStringLiteral("Куда сохранить"), output_row);
    layout->addWidget(data_box);
    connect(choose_cover_button, &QPushButton::clicked, this, &UpgradePanel::choose_cover);
    connect(remove_cover, &QPushButton::clicked, this, &UpgradePanel::clear_cover);
    connect(choose_output_button, &QPushButton::clicked, this, &UpgradePanel::choose_output);

    auto* action_row = new QHBoxLayout();
    action_row->addWidget(new QLabel(QStringLiteral("Начало превью"), this));
    preview_start = new QSpinBox(this);
    preview_start->setRange(0, 86400);
    preview_start->setSuffix(QStringLiteral(" сек"));
    preview_start->setValue(0);
    action_row->addWidget(preview_start);
    action_row->addStretch();
    improve = new QPushButton(QStringLiteral("Улучшить трек и создать A/B"), this);
    improve->setObjectName(QStringLiteral("primary"));
    improve->setEnabled(false);
    cancel = new QPushButton(QStringLiteral("Отменить"), this);
    cancel->setEnabled(false);
    action_row->addWidget(improve);
    action_row->addWidget(cancel);
    layout->addLayout(action_row);
    connect(improve, &QPushButton::clicked, this, &UpgradePanel::create_preview);
    connect(cancel, &QPushButton::clicked, this, &UpgradePanel::cancel_operation);

    progress = new QProgressBar(this);
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(true);
    progress->setFormat(QStringLiteral("Готово к анализу"));
    layout->addWidget(progress);

    auto* compare_box =
        new QGroupBox(QStringLiteral("Сравнение с одинаковой воспринимаемой громкостью"), this);
    auto* compare_row = new QHBoxLayout(compare_box);
    original_button = new QPushButton(QStringLiteral("Оригинал"), compare_box);
    original_button->setCheckable(true);
    upgraded_button = new QPushButton(QStringLiteral("KR-T"), compare_box);
    upgraded_button->setCheckable(true);
    play_button = new QPushButton(PLAY_TEXT, compare_box);
    stop_button = new QPushButton(QStringLiteral("■ Стоп"), compare_box);
    preview_note = new QLabel(QStringLiteral("Превью ещё не создано"), compare_box);
    // The note of a ready preview is long; unwrapped it would widen the whole page.
    preview_note->setWordWrap(true);
    compare_row->addWidget(original_button);
    compare_row->addWidget(upgraded_button);
    compare_row->addWidget(play_button);
    compare_row->addWidget(stop_button);
    compare_row->addWidget(preview_note, 1);
    layout->addWidget(compare_box);
    set_preview_buttons_enabled(false);
    connect(original_button, &QPushButton::clicked, this, [this] { switch_preview(false); });
    connect(upgraded_button, &QPushButton::clicked, this, [this] { switch_preview(true); });
    connect(play_button, &QPushButton::clicked, this, &UpgradePanel::toggle_playback);
    connect(stop_button, &QPushButton::clicked, this, &UpgradePanel::stop_playback);

    audio_output = new QAudioOutput(this);
    audio_output->setVolume(0.8f);
    player = new QMediaPlayer(this);
    player->setAudioOutput(audio_output);
    connect(player, &QMediaPlayer::errorOccurred, this, &UpgradePanel::player_error);
    connect(player, &QMediaPlayer::mediaStatusChanged, this, &UpgradePanel::player_status_changed);

    auto* export_row = new QHBoxLayout();
    export_wav = new QCheckBox(QStringLiteral("Мастер WAV 24-bit"), this);
    export_flac = new QCheckBox(QStringLiteral("Мастер FLAC 24-bit"), this);
    export_flac->setChecked(true);
    export_mp3 = new QCheckBox(QStringLiteral("Для публикации MP3 320"), this);
    export_mp3->setChecked(true);
    export_button = new QPushButton(QStringLiteral("Экспортировать результаты"), this);
    export_button->setObjectName(QStringLiteral("primary"));
    export_button->setEnabled(false);
    export_row->addWidget(export_wav);
    export_row->addWidget(export_flac);
    export_row->addWidget(export_mp3);
    export_row->addStretch();
    export_row->addWidget(export_button);
    layout->addLayout(export_row);
    // A window taller than the page leaves its spare room below the controls.
    layout->addStretch();
    connect(export_button, &QPushButton::clicked, this, &UpgradePanel::export_results);

    // Connected last, so filling the choices runs no plan building. A planner failure reached
    // from a choice is shown like one reached from an analysis.
    const auto rebuild_from_choice = [this] {
        try {
            rebuild_plan();
        } catch (const std::exception& error) {
            dialogs_->critical(this, QStringLiteral("Ошибка результата"), _error_text(error));
        }
    };
    connect(profile, &QComboBox::currentTextChanged, this, rebuild_from_choice);
    for (const auto& [intensity, button] : intensity_buttons) {
        connect(button, &QPushButton::clicked, this, rebuild_from_choice);
    }
}

UpgradePanel::~UpgradePanel() { shutdown(); }

// ---- Source, analysis and plan ----

void UpgradePanel::choose_source() {
    const QString path = dialogs_->open_file_name(
        this, QStringLiteral("Выберите аудиофайл"), QString(),
        QStringLiteral("Аудио (*.wav *.flac *.mp3 *.m4a *.aac *.aif *.aiff *.ogg *.opus)"));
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

    source = path;
    analysis.reset();
    plan.reset();
    preview.reset();
    // The measurements and the plan of the previous file must not stand beside the new name.
    diagnosis->setText(QStringLiteral("Файл ещё не проанализирован"));
    advanced->clear();
    modules->clear();

    source_label->setText(info.fileName());
    output_dir = info.absolutePath();
    output_label->setText(QDir::toNativeSeparators(*output_dir));

    ReadTags tags;
    try {
        tags = read_tags(path);
    } catch (const std::exception&) {
        // Unreadable tags only lose the prefill.
        tags = ReadTags();
    }
    const QString base_name = info.completeBaseName();
    title->setText(tags.title.trimmed().isEmpty() ? base_name : tags.title);
    artist->setText(tags.artist);
    album->setText(tags.album.trimmed().isEmpty() ? base_name : tags.album);
    genre->setText(tags.genre);

    invalidate_preview();

    const QString analysed = path;
    start_operation(
        [analysed](const ProgressCallback& on_progress, const CancelCallback& cancelled) {
            return std::any(upgrade::AudioAnalyzer().analyze(analysed, on_progress, cancelled));
        },
        [this, analysed](const std::any& value) {
            // An analysis of a file that is no longer the source is dropped.
            if (source == analysed) analysis_finished(value);
        },
        QStringLiteral("Анализируется весь трек"));
}

void UpgradePanel::analysis_finished(const std::any& value) {
    const auto* result = std::any_cast<AnalysisResult>(&value);
    if (!result) throw ProcessingError(QStringLiteral("Получен неизвестный результат анализа."));
    analysis = *result;

    QStringList verdicts;
    for (const auto& [name, status] : analysis->statuses) {
        verdicts << name + QStringLiteral(": ") + status;
    }
    diagnosis->setText(verdicts.join(QStringLiteral(" · ")));
    advanced->setPlainText(_measurement_lines(*analysis));

    preview_start->setMaximum(_whole_seconds(analysis->duration - 1.0));
    preview_start->setValue(_whole_seconds((analysis->duration - 25.0) / 2.0));

    rebuild_plan();
}

void UpgradePanel::rebuild_plan() {
    const GenreProfile chosen_profile = upgrade::genre_profile_from_text(profile->currentText());
    profile_help->setText(upgrade::PRESETS.at(chosen_profile).description);
    if (!analysis) return;

    Intensity chosen_intensity = Intensity::STANDARD;
    for (const auto& [intensity, button] : intensity_buttons) {
        if (button->isChecked()) chosen_intensity = intensity;
    }
    // The old plan and its preview go first, so a planner failure leaves neither behind.
    plan.reset();
    modules->clear();
    invalidate_preview();
    plan = upgrade::build_processing_plan(*analysis, chosen_profile, chosen_intensity);
    modules->setPlainText(_plan_lines(*plan));
    improve->setEnabled(!operation_running());
}

// ---- The operation runner ----

void UpgradePanel::start_operation(UpgradeOperation operation, SuccessHandler success_handler,
                                   const QString& message) {
    if (task_thread_) return;
    set_progress_complete(false);
    progress->setValue(0);
    progress->setFormat(message);
    success_handler_ = std::move(success_handler);

    const quint64 id = ++operation_id_;
    task_thread_ = new QThread(this);
    worker_ = new UpgradeOperationWorker(std::move(operation));
    worker_->moveToThread(task_thread_);

    connect(task_thread_, &QThread::started, worker_, &UpgradeOperationWorker::run);
    // Queued to the window thread; the id drops what a released operation still sends.
    connect(worker_, &UpgradeOperationWorker::progress, this,
            [this, id](int value, const QString& text) {
                if (id == operation_id_) operation_progress(value, text);
            });
    connect(worker_, &UpgradeOperationWorker::finished, this, [this, id](const std::any& value) {
        if (id == operation_id_) operation_finished(value);
    });
    connect(worker_, &UpgradeOperationWorker::failed, this, [this, id](const QString& text) {
        if (id == operation_id_) operation_failed(text);
    });
    // Direct: the thread must be able to end while the window thread waits for it on closing.
    connect(worker_, &UpgradeOperationWorker::finished, task_thread_, &QThread::quit,
            Qt::DirectConnection);
    connect(worker_, &UpgradeOperationWorker::failed, task_thread_, &QThread::quit,
            Qt::DirectConnection);
    connect(task_thread_, &QThread::finished, this, [this, id] {
        if (id == operation_id_) operation_thread_finished();
    });

    cancel->setEnabled(true);
    improve->setEnabled(false);
    export_button->setEnabled(false);
    set_choices_enabled(false);
    task_thread_->start();
}

void UpgradePanel::operation_progress(int value, const QString& message) {
    progress->setValue(value);
    progress->setFormat(QStringLiteral("%1% · %2").arg(QString::number(value), message));
}

void UpgradePanel::operation_finished(const std::any& value) {
    set_progress_complete(true);
    progress->setValue(100);
    progress->setFormat(QStringLiteral("Готово · 100%"));
    cancel->setEnabled(false);
    if (!success_handler_) return;
    try {
        success_handler_(value);
    } catch (const std::exception& error) {
        dialogs_->critical(this, QStringLiteral("Ошибка результата"), _error_text(error));
    }
}

void UpgradePanel::operation_failed(const QString& message) {
    set_progress_complete(false);
    progress->setValue(0);
    progress->setFormat(QStringLiteral("Операция не завершена"));
    cancel->setEnabled(false);
    improve->setEnabled(analysis.has_value());
    export_button->setEnabled(preview.has_value());
    dialogs_->critical(this,
                       brand::APP_NAME + QLatin1Char(' ') + brand::VERSION +
                           QStringLiteral(" — операция не завершена"),
                       message);
}

void UpgradePanel::operation_thread_finished() {
    if (task_thread_) {
        // The thread has emitted finished; wait for its last steps before deleting its worker,
        // which nothing else references any more.
        task_thread_->wait();
        delete worker_;
        task_thread_->deleteLater();
    }
    task_thread_ = nullptr;
    worker_ = nullptr;
    success_handler_ = nullptr;
    improve->setEnabled(analysis.has_value());
    export_button->setEnabled(preview.has_value());
    set_choices_enabled(true);
}

void UpgradePanel::cancel_operation() {
    if (!worker_) return;
    worker_->cancelled = true;
    cancel->setEnabled(false);
    progress->setFormat(QStringLiteral("Отмена…"));
}

// ---- Preview and playback ----

void UpgradePanel::stop_playback() {
    player_stop();
    play_requested_ = false;
    play_button->setText(PLAY_TEXT);
}

void UpgradePanel::invalidate_preview() {
    stop_playback();
    preview.reset();
    export_button->setEnabled(false);
    preview_note->setText(QStringLiteral("После изменения плана создайте A/B-превью заново"));
    set_preview_buttons_enabled(false);
}

void UpgradePanel::create_preview() {
    // A running operation would ignore the start and the preview would be lost for nothing.
    if (!source || !analysis || !plan || operation_running()) return;
    invalidate_preview();

    const QString preview_source = *source;
    const AnalysisResult preview_analysis = *analysis;
    const ProcessingPlan preview_plan = *plan;
    const double start = static_cast<double>(preview_start->value());
    const std::shared_ptr<upgrade::PreviewService> service = preview_service;
    start_operation(
        [service, preview_source, preview_analysis, preview_plan, start](
            const ProgressCallback& on_progress, const CancelCallback& cancelled) {
            return std::any(service->create(preview_source, preview_analysis, preview_plan, start,
                                            on_progress, cancelled));
        },
        [this, preview_source, preview_plan](const std::any& value) {
            // A preview of another source or another plan than the current one is dropped.
            if (source == preview_source && plan == preview_plan) preview_finished(value);
        },
        QStringLiteral("Создаётся A/B-превью"));
}

void UpgradePanel::preview_finished(const std::any& value) {
    const auto* result = std::any_cast<PreviewResult>(&value);
    if (!result) throw ProcessingError(QStringLiteral("Получен неизвестный результат превью."));
    preview = *result;
    preview_note->setText(
        QStringLiteral("%1–%2 сек · громкость A/B уравнена · preview PCM 16-bit. Финальный рендер "
                       "использует постоянное усиление и выбранное качество.")
            .arg(fixed(preview->start_seconds, 1),
                 fixed(preview->start_seconds + preview->duration_seconds, 1)));
    set_preview_buttons_enabled(true);
    export_button->setEnabled(true);
    switch_preview(false);
}

void UpgradePanel::switch_preview(bool upgraded) {
    if (!preview) return;
    const qint64 position = player_position();
    const bool was_playing = player_playing();
    player_stop();
    player_set_source(upgraded ? preview->upgraded : preview->original);
    player_set_position(position);
    original_button->setChecked(!upgraded);
    upgraded_button->setChecked(upgraded);
    if (was_playing) player_play();
}

void UpgradePanel::toggle_playback() {
    if (player_playing()) {
        player_pause();
        play_requested_ = false;
        play_button->setText(PLAY_TEXT);
        return;
    }
    if (!audio_output_available()) {
        dialogs_->warning(this, PLAYBACK_UNAVAILABLE,
                          QStringLiteral("На этом компьютере не найдено устройство вывода звука, "
                                         "поэтому превью нельзя прослушать. Создание превью и "
                                         "экспорт работают и без него."));
        return;
    }
    play_requested_ = true;
    player_play();
    play_button->setText(PAUSE_TEXT);
}

void UpgradePanel::player_error(QMediaPlayer::Error error, const QString& text) {
    if (error == QMediaPlayer::NoError || !play_requested_) return;
    // Reported once per press of the play button: a failing backend repeats its error.
    play_requested_ = false;
    play_button->setText(PLAY_TEXT);
    dialogs_->warning(this, PLAYBACK_UNAVAILABLE,
                      QStringLiteral("Не удалось воспроизвести превью: %1").arg(text));
}

void UpgradePanel::player_status_changed(QMediaPlayer::MediaStatus status) {
    if (pending_position_ &&
        (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia)) {
        player->setPosition(*pending_position_);
        pending_position_.reset();
    }
    if (status == QMediaPlayer::EndOfMedia) {
        play_requested_ = false;
        play_button->setText(PLAY_TEXT);
    }
}

// ---- Cover, output folder and export ----

void UpgradePanel::choose_cover() {
    const QString path = dialogs_->open_file_name(
        this, QStringLiteral("Выберите обложку"), QString(),
        QStringLiteral("Изображения (*.jpg *.jpeg *.png *.webp *.tif *.tiff)"));
    if (path.isEmpty()) return;
    cover_source = path;
    cover_label->setText(QFileInfo(path).fileName());
    remove_cover->setEnabled(true);
}

void UpgradePanel::clear_cover() {
    cover_source.reset();
    cover_label->setText(NOT_CHOSEN);
    remove_cover->setEnabled(false);
}

void UpgradePanel::choose_output() {
    const QString folder =
        dialogs_->existing_directory(this, QStringLiteral("Папка для результатов"), QString());
    if (folder.isEmpty()) return;
    output_dir = folder;
    output_label->setText(folder);
}

void UpgradePanel::export_results() {
    if (!source || !analysis || !plan || !output_dir) return;
    QStringList formats;
    if (export_wav->isChecked()) formats << QStringLiteral("wav24");
    if (export_flac->isChecked()) formats << QStringLiteral("flac24");
    if (export_mp3->isChecked()) formats << QStringLiteral("mp3");

    const QString track_title = title->text().trimmed();
    const QString track_artist = artist->text().trimmed();
    QString release_title = album->text().trimmed();
    if (release_title.isEmpty()) release_title = track_title;
    const QString track_genre = genre->text().trimmed();

    if (track_title.isEmpty() || track_artist.isEmpty()) {
        dialogs_->warning(this, QStringLiteral("Не хватает данных"),
                          QStringLiteral("Укажите название и исполнителя."));
        return;
    }
    if (formats.contains(QStringLiteral("mp3")) && !cover_source) {
        dialogs_->warning(
            this, QStringLiteral("Нужна обложка"),
            QStringLiteral(
                "Для публикационного MP3 выберите обложку. Её можно убрать или заменить."));
        return;
    }

    Track track(*source, 1);
    track.title = track_title;
    track.artist = track_artist;
    track.genre = track_genre;
    Release release;
    release.artist = track_artist;
    release.title = release_title;
    release.album_artist = track_artist;
    release.genre = track_genre;

    upgrade::UpgradeExportRequest request;
    request.source = *source;
    request.output_dir = *output_dir;
    request.track = track;
    request.release = release;
    request.cover_source = cover_source;
    request.formats = formats;
    request.analysis = *analysis;
    request.plan = *plan;

    start_operation(
        [request](const ProgressCallback& on_progress, const CancelCallback& cancelled) {
            return std::any(
                upgrade::AudioExporter().export_upgrade(request, on_progress, cancelled));
        },
        [this](const std::any& value) { export_finished(value); },
        QStringLiteral("Экспортируется новый файл"));
}

void UpgradePanel::export_finished(const std::any& value) {
    const auto* result = std::any_cast<upgrade::UpgradeExportResult>(&value);
    if (!result) throw ProcessingError(QStringLiteral("Получен неизвестный результат экспорта."));
    dialogs_->information(this, QStringLiteral("KR-T — экспорт завершён"),
                          QStringLiteral("Результаты и processing-report.json сохранены:\n") +
                              QDir::toNativeSeparators(result->output_dir));
}

// ---- Closing ----

void UpgradePanel::shutdown() {
    cancel_operation();
    if (task_thread_) {
        QThread* thread = task_thread_;
        UpgradeOperationWorker* worker = worker_;
        // Whatever the released operation still sends is dropped from here on.
        ++operation_id_;
        task_thread_ = nullptr;
        worker_ = nullptr;
        success_handler_ = nullptr;
        if (thread->wait(QDeadlineTimer(SHUTDOWN_WAIT_MS))) {
            delete worker;
            delete thread;
        } else {
            // The operation holds no reference to the page (it shares only the preview service),
            // so it may finish on its own; its thread must not die with the page meanwhile.
            thread->setParent(nullptr);
            connect(thread, &QThread::finished, worker, &QObject::deleteLater,
                    Qt::DirectConnection);
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        }
        improve->setEnabled(analysis.has_value());
        export_button->setEnabled(preview.has_value());
        set_choices_enabled(true);
    }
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
    set_source(audio.first());
    event->acceptProposedAction();
}

// ---- Helpers ----

void UpgradePanel::release_preview_files() {
    stop_playback();
    // A file the player still holds open cannot be removed on Windows.
    player_set_source(QString());
    preview_service->cleanup();
}

void UpgradePanel::set_preview_buttons_enabled(bool enabled) {
    for (QPushButton* button : {original_button, upgraded_button, play_button, stop_button}) {
        button->setEnabled(enabled);
    }
}

void UpgradePanel::set_choices_enabled(bool enabled) {
    choose_source_button->setEnabled(enabled);
    profile->setEnabled(enabled);
    for (const auto& [intensity, button] : intensity_buttons) button->setEnabled(enabled);
}

void UpgradePanel::set_progress_complete(bool complete) {
    progress->setProperty("complete", complete);
    progress->style()->unpolish(progress);
    progress->style()->polish(progress);
}

// ---- The player ----

bool UpgradePanel::audio_output_available() const {
    return !QMediaDevices::audioOutputs().isEmpty();
}

bool UpgradePanel::player_playing() const {
    return player->playbackState() == QMediaPlayer::PlayingState;
}

qint64 UpgradePanel::player_position() const {
    return pending_position_ ? *pending_position_ : player->position();
}

void UpgradePanel::player_stop() {
    player->stop();
    pending_position_.reset();
}

void UpgradePanel::player_set_source(const QString& path) {
    player->setSource(path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path));
}

void UpgradePanel::player_set_position(qint64 milliseconds) {
    player->setPosition(milliseconds);
    // A source that is still loading may drop the seek; it is repeated once the media is loaded.
    if (player->mediaStatus() == QMediaPlayer::LoadingMedia) {
        pending_position_ = milliseconds;
    } else {
        pending_position_.reset();
    }
}

void UpgradePanel::player_play() { player->play(); }

void UpgradePanel::player_pause() { player->pause(); }

}  // namespace vornax
