/*
 * Builds every widget of the upgrade page into one UpgradePanelControls value and formats the
 * page's texts: the analysis measurements, the plan, the playback clock and the preview note.
 * build_upgrade_panel_controls calls the section builders in screen order, and each one fills its
 * share of the same struct, so the struct ends up holding pointers to widgets owned by the page.
 * The album box, the track selector and the release button start hidden, and several action
 * buttons start disabled, so the panel decides when they appear. Two small helpers keep the layout
 * steady: a button sized for all of its texts, and a filter that hands wheel turns from read-only
 * boxes to the page.
 */
#include "vornax_music/ui/upgrade_panel_view.h"

#include <QAbstractScrollArea>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <optional>

#include "vornax_music/domain/loudness.h"
#include "vornax_music/platform/number_format.h"
#include "vornax_music/services/upgrade/export_request.h"
#include "vornax_music/services/upgrade/presets.h"
#include "vornax_music/ui/ui_support.h"

namespace vornax {

namespace {

using upgrade::AnalysisResult;
using upgrade::GenreProfile;
using upgrade::Intensity;
using upgrade::ModuleState;

// A missing value and a zero both show a dash. For example, a sample rate of 44100 gives "44100",
// while 0 or none gives "—".
QString _count_or_dash(const std::optional<int>& value) {
    if (!value || *value == 0) return QStringLiteral("—");
    return QString::number(*value);
}

// The id must be one that upgrade::export_format knows, because its result is dereferenced as is
// to read the label.
QString _format_label(const char* id) {
    return QString::fromUtf8(upgrade::export_format(QLatin1String(id))->label);
}

// A push button as wide as the widest of the texts it takes turns showing, so the widgets beside
// it keep their place when its text changes (▶ Слушать / Ⅱ Пауза).
class SteadyWidthButton : public QPushButton {
  public:
    // Shows the first text at the start (an empty string if the list is empty) and keeps all of
    // them for sizing.
    SteadyWidthButton(const QStringList& texts, QWidget* parent)
        : QPushButton(texts.value(0), parent), texts_(texts) {}

    // Starts from the button's own hint and, for each text, asks the style for a push button's
    // size around that text's metrics, with a height of at least 14. expandedTo keeps the largest
    // width and height, so a later setText never changes the hint.
    QSize sizeHint() const override {
        QSize widest = QPushButton::sizeHint();
        QStyleOptionButton option;
        initStyleOption(&option);
        for (const QString& text : texts_) {
            option.text = text;
            const QSize content = fontMetrics().size(Qt::TextShowMnemonic, text);
            widest = widest.expandedTo(
                style()->sizeFromContents(QStyle::CT_PushButton, &option,
                                          QSize(content.width(), std::max(content.height(), 14)),
                                          this));
        }
        return widest;
    }
    // A layout may not squeeze the button below its widest text, or the neighbours would move
    // again.
    QSize minimumSizeHint() const override { return sizeHint(); }

  private:
    QStringList texts_;
};

// Mouse-wheel turns over a read-only text box scroll the page around it, not the box: a box
// that caught them would stop the page's scrolling half-way down.
class WheelToPage : public QObject {
  public:
    using QObject::QObject;

  protected:
    // Installed on a text box's viewport, whose parent is the box. A wheel event is consumed only
    // when some ancestor scroll area is found; otherwise, and for every other event, false lets
    // the box handle it as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* viewport = qobject_cast<QWidget*>(watched);
        QWidget* box = viewport ? viewport->parentWidget() : nullptr;
        // The nearest scrolling area around the box: the page's own when the window hosts it.
        QAbstractScrollArea* page = nullptr;
        // The search starts at the box's parent because the box itself, a QPlainTextEdit, is also
        // a QAbstractScrollArea and would otherwise be picked.
        for (QWidget* outer = box ? box->parentWidget() : nullptr; outer && !page;
             outer = outer->parentWidget()) {
            page = qobject_cast<QAbstractScrollArea*>(outer);
        }
        if (!page) return false;
        const auto* wheel = static_cast<QWheelEvent*>(event);
        // The local position is remapped into the page viewport's coordinates, since the original
        // was relative to the box; deltas, buttons, modifiers, phase and inversion are copied
        // unchanged.
        QWheelEvent passed(page->viewport()->mapFromGlobal(wheel->globalPosition()),
                           wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                           wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted());
        // Sent synchronously, so the page has scrolled before the original event is swallowed.
        QCoreApplication::sendEvent(page->viewport(), &passed);
        return true;
    }
};

// The filter goes on the viewport because that is where a scroll area's wheel events arrive.
// Parenting it to the box deletes it together with the box.
void _pass_wheel_to_page(QPlainTextEdit* box) {
    box->viewport()->installEventFilter(new WheelToPage(box));
}

// The album's tracks and its plan's line, hidden until the page works on an album.
void _add_album_box(QWidget* page, QVBoxLayout* layout, UpgradePanelControls& c) {
    c.album_box = new QGroupBox(QStringLiteral("Треки альбома"), page);
    auto* box_layout = new QVBoxLayout(c.album_box);
    // Starts with no rows; the header labels are listed in column order, and the ALBUM_* constants
    // below index the same five columns.
    c.album_tracks = new QTableWidget(0, 5, c.album_box);
    c.album_tracks->setHorizontalHeaderLabels({QStringLiteral("№"), QStringLiteral("Трек"),
                                               QStringLiteral("До"), QStringLiteral("Цель"),
                                               QStringLiteral("Состояние")});
    c.album_tracks->verticalHeader()->hide();
    c.album_tracks->setEditTriggers(QAbstractItemView::NoEditTriggers);
    c.album_tracks->setSelectionBehavior(QAbstractItemView::SelectRows);
    c.album_tracks->setSelectionMode(QAbstractItemView::SingleSelection);
    QHeaderView* header = c.album_tracks->horizontalHeader();
    // Number, loudness before, target and state fit their contents; the stretching title column
    // takes the rest of the width.
    for (int column : {ALBUM_NUMBER, ALBUM_BEFORE, ALBUM_TARGET, ALBUM_STATE}) {
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    // Example for the fixed height below: a section size of 30 and a frame width of 1 give 30 × 6
    // + 2 + 4 = 186 px.
    header->setSectionResizeMode(ALBUM_TITLE, QHeaderView::Stretch);
    // Five rows and the header in view; a longer album scrolls inside the table.
    c.album_tracks->setFixedHeight(c.album_tracks->verticalHeader()->defaultSectionSize() * 6 +
                                   2 * c.album_tracks->frameWidth() + 4);
    c.album_summary = new QLabel(c.album_box);
    c.album_summary->setWordWrap(true);
    box_layout->addWidget(c.album_tracks);
    box_layout->addWidget(c.album_summary);
    // Hidden while the page works on a single track.
    c.album_box->hide();
    layout->addWidget(c.album_box);
}

// Introduction, source row and the analysis box.
void _add_source_and_analysis(QWidget* page, QVBoxLayout* layout, UpgradePanelControls& c) {
    auto* intro = new QLabel(
        QStringLiteral("Локальный аудиоапгрейд: анализ → безопасный план → A/B-превью → экспорт. "
                       "Исходник никогда не изменяется."),
        page);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    // The source label takes the spare width (stretch 1), keeping the two choice buttons at the
    // right edge.
    auto* source_row = new QHBoxLayout();
    c.source_label =
        new QLabel(QStringLiteral("Перетащите сюда один аудиофайл или выберите его"), page);
    c.choose_source_button = new QPushButton(QStringLiteral("Выбрать аудио"), page);
    c.choose_album_button = new QPushButton(QStringLiteral("Выбрать треки альбома"), page);
    source_row->addWidget(c.source_label, 1);
    source_row->addWidget(c.choose_source_button);
    source_row->addWidget(c.choose_album_button);
    layout->addLayout(source_row);
    // The album box sits between the source row and the analysis box.
    _add_album_box(page, layout, c);

    auto* analysis_box = new QGroupBox(QStringLiteral("Анализ трека"), page);
    auto* analysis_layout = new QVBoxLayout(analysis_box);
    // Starts with the "not analysed yet" text.
    c.diagnosis = new QLabel(QStringLiteral("Файл ещё не проанализирован"), analysis_box);
    c.diagnosis->setWordWrap(true);
    c.advanced = new QPlainTextEdit(analysis_box);
    c.advanced->setReadOnly(true);
    // All nine measurement lines show at once: the box never scrolls on its own.
    c.advanced->setLineWrapMode(QPlainTextEdit::NoWrap);
    c.advanced->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Nine line spacings plus a fixed 40 px. With a line spacing of 16 that is 184 px, matching
    // the nine lines of analysis_measurement_lines.
    c.advanced->setFixedHeight(c.advanced->fontMetrics().lineSpacing() * 9 + 40);
    c.advanced->setPlaceholderText(
        QStringLiteral("Здесь появятся LUFS, true peak, RMS и другие измерения"));
    // With its scroll bar off and a fixed height, this box only forwards wheel turns to the page.
    _pass_wheel_to_page(c.advanced);
    analysis_layout->addWidget(c.diagnosis);
    analysis_layout->addWidget(c.advanced);
    layout->addWidget(analysis_box);
}

// Profile and intensity choices, the profile's help and the plan box.
void _add_choices_and_plan(QWidget* page, QVBoxLayout* layout, UpgradePanelControls& c) {
    auto* choice_row = new QHBoxLayout();
    choice_row->addWidget(new QLabel(QStringLiteral("Жанровый профиль"), page));
    c.profile = new QComboBox(page);
    // Items follow the order of EnumTable<GenreProfile>::rows, so an item's index is its row's
    // index in that table.
    for (const auto& row : EnumTable<GenreProfile>::rows) {
        c.profile->addItem(QString::fromUtf8(row.text));
    }
    choice_row->addWidget(c.profile, 1);
    c.intensity_group = new QButtonGroup(page);
    c.intensity_group->setExclusive(true);
    // Each intensity gets a checkable button. The exclusive group allows one checked at a time,
    // and intensity_buttons maps each enum member to its button for lookup.
    for (const auto& row : EnumTable<Intensity>::rows) {
        auto* button = new QPushButton(QString::fromUtf8(row.text), page);
        button->setCheckable(true);
        c.intensity_group->addButton(button);
        c.intensity_buttons[row.member] = button;
        choice_row->addWidget(button);
    }
    // STANDARD is the starting choice; at() throws if the table has no such member.
    c.intensity_buttons.at(Intensity::STANDARD)->setChecked(true);
    layout->addLayout(choice_row);

    // The help text starts with the AUTO preset's description.
    c.profile_help = new QLabel(upgrade::PRESETS.at(GenreProfile::AUTO).description, page);
    c.profile_help->setObjectName(QStringLiteral("subtitle"));
    layout->addWidget(c.profile_help);

    auto* modules_box = new QGroupBox(QStringLiteral("Модули улучшения"), page);
    auto* modules_layout = new QVBoxLayout(modules_box);
    c.modules = new QPlainTextEdit(modules_box);
    c.modules->setReadOnly(true);
    // Grows to 150 px at most and then scrolls inside, but wheel turns still go to the page.
    c.modules->setMaximumHeight(150);
    _pass_wheel_to_page(c.modules);
    c.modules->setPlaceholderText(QStringLiteral("План появится после анализа"));
    modules_layout->addWidget(c.modules);
    layout->addWidget(modules_box);
}

// The result's data, cover and output folder.
void _add_result_data(QWidget* page, QVBoxLayout* layout, UpgradePanelControls& c) {
    auto* data_box = new QGroupBox(QStringLiteral("Данные и обложка результата"), page);
    auto* form = new QFormLayout(data_box);
    c.artist = new QLineEdit(data_box);
    c.title = new QLineEdit(data_box);
    c.album = new QLineEdit(data_box);
    c.genre = new QLineEdit(data_box);
    form->addRow(QStringLiteral("Исполнитель"), c.artist);
    form->addRow(QStringLiteral("Название"), c.title);
    form->addRow(QStringLiteral("Альбом / релиз"), c.album);
    form->addRow(QStringLiteral("Жанр"), c.genre);
    auto* cover_row = new QHBoxLayout();
    // Cover and output folder both start with the shared "not chosen" text.
    c.cover_label = new QLabel(UPGRADE_NOT_CHOSEN, data_box);
    c.choose_cover_button = new QPushButton(QStringLiteral("Выбрать обложку"), data_box);
    c.remove_cover = new QPushButton(QStringLiteral("Убрать"), data_box);
    // Nothing to remove until a cover is chosen.
    c.remove_cover->setEnabled(false);
    cover_row->addWidget(c.cover_label, 1);
    cover_row->addWidget(c.choose_cover_button);
    cover_row->addWidget(c.remove_cover);
    form->addRow(QStringLiteral("Обложка"), cover_row);
    // Unwrapped: its two short lines fit, and a wrapping label would ask the form for the height
    // of a narrow one.
    c.cover_warning = new QLabel(data_box);
    // Styled as a warning and kept hidden; it sits in a row with an empty label under the cover
    // row.
    set_severity(c.cover_warning, Severity::WARNING);
    c.cover_warning->hide();
    form->addRow(QString(), c.cover_warning);
    auto* output_row = new QHBoxLayout();
    c.output_label = new QLabel(UPGRADE_NOT_CHOSEN, data_box);
    c.choose_output_button = new QPushButton(QStringLiteral("Выбрать папку"), data_box);
    output_row->addWidget(c.output_label, 1);
    output_row->addWidget(c.choose_output_button);
    form->addRow(QStringLiteral("Куда сохранить"), output_row);
    layout->addWidget(data_box);
}

// Preview start, the improve and cancel buttons and the progress bar.
void _add_actions(QWidget* page, QVBoxLayout* layout, UpgradePanelControls& c) {
    auto* action_row = new QHBoxLayout();
    action_row->addWidget(new QLabel(QStringLiteral("Начало превью"), page));
    c.preview_start = new QSpinBox(page);
    // Seconds from the start of the track, from 0 up to 86400 (one day).
    c.preview_start->setRange(0, 86400);
    c.preview_start->setSuffix(QStringLiteral(" сек"));
    c.preview_start->setValue(0);
    action_row->addWidget(c.preview_start);
    action_row->addStretch();
    c.improve = new QPushButton(QStringLiteral("Улучшить трек и создать A/B"), page);
    c.improve->setObjectName(QStringLiteral("primary"));
    c.improve->setEnabled(false);
    action_row->addWidget(c.improve);
    layout->addLayout(action_row);

    // The running operation's progress and its cancel button, in one bar the window may keep
    // in view below the scrolling page.
    c.operation_bar = new QWidget(page);
    auto* bar_row = new QHBoxLayout(c.operation_bar);
    // No margins, so the bar lines up with the page edges wherever the window places it.
    bar_row->setContentsMargins(0, 0, 0, 0);
    c.progress = new QProgressBar(c.operation_bar);
    c.progress->setRange(0, 100);
    c.progress->setValue(0);
    c.progress->setTextVisible(true);
    // A fixed text replaces the percentage until progress reports its own messages.
    c.progress->setFormat(QStringLiteral("Готово к анализу"));
    c.cancel = new QPushButton(QStringLiteral("Отменить"), c.operation_bar);
    c.cancel->setEnabled(false);
    bar_row->addWidget(c.progress, 1);
    bar_row->addWidget(c.cancel);
    layout->addWidget(c.operation_bar);
}

// The A/B comparison box and the export row.
void _add_compare_and_export(QWidget* page, QVBoxLayout* layout, UpgradePanelControls& c) {
    auto* compare_box =
        new QGroupBox(QStringLiteral("Сравнение с одинаковой воспринимаемой громкостью"), page);
    auto* compare_row = new QHBoxLayout(compare_box);
    c.original_button = new QPushButton(QStringLiteral("Оригинал"), compare_box);
    c.original_button->setCheckable(true);
    c.upgraded_button = new QPushButton(QStringLiteral("KR-T"), compare_box);
    c.upgraded_button->setCheckable(true);
    // Sized for both the play and pause texts. The Fixed policy keeps exactly that hint, so
    // toggling playback never shifts the row.
    c.play_button = new SteadyWidthButton({UPGRADE_PLAY_TEXT, UPGRADE_PAUSE_TEXT}, compare_box);
    c.play_button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    c.stop_button = new QPushButton(QStringLiteral("■ Стоп"), compare_box);
    c.position_label = new QLabel(playback_position_text(0, 0), compare_box);
    c.position_label->setObjectName(QStringLiteral("playbackPosition"));
    // Greyed out until a preview can be heard.
    c.position_label->setEnabled(false);
    // Wide enough for the longest text, so the note beside it does not move while playing.
    c.position_label->setMinimumWidth(
        c.position_label->fontMetrics().horizontalAdvance(QStringLiteral("00:00.0 / 00:00.0")));
    c.preview_note = new QLabel(QStringLiteral("Превью ещё не создано"), compare_box);
    // The note of a ready preview is long; unwrapped it would widen the whole page.
    c.preview_note->setWordWrap(true);
    // Hidden in single-track mode. It is sized by a minimum of 14 characters rather than by its
    // longest title.
    c.track_selector = new QComboBox(compare_box);
    c.track_selector->setToolTip(QStringLiteral("Трек альбома, который звучит в сравнении"));
    c.track_selector->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c.track_selector->setMinimumContentsLength(14);
    c.track_selector->hide();
    compare_row->addWidget(c.track_selector);
    // The selector comes first, then the four playback buttons, all disabled until there is a pair
    // to compare.
    for (QPushButton* button :
         {c.original_button, c.upgraded_button, c.play_button, c.stop_button}) {
        compare_row->addWidget(button);
        button->setEnabled(false);
    }
    compare_row->addWidget(c.position_label);
    compare_row->addSpacing(8);
    compare_row->addWidget(c.preview_note, 1);
    layout->addWidget(compare_box);

    auto* export_row = new QHBoxLayout();
    // WAV starts unticked, while FLAC and MP3 start ticked.
    c.export_wav = new QCheckBox(_format_label("wav24"), page);
    c.export_flac = new QCheckBox(_format_label("flac24"), page);
    c.export_flac->setChecked(true);
    c.export_mp3 = new QCheckBox(_format_label("mp3"), page);
    c.export_mp3->setChecked(true);
    c.export_button = new QPushButton(QStringLiteral("Экспортировать результаты"), page);
    c.export_button->setObjectName(QStringLiteral("primary"));
    c.export_button->setEnabled(false);
    // Said where the disabled button is looked at: the export renders the plan just heard.
    c.export_button->setToolTip(UPGRADE_EXPORT_HINT);
    export_row->addWidget(c.export_wav);
    export_row->addWidget(c.export_flac);
    export_row->addWidget(c.export_mp3);
    export_row->addStretch();
    export_row->addWidget(c.export_button);
    c.use_in_release = new QPushButton(QStringLiteral("Использовать в релизе"), page);
    c.use_in_release->setToolTip(QStringLiteral(
        "Мастера 24-bit заменят исходники треков релиза; сами исходники не меняются."));
    c.use_in_release->setEnabled(false);
    // Hidden and disabled until an album opened from the release has been exported.
    c.use_in_release->hide();
    export_row->addWidget(c.use_in_release);
    layout->addLayout(export_row);
}

}  // namespace

// The calls run in the order the sections appear from top to bottom. The layout is installed on
// the page, so each widget ends up owned by the page, while the returned struct only points at
// them.
UpgradePanelControls build_upgrade_panel_controls(QWidget* page) {
    UpgradePanelControls controls;
    auto* layout = new QVBoxLayout(page);
    _add_source_and_analysis(page, layout, controls);
    _add_choices_and_plan(page, layout, controls);
    _add_result_data(page, layout, controls);
    _add_actions(page, layout, controls);
    _add_compare_and_export(page, layout, controls);
    // A window taller than the page leaves its spare room below the controls.
    layout->addStretch();
    return controls;
}

// Nine lines, one per row of the advanced box. Optional counts go through _count_or_dash, DC
// offset gets six decimals and the other decibel values two, and a missing correlation reads "не
// измерена".
QString analysis_measurement_lines(const AnalysisResult& a) {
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

// Plan warnings come first, each with "ℹ", then one line per module in plan order. For example, an
// applied module gives "✓ Title: reason"; a state outside the three listed leaves the mark empty.
QString plan_lines(const upgrade::ProcessingPlan& plan) {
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

// Both times are clamped at zero and truncated to tenths. For example, 83456 ms gives 834 tenths:
// minutes 834 / 600 = 1, seconds 83 % 60 = 23, tenth 4, so "1:23.4". Minutes are not padded.
QString playback_position_text(qint64 position_ms, qint64 duration_ms) {
    const auto clock = [](qint64 ms) {
        const qint64 tenths = std::max<qint64>(ms, 0) / 100;
        return QStringLiteral("%1:%2.%3")
            .arg(tenths / 600)
            .arg(tenths / 10 % 60, 2, 10, QLatin1Char('0'))
            .arg(tenths % 10);
    };
    return clock(position_ms) + QStringLiteral(" / ") + clock(duration_ms);
}

// The range runs from start to start plus duration, with one decimal. For example, a start of 30
// and a duration of 20 give "30.0–50.0 сек".
QString preview_note_text(const upgrade::PreviewResult& preview) {
    QString note = QStringLiteral(
                       "%1–%2 сек · громкость A/B уравнена · preview PCM 16-bit. Финальный рендер "
                       "использует постоянное усиление и выбранное качество.")
                       .arg(fixed(preview.start_seconds, 1),
                            fixed(preview.start_seconds + preview.duration_seconds, 1));
    // Below the usual level the user should know why the preview is quieter than the export.
    if (db_text(preview.level_lufs) != db_text(upgrade::PREVIEW_TARGET_LUFS)) {
        note += QStringLiteral("\nСравнение на уровне %1 LUFS: громче %2 не сделать без "
                               "превышения пиков")
                    .arg(db_text(preview.level_lufs),
                         preview.limited_by_upgraded ? QStringLiteral("версию KR-T")
                                                     : QStringLiteral("оригинал"));
    }
    return note;
}

}  // namespace vornax
