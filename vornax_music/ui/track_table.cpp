#include "vornax_music/ui/track_table.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <cmath>

#include "vornax_music/domain/loudness.h"
#include "vornax_music/services/audio_check.h"
#include "vornax_music/ui/ui_support.h"

namespace vornax {

namespace {

QTableWidgetItem* _read_only_item(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

QString _format_text(const Track& track) {
    if (!track.info.format.isEmpty()) return track.info.format;
    return lower_suffix(track.source).mid(1).toUpper();
}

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

QString duration_text(const std::optional<double>& seconds) {
    if (!seconds || !std::isfinite(*seconds)) return QStringLiteral("—");
    const long long whole = static_cast<long long>(std::trunc(*seconds));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString loudness_text(const Track& track) {
    if (track.source_sha256.isEmpty()) return {};
    const std::optional<AudioCheck> check = AudioCheckCache::shared().find(track.source_sha256);
    return check ? loudness_cell(*check) : QStringLiteral("…");
}

TrackTable::TrackTable(QWidget* parent) : QTableWidget(0, HEADERS.size(), parent) {
    setHorizontalHeaderLabels(HEADERS);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Rows are reordered with the arrow buttons only: a dragged row would no longer match the
    // track at its position.
    setDragEnabled(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    verticalHeader()->hide();
    for (int column = 0; column < HEADERS.size(); ++column) {
        const bool shares_width = column == TITLE || column == ARTIST;
        horizontalHeader()->setSectionResizeMode(
            column, shares_width ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    }
    setMinimumHeight(260);
}

void TrackTable::set_tracks(const std::vector<Track>& tracks) {
    setRowCount(static_cast<int>(tracks.size()));
    for (int row = 0; row < rowCount(); ++row) {
        const Track& track = tracks[static_cast<std::size_t>(row)];
        setItem(row, NUMBER, _read_only_item(QString::number(track.number)));
        setItem(row, FILE, _read_only_item(QFileInfo(track.source).fileName()));
        setItem(row, TITLE, new QTableWidgetItem(track.title));
        setItem(row, ARTIST, new QTableWidgetItem(track.artist));
        setItem(row, VERSION, new QTableWidgetItem(track.version));
        update_facts(row, track);
    }
}

void TrackTable::finish_editing() {
    if (state() != QAbstractItemView::EditingState) return;
    QWidget* editor = QApplication::focusWidget();
    if (!editor || !viewport()->isAncestorOf(editor)) return;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TrackTable::sync_edits(std::vector<Track>& tracks) const {
    const auto cell = [this](int row, int column) {
        const QTableWidgetItem* found = item(row, column);
        return found ? found->text().trimmed() : QString();
    };
    for (int row = 0; row < static_cast<int>(tracks.size()) && row < rowCount(); ++row) {
        Track& track = tracks[static_cast<std::size_t>(row)];
        track.title = cell(row, TITLE);
        track.artist = cell(row, ARTIST);
        track.version = cell(row, VERSION);
    }
}

void TrackTable::update_facts(int row, const Track& track) {
    if (row < 0 || row >= rowCount()) return;
    setItem(row, FORMAT, _read_only_item(_format_text(track)));
    setItem(row, DURATION, _read_only_item(duration_text(track.info.duration)));
    setItem(row, STATUS, _read_only_item(track.status));
    update_loudness(row, track);
}

void TrackTable::update_loudness(int row, const Track& track) {
    if (row < 0 || row >= rowCount()) return;
    setItem(row, LOUDNESS, _read_only_item(loudness_text(track)));
}

}  // namespace vornax
