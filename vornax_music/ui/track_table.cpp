/*
 * Shows a project's tracks as table rows and hands edited texts back to them. set_tracks writes
 * the editable title, artist and version cells, then calls update_facts for the read-only format
 * and duration cells, which calls update_check for the status and loudness cells from the shared
 * AudioCheckCache. Edits return through finish_editing followed by sync_edits, matched to the
 * tracks by row position only. Column widths are refitted after each set_tracks and each resize. A
 * delegate paints blank artist cells with artist_placeholder at paint time, so changing the
 * release artist only needs a repaint.
 */
#include "vornax_music/ui/track_table.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>

#include "vornax_music/domain/loudness.h"
#include "vornax_music/platform/formats.h"
#include "vornax_music/services/audio_check.h"
#include "vornax_music/ui/tracks_page.h"
#include "vornax_music/ui/ui_support.h"

namespace vornax {

namespace {

// Starting width of the status column; the user may widen it afterwards.
constexpr int STATUS_WIDTH = 200;
// Widest a file name column starts (longer names are elided, whole in the tooltip), and the
// least width title and artist keep each before the table rather scrolls sideways.
constexpr int FILE_MAX_WIDTH = 220;
constexpr int SHARED_MIN_WIDTH = 140;

// Clears only the editable flag, so the cell can still be selected and carry a tooltip.
QTableWidgetItem* _read_only_item(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// The probed format wins; otherwise the extension without its first character, upper-cased:
// ".flac" gives "FLAC".
QString _format_text(const Track& track) {
    if (!track.info.format.isEmpty()) return track.info.format;
    return lower_extension(track.source).mid(1).toUpper();
}

// Draws a blank artist cell with the release's artist in grey: the track follows it.
class ArtistDelegate : public QStyledItemDelegate {
  public:
    explicit ArtistDelegate(TrackTable* table) : QStyledItemDelegate(table), table_(table) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The base paint draws the background and selection first. Whitespace-only text counts as
        // blank, as it does in sync_edits after trimming.
        QStyledItemDelegate::paint(painter, option, index);
        if (!index.data().toString().trimmed().isEmpty()) return;
        // The placeholder is inset 6 px on each side and elided to the width that remains.
        const QRect area = option.rect.adjusted(6, 0, -6, 0);
        // Saving and restoring keeps the grey pen from reaching cells painted later.
        painter->save();
        painter->setPen(PLACEHOLDER_COLOUR);
        painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                          option.fontMetrics.elidedText(table_->artist_placeholder(),
                                                        Qt::ElideRight, area.width()));
        painter->restore();
    }

  private:
    TrackTable* table_;
};

}  // namespace

const QStringList TrackTable::HEADERS = {
    QStringLiteral("№"),
    QStringLiteral("Файл"),
    QStringLiteral("Название"),
    QStringLiteral("Исполнитель"),
    QStringLiteral("Версия"),
    QStringLiteral("Формат"),
    QStringLiteral("Длительность"),
    QStringLiteral("Статус"),
    QStringLiteral("Громкость"),
};

// Truncates rather than rounds, and has no hours field: 183.9 s gives 183, then "3:03"; 3600 s
// gives "60:00".
QString duration_text(const std::optional<double>& seconds) {
    if (!seconds || !std::isfinite(*seconds)) return QStringLiteral("—");
    const long long whole = static_cast<long long>(std::trunc(*seconds));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString loudness_text(const Track& track) {
    // No digest leaves the cell empty; a digest with no cached result yet shows "…".
    if (track.source_sha256.isEmpty()) return {};
    const std::optional<AudioCheck> check = AudioCheckCache::shared().find(track.source_sha256);
    return check ? loudness_cell(*check) : QStringLiteral("…");
}

// The column count comes from HEADERS, so the Column enum must list the columns in the same order.
TrackTable::TrackTable(QWidget* parent) : QTableWidget(0, HEADERS.size(), parent) {
    setHorizontalHeaderLabels(HEADERS);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Rows are reordered with the arrow buttons only: a dragged row would no longer match the
    // track at its position.
    setDragEnabled(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    verticalHeader()->hide();
    // Every column is set here first; STATUS and FILE are switched to Interactive below, so this
    // loop must run before those lines.
    for (int column = 0; column < HEADERS.size(); ++column) {
        const bool shares_width = column == TITLE || column == ARTIST;
        horizontalHeader()->setSectionResizeMode(
            column, shares_width ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    }
    // A long status (a whole error message) would take the width the titles need: it keeps a
    // fixed share the user may widen, elided, with the whole text in its tooltip.
    horizontalHeader()->setSectionResizeMode(STATUS, QHeaderView::Interactive);
    horizontalHeader()->resizeSection(STATUS, STATUS_WIDTH);
    // So may a long file name.
    horizontalHeader()->setSectionResizeMode(FILE, QHeaderView::Interactive);
    // With no rows yet, this sizes the column to its header text.
    fit_file_column();
    setTextElideMode(Qt::ElideRight);
    setWordWrap(false);
    setMinimumHeight(260);
    // Tab leaves the table (one stop); the arrow keys move between its cells.
    setTabKeyNavigation(false);
    // The delegate is parented to the table, which owns it.
    setItemDelegateForColumn(ARTIST, new ArtistDelegate(this));
}

void TrackTable::set_release_artist(const QString& artist) {
    // Only a repaint is needed, because the cell data is unchanged; the delegate reads the
    // placeholder while painting.
    if (release_artist_ == artist) return;
    release_artist_ = artist;
    viewport()->update();
}

QString TrackTable::artist_placeholder() const {
    return release_artist_.isEmpty() ? QStringLiteral("исполнитель релиза") : release_artist_;
}

QString TrackTable::shown_artist(int row) const {
    const QTableWidgetItem* cell = item(row, ARTIST);
    const QString own = cell ? cell->text().trimmed() : QString();
    return own.isEmpty() ? artist_placeholder() : own;
}

void TrackTable::set_tracks(const std::vector<Track>& tracks) {
    setRowCount(static_cast<int>(tracks.size()));
    for (int row = 0; row < rowCount(); ++row) {
        const Track& track = tracks[static_cast<std::size_t>(row)];
        // Shows track.number as given; the caller numbers the tracks.
        setItem(row, NUMBER, _read_only_item(QString::number(track.number)));
        auto* file = _read_only_item(QFileInfo(track.source).fileName());
        file->setToolTip(QDir::toNativeSeparators(track.source));
        setItem(row, FILE, file);
        setItem(row, TITLE, new QTableWidgetItem(track.title));
        setItem(row, ARTIST, new QTableWidgetItem(track.artist));
        setItem(row, VERSION, new QTableWidgetItem(track.version));
        // The row's items are already set, so the row-range check inside update_facts passes.
        update_facts(row, track);
    }
    // Both fits depend on the new cell texts, so they run after every row is written.
    fit_file_column();
    fit_shared_columns();
}

void TrackTable::fit_file_column() {
    // Takes the larger of the header and content hints, capped at 220 px: names needing 300 px get
    // a 220 px column and are elided.
    const int wanted = std::max(horizontalHeader()->sectionSizeHint(FILE), sizeHintForColumn(FILE));
    horizontalHeader()->resizeSection(FILE, std::min(wanted, FILE_MAX_WIDTH));
}

void TrackTable::fit_shared_columns() {
    // Columns sized to contents are counted by their hints; Interactive ones (status, file) are
    // counted by their current width.
    int others = 0;
    for (int column = 0; column < columnCount(); ++column) {
        if (column == TITLE || column == ARTIST) continue;
        const QHeaderView::ResizeMode mode = horizontalHeader()->sectionResizeMode(column);
        others += mode == QHeaderView::ResizeToContents
                      ? std::max(horizontalHeader()->sectionSizeHint(column),
                                 sizeHintForColumn(column))
                      : horizontalHeader()->sectionSize(column);
    }
    // Stretched while each gets its least width; below that they keep it and the table scrolls.
    const bool roomy = (viewport()->width() - others) / 2 >= SHARED_MIN_WIDTH;
    for (int column : {TITLE, ARTIST}) {
        if (roomy) {
            horizontalHeader()->setSectionResizeMode(column, QHeaderView::Stretch);
        } else {
            horizontalHeader()->setSectionResizeMode(column, QHeaderView::Interactive);
            horizontalHeader()->resizeSection(column, SHARED_MIN_WIDTH);
        }
    }
}

void TrackTable::resizeEvent(QResizeEvent* event) {
    // The base class runs first, so the fit sees the new viewport width.
    QTableWidget::resizeEvent(event);
    fit_shared_columns();
}

void TrackTable::finish_editing() {
    // Only an editor that has focus inside this table's viewport is committed; focus anywhere else
    // leaves everything untouched.
    if (state() != QAbstractItemView::EditingState) return;
    QWidget* editor = QApplication::focusWidget();
    if (!editor || !viewport()->isAncestorOf(editor)) return;
    // Commits first so the typed text reaches the item before the editor closes.
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TrackTable::sync_edits(std::vector<Track>& tracks) const {
    const auto cell = [this](int row, int column) {
        const QTableWidgetItem* found = item(row, column);
        return found ? found->text().trimmed() : QString();
    };
    // Limited by both sizes: tracks beyond the rows keep their texts. Row i is always written to
    // tracks[i].
    for (int row = 0; row < static_cast<int>(tracks.size()) && row < rowCount(); ++row) {
        Track& track = tracks[static_cast<std::size_t>(row)];
        track.title = cell(row, TITLE);
        track.artist = cell(row, ARTIST);
        track.version = cell(row, VERSION);
    }
}

void TrackTable::update_facts(int row, const Track& track) {
    // Rows out of range are ignored.
    if (row < 0 || row >= rowCount()) return;
    setItem(row, FORMAT, _read_only_item(_format_text(track)));
    setItem(row, DURATION, _read_only_item(duration_text(track.info.duration)));
    update_check(row, track);
}

void TrackTable::update_check(int row, const Track& track, bool checking) {
    if (row < 0 || row >= rowCount()) return;
    std::optional<AudioCheck> check;
    if (!track.source_sha256.isEmpty()) check = AudioCheckCache::shared().find(track.source_sha256);
    QString text = track.status;
    // A long status shows its beginning; the whole of it is in the tooltip.
    QString tip = track.status;
    // Any status that starts with "Ошибка" is drawn in the error colour.
    bool error = track.status.startsWith(QStringLiteral("Ошибка"));
    // Precedence: a damaged result overrides the track's status. The checking text appears only
    // when there is no result and `checking` is set. Otherwise the status stays.
    if (check && check->damaged) {
        text = DAMAGED_STATUS;
        tip = check->problem;
        error = true;
    } else if (!check && checking) {
        text = CHECKING_STATUS;
        tip = text;
    }
    auto* status = _read_only_item(text);
    status->setToolTip(tip);
    if (error) status->setForeground(ERROR_COLOUR);
    setItem(row, STATUS, status);
    setItem(row, LOUDNESS, _read_only_item(loudness_text(track)));
}

}  // namespace vornax
