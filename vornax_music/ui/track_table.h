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

// The «Статус» cell of a track whose audio check found its file damaged.
inline const QString DAMAGED_STATUS = QStringLiteral("Повреждён");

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

    // Rewrites the «Статус» and «Громкость» cells of one row from the session's audio-check
    // results: a damaged file reads DAMAGED_STATUS in red, a file without a result reads
    // CHECKING_STATUS while `checking` (its check is queued or running), and any other the
    // track's own status.
    void update_check(int row, const Track& track, bool checking = false);

    // What a blank artist cell shows, greyed: the release's artist (a hint while that is blank).
    void set_release_artist(const QString& artist);
    QString artist_placeholder() const;
    // The artist a row shows: its own, or the greyed placeholder when it has none.
    QString shown_artist(int row) const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The file name column starts as wide as its names, up to a bound.
    void fit_file_column();
    // Title and artist share the width the other columns leave, but never shrink below a
    // readable width: then the table scrolls sideways instead.
    void fit_shared_columns();

    QString release_artist_;
};

}  // namespace vornax
