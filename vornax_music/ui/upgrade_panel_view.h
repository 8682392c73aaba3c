#pragma once

#include <QString>
#include <map>

#include "vornax_music/services/upgrade/models.h"
#include "vornax_music/services/upgrade/preview.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QWidget;

namespace vornax {

// Texts the upgrade page shows in more than one place.
inline const QString UPGRADE_NOT_CHOSEN = QStringLiteral("Не выбрана");
inline const QString UPGRADE_PLAY_TEXT = QStringLiteral("▶ Слушать");
// The first character is the Roman numeral two (U+2161), drawn as a pause sign.
// Why the export button waits for a preview.
inline const QString UPGRADE_EXPORT_HINT = QStringLiteral(
    "Экспорт станет доступен после A/B-превью: сначала послушайте, что план делает со звуком.");
inline const QString UPGRADE_PAUSE_TEXT = QStringLiteral("\u2161 Пауза");

// The controls of the upgrade page, top to bottom. The page connects them; the pointers never
// change after the page is built.
struct UpgradePanelControls {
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
    // What the export will change about the chosen cover (too small, transparent); hidden when
    // nothing.
    QLabel* cover_warning = nullptr;
    QLabel* output_label = nullptr;
    QPushButton* choose_output_button = nullptr;
    QSpinBox* preview_start = nullptr;
    QPushButton* improve = nullptr;
    QPushButton* cancel = nullptr;
    QProgressBar* progress = nullptr;
    // Holds `progress` and `cancel`.
    QWidget* operation_bar = nullptr;
    QPushButton* original_button = nullptr;
    QPushButton* upgraded_button = nullptr;
    QPushButton* play_button = nullptr;
    QPushButton* stop_button = nullptr;
    // The moment of the excerpt being heard and its length, "0:12.3 / 0:25.0".
    QLabel* position_label = nullptr;
    QLabel* preview_note = nullptr;
    QCheckBox* export_wav = nullptr;
    QCheckBox* export_flac = nullptr;
    QCheckBox* export_mp3 = nullptr;
    QPushButton* export_button = nullptr;

    // The album mode, shown while the page works on several tracks: the choice of several files,
    // the tracks with their state, the album plan's line, the track heard in the comparison and
    // the masters' way into the release.
    QPushButton* choose_album_button = nullptr;
    QGroupBox* album_box = nullptr;
    QTableWidget* album_tracks = nullptr;
    QLabel* album_summary = nullptr;
    QComboBox* track_selector = nullptr;
    QPushButton* use_in_release = nullptr;
};

// The album table's columns.
enum AlbumColumn { ALBUM_NUMBER, ALBUM_TITLE, ALBUM_BEFORE, ALBUM_TARGET, ALBUM_STATE };

// Builds the page's controls into a vertical layout of `page`, in their starting state.
UpgradePanelControls build_upgrade_panel_controls(QWidget* page);

// The nine measurement lines of the analysis box.
QString analysis_measurement_lines(const upgrade::AnalysisResult& analysis);

// The plan box: its warnings first, then one marked line per module decision.
QString plan_lines(const upgrade::ProcessingPlan& plan);

// The position indicator's text: "m:ss.d / m:ss.d", tenths cut off (never rounded up), so the
// indicator never runs ahead of what is heard.
QString playback_position_text(qint64 position_ms, qint64 duration_ms);

// The note under a ready preview: its segment and how it was matched, and the level of the
// comparison when the peaks hold it below the usual one.
QString preview_note_text(const upgrade::PreviewResult& preview);

}  // namespace vornax
