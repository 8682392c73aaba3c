#include "vornax_music/ui/album_upgrade.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <exception>

#include "vornax_music/domain/loudness.h"
#include "vornax_music/services/tag_reader.h"

namespace vornax {

std::optional<int> AlbumUpgrade::next_preview() const {
    if (selected >= 0 && selected < static_cast<int>(tracks.size()) && !previews.contains(selected)) {
        return selected;
    }
    for (int i = 0; i < static_cast<int>(tracks.size()); ++i) {
        if (!previews.contains(i)) return i;
    }
    return std::nullopt;
}

std::vector<QString> AlbumUpgrade::sources() const {
    std::vector<QString> out;
    for (const upgrade::AlbumTrack& track : tracks) out.push_back(track.path);
    return out;
}

AlbumUpgrade album_of_files(const QStringList& paths) {
    AlbumUpgrade album;
    for (const QString& file : paths) {
        const QFileInfo info(file);
        const QString path = info.absoluteFilePath();
        ReadTags tags;
        try {
            tags = read_tags(path);
        } catch (const std::exception&) {
            // Unreadable tags only lose the prefill, as for a single track.
            tags = ReadTags();
        }
        album.tracks.push_back({info.fileName(), path});
        upgrade::ExportChoices choices;
        choices.source = path;
        choices.title = tags.title.trimmed().isEmpty() ? info.completeBaseName() : tags.title;
        choices.artist = tags.artist;
        choices.album = tags.album;
        choices.genre = tags.genre;
        album.choices.push_back(std::move(choices));
    }
    return album;
}

qint64 track_switch_position(qint64 position_ms, double new_excerpt_seconds) {
    const qint64 length = std::llround(std::max(0.0, new_excerpt_seconds) * 1000.0);
    return std::clamp<qint64>(position_ms, 0, length);
}

QString signed_db_text(double value) {
    const QString text = db_text(value);
    return value > 0.0 && text != QStringLiteral("0.0") ? QStringLiteral("+") + text : text;
}

QString album_summary_text(const upgrade::AlbumPlan& plan) {
    QStringList lines;
    lines << QStringLiteral("Альбом: %1 LUFS → %2 LUFS · общее усиление %3 dB (цель %4 LUFS)")
                 .arg(db_text(plan.input_lufs), db_text(plan.planned_lufs),
                      signed_db_text(plan.gain_db), db_text(plan.target_lufs));
    for (const QString& warning : plan.warnings) lines << QStringLiteral("ℹ ") + warning;
    return lines.join(QLatin1Char('\n'));
}

QString album_track_label(int index, const QString& title) {
    return QStringLiteral("%1 · %2").arg(index + 1, 2, 10, QLatin1Char('0')).arg(title);
}

QString album_track_state(const AlbumUpgrade& album, int index) {
    const auto i = static_cast<std::size_t>(index);
    if (album.exported) return QStringLiteral("Экспортирован");
    if (i < album.export_percent.size()) {
        return album.export_percent[i] >= 0
                   ? QStringLiteral("Экспорт · %1%").arg(album.export_percent[i])
                   : QStringLiteral("Ждёт экспорта");
    }
    if (album.previewing == index) return QStringLiteral("Создаётся превью…");
    if (album.previews.contains(index)) return QStringLiteral("Превью готово");
    if (album.analysis) return QStringLiteral("Проанализирован");
    return album.analysing ? QStringLiteral("Анализ…") : QStringLiteral("Не проанализирован");
}

}  // namespace vornax
