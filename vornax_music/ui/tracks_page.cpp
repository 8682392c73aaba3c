#include "vornax_music/ui/tracks_page.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <functional>
#include <set>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/parallel.h"
#include "vornax_music/platform/paths.h"
#include "vornax_music/services/audio_check.h"
#include "vornax_music/services/checksum_service.h"
#include "vornax_music/services/tag_reader.h"
#include "vornax_music/services/upgrade/release_masters.h"
#include "vornax_music/ui/dialogs.h"
#include "vornax_music/ui/operation_runner.h"
#include "vornax_music/ui/release_page.h"
#include "vornax_music/ui/track_table.h"
#include "vornax_music/ui/ui_support.h"

namespace vornax {

namespace {

QString _count_text(int count) {
    return QStringLiteral("%1 / %2 треков").arg(count).arg(MAX_TRACKS);
}

// The file name without its last extension (a name that has none stays whole).
QString _stem(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.chopped(lower_extension(path).size());
}

// The wait cursor for as long as the object lives.
class BusyCursor {
  public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

TracksPage::TracksPage(Dialogs* dialogs, QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs_or_default(dialogs)),
      runner_(new OperationRunner(this)),
      audio_runner_(new OperationRunner(this)) {
    auto* layout = new QVBoxLayout(this);

    auto* hint = new QLabel(
        QStringLiteral("Перетащите аудиофайлы сюда\nWAV · FLAC · MP3 · M4A/AAC · AIFF · OGG/Opus"),
        this);
    hint->setAlignment(Qt::AlignCenter);
    hint->setMinimumHeight(105);
    hint->setStyleSheet(QStringLiteral(
        "border:2px dashed #555;border-radius:12px;background:#202020;font-size:17px"));
    layout->addWidget(hint);

    auto* buttons = new QHBoxLayout();
    add_files_ = new QPushButton(QStringLiteral("Добавить файлы"), this);
    add_folder_ = new QPushButton(QStringLiteral("Добавить папку"), this);
    read_tags_ = new QPushButton(QStringLiteral("Прочитать существующие теги"), this);
    remove_ = new QPushButton(QStringLiteral("Удалить"), this);
    up_ = new QPushButton(QStringLiteral("↑"), this);
    down_ = new QPushButton(QStringLiteral("↓"), this);
    for (QPushButton* button : {add_files_, add_folder_, read_tags_, remove_, up_, down_}) {
        buttons->addWidget(button);
    }
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(add_files_, &QPushButton::clicked, this,
            guarded_slot(dialogs_, this, [this] { choose_files(); }));
    connect(add_folder_, &QPushButton::clicked, this,
            guarded_slot(dialogs_, this, [this] { choose_folder(); }));
    connect(read_tags_, &QPushButton::clicked, this,
            guarded_slot(dialogs_, this, [this] { read_existing(); }));
    connect(remove_, &QPushButton::clicked, this,
            guarded_slot(dialogs_, this, [this] { remove_selected(); }));
    connect(up_, &QPushButton::clicked, this,
            guarded_slot(dialogs_, this, [this] { move_selected(-1); }));
    connect(down_, &QPushButton::clicked, this,
            guarded_slot(dialogs_, this, [this] { move_selected(+1); }));

    count_ = new QLabel(_count_text(0), this);
    // The release's tracks upgraded together, and the way back to their own files.
    upgrade_release_ = new QPushButton(QStringLiteral("Улучшить треки релиза"), this);
    upgrade_release_->setEnabled(false);
    restore_sources_ = new QPushButton(QStringLiteral("Вернуть исходники"), this);
    restore_sources_->setToolTip(
        QStringLiteral("Треки снова берут свои прежние файлы вместо мастеров апгрейда"));
    restore_sources_->setEnabled(false);
    connect(upgrade_release_, &QPushButton::clicked, this, [this] {
        guarded(dialogs_, this, ACTION_FAILED_TITLE, [this] {
            gather_pending_edits();
            Q_EMIT album_upgrade_requested();
        });
    });
    connect(restore_sources_, &QPushButton::clicked, this,
            guarded_slot(dialogs_, this, [this] { restore_sources(); }));
    auto* count_row = new QHBoxLayout();
    count_row->addWidget(count_, 1);
    count_row->addWidget(upgrade_release_);
    count_row->addWidget(restore_sources_);
    layout->addLayout(count_row);
    table_ = new TrackTable(this);
    layout->addWidget(table_, 1);
    // Delete on the table removes the chosen tracks; inside a cell being edited it stays the
    // editor's key.
    auto* remove_keys = new QShortcut(QKeySequence::Delete, table_);
    remove_keys->setContext(Qt::WidgetShortcut);
    connect(remove_keys, &QShortcut::activated, this, guarded_slot(dialogs_, this, [this] {
                if (remove_->isEnabled()) remove_selected();
            }));
    remove_->setToolTip(QKeySequence(QKeySequence::Delete).toString(QKeySequence::NativeText));
}

TracksPage::~TracksPage() {
    shutdown();
    if (editor_) editor_->bind(nullptr);
}

void TracksPage::attach_editor(TrackEditor* editor) {
    editor_ = editor;
    editor->bind(&tracks_);
    connect(editor, &TrackEditor::committed, this, [this](int row) {
        guarded(dialogs_, this, ACTION_FAILED_TITLE, [&] { show_row_texts(row); });
    });
    connect(editor, &TrackEditor::save_requested, this,
            guarded_slot(dialogs_, this, [this] { save_track_details(); }));
}

// ---- Moving the list in and out ----------------------------------------------------------------

void TracksPage::load(const Project& project) {
    // Files still being checked belong to the list that is replaced.
    pending_.clear();
    opened_checking_.clear();
    runner_->discard();
    set_adding(false);
    // So do the audio checks; the new list's files are queued by the refresh.
    stop_audio_checks();
    tracks_ = project.tracks;
    // The way back belongs to the list that is replaced.
    swaps_.clear();
    // A saved project holds every artist filled in: one equal to the release's followed it.
    set_release_artist(project.release.artist.trimmed());
    for (Track& track : tracks_) {
        if (track.artist.trimmed() == project.release.artist.trimmed()) track.artist.clear();
    }
    // A project written by hand or by a script holds no digests: those sources are hashed (and
    // probed when the track lacks what the table shows) as added files are, so their audio is
    // checked too. A source that is gone or unreadable keeps what the project says of it.
    for (std::size_t row = 0; row < tracks_.size(); ++row) {
        const Track& track = tracks_[row];
        if (!track.source_sha256.isEmpty()) continue;
        const QFileInfo source(track.source);
        if (!source.isFile() || !source.isReadable()) continue;
        const bool probe = track.info.format.isEmpty() || !track.info.duration;
        pending_.push_back({static_cast<int>(row), track.source, true, probe});
        opened_checking_.insert(static_cast<int>(row));
    }
    if (!pending_.empty()) {
        set_adding(true);
        start_checking();
    }
    // The editor's unsaved edits belong to tracks that are gone.
    if (editor_) editor_->bind(&tracks_);
    refresh();
}

void TracksPage::gather_into(Project& project) {
    gather_pending_edits();
    const Release& release = project.release;
    set_release_artist(release.artist.trimmed());
    // A lone track of a single is the release: it takes the release's title while it still has
    // none of its own.
    if (tracks_.size() == 1 && release.release_type == ReleaseType::SINGLE) {
        Track& only = tracks_.front();
        const QString title = only.title.trimmed();
        if (title.isEmpty() || title == _stem(only.source)) only.title = release.title;
    }
    // A blank artist is the release's. The list keeps it blank, so it follows every later
    // change of the release's artist; only the project's copy is filled in.
    project.tracks = tracks_;
    for (Track& track : project.tracks) {
        if (track.artist.trimmed().isEmpty()) track.artist = release.artist;
    }
    // The single's one track is the release, whatever artist it was given.
    if (project.tracks.size() == 1 && release.release_type == ReleaseType::SINGLE) {
        project.tracks.front().artist = release.artist;
    }
}

void TracksPage::set_release_artist(const QString& artist) {
    table_->set_release_artist(artist);
    if (editor_) editor_->set_release_artist(artist);
}

void TracksPage::gather_pending_edits() {
    table_->finish_editing();
    table_->sync_edits(tracks_);
    if (editor_) editor_->commit();
}

void TracksPage::show_row_texts(int row) {
    if (row < 0 || row >= table_->rowCount() || row >= static_cast<int>(tracks_.size())) return;
    const Track& track = tracks_[static_cast<std::size_t>(row)];
    table_->item(row, TrackTable::TITLE)->setText(track.title);
    table_->item(row, TrackTable::ARTIST)->setText(track.artist);
    table_->item(row, TrackTable::VERSION)->setText(track.version);
}

void TracksPage::refresh() {
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        tracks_[i].number = static_cast<int>(i) + 1;
    }
    table_->set_tracks(tracks_);
    count_->setText(_count_text(static_cast<int>(tracks_.size())));
    upgrade_release_->setEnabled(!tracks_.empty());
    restore_sources_->setEnabled(!swaps_.empty());
    if (editor_) editor_->show_list();
    queue_audio_checks();
    Q_EMIT refreshed();
}

// ---- Masters in place of the sources -----------------------------------------------------------

int TracksPage::use_masters(const std::vector<upgrade::SourceSwap>& swaps) {
    gather_pending_edits();
    const std::vector<upgrade::SourceSwap> applied = upgrade::apply_source_swaps(tracks_, swaps);
    swaps_.insert(swaps_.end(), applied.begin(), applied.end());
    refresh();
    return static_cast<int>(applied.size());
}

void TracksPage::restore_sources() {
    gather_pending_edits();
    upgrade::revert_source_swaps(tracks_, swaps_);
    swaps_.clear();
    refresh();
}

// ---- Adding files ------------------------------------------------------------------------------

void TracksPage::choose_files() {
    const QStringList files = dialogs_->open_file_names(this, QStringLiteral("Добавить треки"),
                                                        QString(), audio_dialog_filter());
    if (!files.isEmpty()) Q_EMIT files_chosen(files);
}

void TracksPage::choose_folder() {
    const QString folder =
        dialogs_->existing_directory(this, QStringLiteral("Папка с треками"), QString());
    if (folder.isEmpty()) return;
    const QStringList files = audio_files_in_folder(folder);
    if (files.isEmpty()) {
        dialogs_->information(this, QStringLiteral("Ничего не добавлено"),
                              QStringLiteral("В папке «%1» нет аудиофайлов (%2).")
                                  .arg(QDir::toNativeSeparators(folder), SOURCE_AUDIO_FORMATS_TEXT));
        return;
    }
    Q_EMIT files_chosen(files);
}

void TracksPage::add_paths(const QStringList& paths) {
    gather_pending_edits();

    // Files still being checked are in the list already, so they count for both rules.
    std::set<QString> known;
    for (const Track& track : tracks_) known.insert(comparable_path(track.source));
    int added = 0;
    int over_limit = 0;
    int listed = 0;
    for (const QString& path : paths) {
        if (!known.insert(comparable_path(path)).second) {
            ++listed;
            continue;
        }
        if (tracks_.size() >= static_cast<std::size_t>(MAX_TRACKS)) {
            ++over_limit;
            continue;
        }
        ++added;
        Track track(path, static_cast<int>(tracks_.size()) + 1);
        track.title = _stem(path);
        track.status = CHECKING_STATUS;
        pending_.push_back({static_cast<int>(tracks_.size()), path});
        tracks_.push_back(std::move(track));
    }
    // A batch that comes in while another is checked waits for it, so rows fill in list order.
    if (!pending_.empty() && !runner_->running()) {
        set_adding(true);
        start_checking();
    }
    refresh();
    if (over_limit > 0 || listed > 0) report_skipped(added, over_limit, listed);
}

void TracksPage::report_skipped(int added, int over_limit, int listed) {
    QStringList lines{
        QStringLiteral("Добавлено файлов: %1 из %2.").arg(added).arg(added + over_limit + listed)};
    if (over_limit > 0) {
        lines.append(QStringLiteral("Не добавлено: %1 — в проекте может быть не больше %2 треков.")
                         .arg(over_limit)
                         .arg(MAX_TRACKS));
    }
    if (listed > 0) {
        lines.append(QStringLiteral("Не добавлено: %1 — эти файлы уже есть в списке.").arg(listed));
    }
    dialogs_->information(this, QStringLiteral("Добавлены не все файлы"),
                          lines.join(QLatin1Char('\n')));
}

TracksPage::CheckedFile TracksPage::check_file(const PendingFile& file) {
    if (file.probe) {
        const upgrade::SourceFacts facts = upgrade::check_source_file(file.path);
        return {file.row, file.path, file.opened, facts.info, facts.source_sha256, facts.status};
    }
    // The track has its facts: the digest alone is missing.
    upgrade::SourceFacts facts;
    try {
        facts.source_sha256 = sha256_file(file.path);
    } catch (...) {
        facts.status = PROBE_FAILED_PREFIX + current_failure().message;
    }
    return {file.row, file.path, file.opened, std::nullopt, facts.source_sha256, facts.status};
}

void TracksPage::start_checking() {
    std::vector<PendingFile> batch(pending_.begin(), pending_.end());
    pending_.clear();
    const auto deliver =
        runner_->sink_for_next<CheckedFile>([this](CheckedFile file) { file_checked(file); });
    runner_->start<int>(
        [batch = std::move(batch), deliver](const ProgressCallback&,
                                            const CancelCallback& cancelled) {
            int checked = 0;
            for (const PendingFile& file : batch) {
                if (cancelled()) break;
                deliver(check_file(file));
                ++checked;
            }
            return checked;
        },
        {{},
         [this](int) { checking_ended(); },
         [this](const OperationFailure&) { checking_ended(); }});
}

void TracksPage::file_checked(const CheckedFile& file) {
    if (file.row >= static_cast<int>(tracks_.size())) return;
    Track& track = tracks_[static_cast<std::size_t>(file.row)];
    if (track.source != file.path) return;
    const upgrade::SourceFacts before = upgrade::source_facts_of(track);
    if (file.info) track.info = *file.info;
    track.source_sha256 = file.sha256;
    // An opened track keeps its own status ("Теги прочитаны", say) unless this check failed or
    // the status told of a failure this check no longer finds.
    const bool failed = file.status.startsWith(PROBE_FAILED_PREFIX);
    if (!file.opened || failed || probe_failed(track)) track.status = file.status;
    table_->update_facts(file.row, track);
    if (file.opened) {
        opened_checking_.erase(file.row);
        Q_EMIT opened_source_checked(before, upgrade::source_facts_of(track));
    }
    queue_audio_checks();
}

void TracksPage::checking_ended() {
    if (!pending_.empty()) {
        start_checking();
        return;
    }
    // A check that never came back (the run stopped early) is not under way any more.
    opened_checking_.clear();
    set_adding(false);
    // The user may have typed into the table or the editor while the files were checked.
    gather_pending_edits();
    refresh();
}

void TracksPage::set_adding(bool adding) {
    if (adding_ == adding) return;
    adding_ = adding;
    // Rows are filled in by position: nothing may move or remove them meanwhile.
    for (QPushButton* button : {read_tags_, remove_, up_, down_}) button->setEnabled(!adding);
    // The window stays usable, so the cursor says "working", not "wait".
    if (adding) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
    Q_EMIT adding_changed(adding);
}

void TracksPage::shutdown() {
    pending_.clear();
    opened_checking_.clear();
    // Both runners are told to stop before either is waited for, so they wind down together.
    stop_audio_checks();
    runner_->shutdown();
    audio_runner_->shutdown();
    set_adding(false);
}

// ---- Audio checks ------------------------------------------------------------------------------

bool TracksPage::audio_checking() const {
    return audio_runner_->running() || !audio_queue_.empty();
}

void TracksPage::queue_audio_checks() {
    const AudioCheckCache& cache = AudioCheckCache::shared();
    for (const Track& track : tracks_) {
        const QString& digest = track.source_sha256;
        if (digest.isEmpty() || audio_requested_.count(digest) || audio_failed_.count(digest))
            continue;
        // A missing source would be kept as damaged under a digest that may come back.
        if (cache.find(digest) || !QFileInfo(track.source).isFile()) continue;
        audio_requested_.insert(digest);
        audio_queue_.push_back({track.source, digest});
    }
    if (!audio_queue_.empty() && !audio_runner_->running()) start_audio_checks();
    show_checks();
}

void TracksPage::show_checks() {
    for (std::size_t row = 0; row < tracks_.size(); ++row) {
        const Track& track = tracks_[row];
        table_->update_check(static_cast<int>(row), track,
                             audio_requested_.count(track.source_sha256) > 0 ||
                                 opened_checking_.count(static_cast<int>(row)) > 0);
    }
}

void TracksPage::start_audio_checks() {
    std::vector<AudioJob> batch(audio_queue_.begin(), audio_queue_.end());
    audio_queue_.clear();
    const auto deliver = audio_runner_->sink_for_next<AudioOutcome>(
        [this](AudioOutcome outcome) { audio_check_done(outcome); });
    audio_runner_->start<int>(
        [batch = std::move(batch), deliver](const ProgressCallback&,
                                            const CancelCallback& cancelled) {
            run_parallel(
                static_cast<int>(batch.size()), worker_count(),
                [&batch, &deliver](int index, const CancelCallback& stop) {
                    const AudioJob& job = batch[static_cast<std::size_t>(index)];
                    if (is_cancelled(stop)) return;
                    try {
                        AudioCheckCache::shared().check(job.path, job.digest, stop);
                        deliver({job.digest, {}});
                    } catch (...) {
                        if (is_cancelled(stop)) throw;
                        // FFmpeg did not start or timed out: that file stays unchecked here,
                        // and the build checks it again.
                        deliver({job.digest, current_failure().message});
                    }
                },
                cancelled);
            return static_cast<int>(batch.size());
        },
        {{},
         [this](int) { audio_checks_ended(); },
         [this](const OperationFailure&) { audio_checks_ended(); }});
}

void TracksPage::audio_check_done(const AudioOutcome& outcome) {
    audio_requested_.erase(outcome.digest);
    if (!outcome.error.isEmpty()) audio_failed_.insert(outcome.digest);
    show_checks();
    if (editor_) editor_->show_loudness();
    Q_EMIT audio_checked();
}

void TracksPage::audio_checks_ended() {
    if (!audio_queue_.empty()) {
        start_audio_checks();
        return;
    }
    // A check that neither finished nor failed (the run stopped early) may be queued again.
    audio_requested_.clear();
    show_checks();
    Q_EMIT audio_checked();
}

void TracksPage::stop_audio_checks() {
    audio_queue_.clear();
    audio_requested_.clear();
    audio_runner_->discard();
}

// ---- Changing the list -------------------------------------------------------------------------

void TracksPage::read_existing() {
    if (adding_) return;
    gather_pending_edits();
    {
        const BusyCursor busy;
        for (Track& track : tracks_) {
            try {
                const ReadTags tags = read_tags(track.source);
                if (!tags.title.isEmpty()) track.title = tags.title;
                if (!tags.artist.isEmpty()) track.artist = tags.artist;
                // A file without tags keeps its status: there was nothing to read.
                if (tags != ReadTags{}) track.status = QStringLiteral("Теги прочитаны");
            } catch (const KrtError& error) {
                track.status = QStringLiteral("Ошибка тегов: ") + error.message();
            } catch (const std::exception& error) {
                track.status = QStringLiteral("Ошибка тегов: теги не удалось прочитать (%1).")
                                   .arg(QString::fromLocal8Bit(error.what()));
            } catch (...) {
                track.status = QStringLiteral("Ошибка тегов: непредвиденная ошибка.");
            }
        }
    }
    refresh();
}

void TracksPage::remove_selected() {
    if (adding_) return;
    gather_pending_edits();
    std::set<int, std::greater<int>> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedIndexes()) {
        if (index.row() >= 0 && index.row() < static_cast<int>(tracks_.size())) {
            rows.insert(index.row());
        }
    }
    if (rows.empty()) return;
    const int answer = dialogs_->choose(
        this, QStringLiteral("Удалить треки?"),
        QStringLiteral("Удалить из проекта выбранные треки (%1)? Исходные файлы на диске останутся "
                       "как есть.")
            .arg(rows.size()),
        {QStringLiteral("Удалить"), QStringLiteral("Отмена")});
    if (answer != 0) return;
    for (int row : rows) tracks_.erase(tracks_.begin() + row);
    refresh();
    // The rows that moved up were never chosen: a second press must not remove them.
    table_->clearSelection();
    table_->setCurrentIndex(QModelIndex());
}

void TracksPage::move_selected(int delta) {
    if (adding_) return;
    gather_pending_edits();
    const int row = table_->currentRow();
    const int target = row + delta;
    if (row < 0 || target < 0 || target >= static_cast<int>(tracks_.size())) return;
    std::swap(tracks_[static_cast<std::size_t>(row)], tracks_[static_cast<std::size_t>(target)]);
    refresh();
    table_->selectRow(target);
}

void TracksPage::apply_release(const Release& release) {
    gather_pending_edits();
    const auto overwritten = [](const QString& own, const QString& released) {
        return !own.trimmed().isEmpty() && own.trimmed() != released.trimmed();
    };
    const auto own_values = std::count_if(tracks_.begin(), tracks_.end(), [&](const Track& track) {
        return overwritten(track.artist, release.artist) ||
               overwritten(track.genre, release.genre) ||
               overwritten(track.language, release.language);
    });
    if (own_values > 0) {
        const int answer = dialogs_->choose(
            this, QStringLiteral("Заменить значения треков?"),
            QStringLiteral("У треков (%1 из %2) свои исполнитель, жанр или язык. Заменить их "
                           "значениями релиза? Пустые значения релиза тоже заменят их.")
                .arg(own_values)
                .arg(tracks_.size()),
            {QStringLiteral("Заменить"), QStringLiteral("Отмена")});
        if (answer != 0) return;
    }
    for (Track& track : tracks_) {
        track.artist.clear();
        track.genre = release.genre;
        track.language = release.language;
    }
    refresh();
}

void TracksPage::take_fixed_texts(const std::vector<Track>& before,
                                  const std::vector<Track>& after) {
    gather_pending_edits();
    static constexpr QString Track::*TEXTS[] = {
        &Track::title,    &Track::artist,   &Track::version, &Track::featuring,
        &Track::composer, &Track::lyricist, &Track::genre,   &Track::language,
    };
    const std::size_t count = std::min({before.size(), after.size(), tracks_.size()});
    for (std::size_t i = 0; i < count; ++i) {
        for (QString Track::*text : TEXTS) {
            if (after[i].*text != before[i].*text) tracks_[i].*text = after[i].*text;
        }
    }
    refresh();
}

void TracksPage::save_track_details() {
    gather_pending_edits();
    refresh();
}

}  // namespace vornax
