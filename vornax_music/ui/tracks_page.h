#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <vector>

#include "vornax_music/domain/models.h"

class QLabel;
class QPushButton;

namespace vornax {

class Dialogs;
class OperationRunner;
class TrackEditor;
class TrackTable;

// Most tracks one project holds.
inline constexpr int MAX_TRACKS = 30;

// Audio file extensions the window accepts, lower-cased, with the dot.
inline const QSet<QString> SUPPORTED = {
    QStringLiteral(".aac"),  QStringLiteral(".aif"),  QStringLiteral(".aiff"),
    QStringLiteral(".flac"), QStringLiteral(".m4a"),  QStringLiteral(".mp3"),
    QStringLiteral(".ogg"),  QStringLiteral(".opus"), QStringLiteral(".wav"),
};

// Status of a track while its file is being probed and hashed.
inline const QString CHECKING_STATUS = QStringLiteral("Проверка…");

// The first page: the release's source files in a table, at most MAX_TRACKS. It owns the track
// list; the track-details editor of the release page is a second view of the same list. Files
// are probed and hashed on a worker thread; their rows fill in as they finish.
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
    // Every track takes the release's genre and language, empty values included, and follows
    // the release's artist again (its own artist is cleared).
    void apply_release(const Release& release);
    // The artist a track with a blank artist has: the table and the editor show it greyed.
    void set_release_artist(const QString& artist);
    // Stops adding without waiting longer than the runner's bound; nothing more arrives.
    void shutdown();

    TrackTable* table() const { return table_; }
    QLabel* count_label() const { return count_; }
    QPushButton* add_files_button() const { return add_files_; }
    QPushButton* add_folder_button() const { return add_folder_; }
    QPushButton* read_tags_button() const { return read_tags_; }
    QPushButton* remove_button() const { return remove_; }
    QPushButton* up_button() const { return up_; }
    QPushButton* down_button() const { return down_; }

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

  private:
    // One file waiting to be probed and hashed, and the row it fills.
    struct PendingFile {
        int row;
        QString path;
    };
    // What probing and hashing one file found.
    struct CheckedFile {
        int row;
        QString path;
        AudioInfo info;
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
    // Shows the committed texts of the editor's track in its row, so the next reading of the
    // table does not bring the older ones back.
    void show_row_texts(int row);

    Dialogs* dialogs_;
    std::vector<Track> tracks_;
    std::deque<PendingFile> pending_;
    OperationRunner* runner_ = nullptr;
    bool adding_ = false;
    QPointer<TrackEditor> editor_;

    TrackTable* table_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* add_files_ = nullptr;
    QPushButton* add_folder_ = nullptr;
    QPushButton* read_tags_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* up_ = nullptr;
    QPushButton* down_ = nullptr;
};

}  // namespace vornax
