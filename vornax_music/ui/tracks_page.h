#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <optional>
#include <set>
#include <vector>

#include "vornax_music/domain/models.h"
#include "vornax_music/platform/formats.h"
#include "vornax_music/services/upgrade/release_masters.h"

class QLabel;
class QPushButton;

namespace vornax {

class Dialogs;
class OperationRunner;
class TrackEditor;
class TrackTable;

// Most tracks one project holds.
inline constexpr int MAX_TRACKS = 30;

// Status of a track while its file is being probed and hashed.
inline const QString CHECKING_STATUS = QStringLiteral("Проверка…");

// The first page: the release's source files in a table, at most MAX_TRACKS. It owns the track
// list; the track-details editor of the release page is a second view of the same list. Files
// are probed and hashed on a worker thread; their rows fill in as they finish. Every file with a
// content digest is then decoded whole once in the background (the audio check, kept by digest
// for the session); its loudness fills the row's «Громкость» cell as it finishes. An opened
// project's tracks without a digest take the same road when their source is a readable file.
class TracksPage : public QWidget {
    Q_OBJECT

  public:
    explicit TracksPage(Dialogs* dialogs, QWidget* parent = nullptr);
    ~TracksPage() override;

    // Makes `editor` the second view of the list: it is committed before the list changes and
    // shown the list after every refresh.
    void attach_editor(TrackEditor* editor);

    const std::vector<Track>& tracks() const { return tracks_; }

    // Shows the project's tracks in place of the list; files still being added are forgotten.
    // Every track without a content digest whose source is a readable regular file is hashed
    // on the worker as an added file is (and probed when it has no format or duration), while
    // `adding` is true; its other fields and its status stay, unless that status tells of a
    // probe that failed before or the new check fails.
    void load(const Project& project);
    // Commits what is typed in the table and the editor, applies what the project's release
    // (gathered already) implies for the tracks, then hands the tracks to the project.
    void gather_into(Project& project);

    // Adds files at the end of the list, in the given order, with a blank artist (the
    // release's): a file already listed under any spelling of its path, and every file beyond
    // the limit, is skipped, and a box says how many and why. Probing and hashing run on a
    // worker; while they do, `adding` is true.
    void add_paths(const QStringList& paths);
    bool adding() const { return adding_; }
    // True while audio checks of the list's files run or wait to run.
    bool audio_checking() const;
    // Every track takes the release's genre and language, empty values included, and follows
    // the release's artist again (its own artist is cleared).
    void apply_release(const Release& release);
    // Takes the track texts a one-click fix changed (`after` against `before`, both the gathered
    // project's tracks): every other field, the checks and files being added stay as they are.
    void take_fixed_texts(const std::vector<Track>& before, const std::vector<Track>& after);
    // The artist a track with a blank artist has: the table and the editor show it greyed.
    void set_release_artist(const QString& artist);
    // The album upgrade's masters take their sources' places (every other field of a track is
    // kept); the tracks are checked again as added files are. Returns how many tracks took one.
    int use_masters(const std::vector<upgrade::SourceSwap>& swaps);
    // Every track still on a master takes its own file back. Kept for this list only: opening a
    // project forgets the way back.
    void restore_sources();
    bool can_restore_sources() const { return !swaps_.empty(); }

    // Stops adding and the audio checks without waiting longer than the runners' bound; nothing
    // more arrives.
    void shutdown();

    TrackTable* table() const { return table_; }
    QLabel* count_label() const { return count_; }
    QPushButton* add_files_button() const { return add_files_; }
    QPushButton* add_folder_button() const { return add_folder_; }
    QPushButton* read_tags_button() const { return read_tags_; }
    QPushButton* remove_button() const { return remove_; }
    QPushButton* up_button() const { return up_; }
    QPushButton* down_button() const { return down_; }
    QPushButton* upgrade_release_button() const { return upgrade_release_; }
    QPushButton* restore_sources_button() const { return restore_sources_; }

  public Q_SLOTS:
    void choose_files();
    void choose_folder();
    void read_existing();
    void remove_selected();
    void move_selected(int delta);
    // Gathers pending edits and refreshes, so the table and the selector show the saved values.
    void save_track_details();

  Q_SIGNALS:
    // Files the user chose: the frame adds them with the release's artist.
    void files_chosen(const QStringList& paths);
    // The list was shown anew (numbers, table, counter, editor).
    void refreshed();
    void adding_changed(bool adding);
    // An audio check has finished, or the checks have all ended: findings may have changed.
    void audio_checked();
    // An opened project's track took what its source's check measured: `before` are its facts
    // as the project held them, `after` what it holds now (the same source).
    void opened_source_checked(const upgrade::SourceFacts& before,
                               const upgrade::SourceFacts& after);
    // «Улучшить треки релиза»: the window opens the album upgrade with the release's tracks.
    void album_upgrade_requested();

  private:
    // One file waiting to be probed and hashed, and the row it fills. A track of an opened
    // project keeps what it has: its file is probed only when `probe` says so.
    struct PendingFile {
        int row;
        QString path;
        bool opened = false;
        bool probe = true;
    };
    // What probing and hashing one file found (`info` only when it was probed).
    struct CheckedFile {
        int row;
        QString path;
        bool opened;
        std::optional<AudioInfo> info;
        QString sha256;
        QString status;
    };

    // Copies the table's edited cells into the tracks, then commits the editor: nothing typed
    // in either place is lost when the table is rebuilt.
    void gather_pending_edits();
    // Tells how many of the given files were added and why the others were not.
    void report_skipped(int added, int over_limit, int listed);
    // Renumbers, rebuilds the table, the counter and the editor's list.
    void refresh();
    // Probes and hashes one file; runs on the worker.
    static CheckedFile check_file(const PendingFile& file);
    // Hands every waiting file to one operation of the runner.
    void start_checking();
    void file_checked(const CheckedFile& file);
    void checking_ended();
    void set_adding(bool adding);

    // One file whose audio check waits, and how its check ended (`error` empty: the session's
    // cache holds its result).
    struct AudioJob {
        QString path;
        QString digest;
    };
    struct AudioOutcome {
        QString digest;
        QString error;
    };
    // Queues every listed file with a digest whose result is not kept, not queued or running,
    // and has not failed this session; starts the checks unless they run already.
    void queue_audio_checks();
    // Hands every queued file to one operation of the audio runner.
    void start_audio_checks();
    void audio_check_done(const AudioOutcome& outcome);
    void audio_checks_ended();
    // Every row's status and loudness from the checks' results and what is being checked.
    void show_checks();
    // Forgets the queued and running checks; a result being decoded still lands in the cache.
    void stop_audio_checks();
    // Shows the committed texts of the editor's track in its row, so the next reading of the
    // table does not bring the older ones back.
    void show_row_texts(int row);

    Dialogs* dialogs_;
    std::vector<Track> tracks_;
    std::deque<PendingFile> pending_;
    // Rows of an opened project's tracks whose check has not come back: they read
    // CHECKING_STATUS meanwhile without that status being theirs.
    std::set<int> opened_checking_;
    OperationRunner* runner_ = nullptr;
    bool adding_ = false;
    // The audio checks run on a runner of their own, so adding files never waits for a decode.
    OperationRunner* audio_runner_ = nullptr;
    std::deque<AudioJob> audio_queue_;
    // Digests queued or being checked, and those whose check failed this session (not retried).
    std::set<QString> audio_requested_;
    std::set<QString> audio_failed_;
    QPointer<TrackEditor> editor_;

    TrackTable* table_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* add_files_ = nullptr;
    QPushButton* add_folder_ = nullptr;
    QPushButton* read_tags_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* up_ = nullptr;
    QPushButton* down_ = nullptr;
    QPushButton* upgrade_release_ = nullptr;
    QPushButton* restore_sources_ = nullptr;
    // The swaps of use_masters, for the way back.
    std::vector<upgrade::SourceSwap> swaps_;
};

}  // namespace vornax
