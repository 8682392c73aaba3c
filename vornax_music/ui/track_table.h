#pragma once

#include <QStringList>
#include <QTableWidget>
#include <optional>
#include <vector>

#include "vornax_music/domain/models.h"

namespace vornax {

// Whole seconds of a duration as minutes and two-digit seconds ("3:03", "60:00"); "—" when the
// duration is unknown.
QString duration_text(const std::optional<double>& seconds);

// The text of the «Громкость» cell of a track: its loudness and true peak once its audio check
// has a result in the session's cache, "…" while it has a content digest but no result yet,
// empty for a track without a digest (not probed, or unreadable).
QString loudness_text(const Track& track);

// The tracks of the project, one row each: number, file, the editable title, artist and version,
// format, duration, status and loudness.
class TrackTable : public QTableWidget {
    Q_OBJECT

  public:
    enum Column { NUMBER, FILE, TITLE, ARTIST, VERSION, FORMAT, DURATION, STATUS, LOUDNESS };
    static const QStringList HEADERS;

    explicit TrackTable(QWidget* parent = nullptr);

    // One row per track, every cell rewritten from the records.
    void set_tracks(const std::vector<Track>& tracks);
    // Commits the text of a cell that is still being edited, so the next reading sees it.
    void finish_editing();
    // Copies the trimmed title, artist and version cells into the tracks that have a row.
    void sync_edits(std::vector<Track>& tracks) const;
    // Rewrites the non-editable cells of one row from its track (an existing row only).
    void update_facts(int row, const Track& track);
    // Rewrites the «Громкость» cell of one row from the session's audio-check results.
    void update_loudness(int row, const Track& track);
};

}  // namespace vornax
