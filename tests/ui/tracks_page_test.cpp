/*
 * Tests the tracks page of the main window through its public widgets. Files given as paths,
 * picked with the file or folder buttons, or read back from a saved project are checked and shown
 * as table rows; numbers, statuses, durations, the count label and the editor's selector must stay
 * in step with the page's Track list and the window's project. Each TEST_F builds a fresh
 * MainWindow around the fixture's scripted `dialogs`. It takes queued answers in order and records
 * every call for later inspection, so an answer must be pushed before the click that asks for it.
 * Tests call add_and_wait where they need the finished result, and window.add_paths directly where
 * the state during the check matters.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "ui/window_fixture.h"
#include "vornax_music/services/checksum_service.h"
#include "vornax_music/services/project_io.h"
#include "vornax_music/ui/main_window.h"
#include "vornax_music/ui/release_form.h"
#include "vornax_music/ui/track_table.h"

namespace vornax {
namespace {

using test::add_and_wait;
using test::editor;
using test::type_into;
using test::WindowTest;

// Fixture helpers: junk makes files on disk that hold no audio, while column and titles read the
// same rows from two sides: the texts the table shows and the titles held in the page's Track
// list.
class TracksPageTest : public WindowTest {
  protected:
    // Files that exist but hold no audio: adding them is quick, and each still becomes a track.
    QStringList junk(int count, const QString& prefix = QStringLiteral("junk")) const {
        // Names are numbered from 1 and padded to two digits: prefix "junk" with i=1 gives
        // "junk01.wav" and i=12 gives "junk12.wav". Up to 99 files, name order therefore matches
        // creation order, and tests rely on this when they compare sources and titles against the
        // returned list.
        QStringList paths;
        for (int i = 1; i <= count; ++i) {
            const QString path =
                dir.file(QStringLiteral("%1%2.wav").arg(prefix).arg(i, 2, 10, QLatin1Char('0')));
            test::write_bytes(path, QByteArray("not audio"));
            paths.append(path);
        }
        return paths;
    }

    // Reads the shown cell texts row by row, so a test can check that the view agrees with the
    // model rather than only with the Track list.
    static QStringList column(const MainWindow& window, int column) {
        QStringList texts;
        for (int row = 0; row < window.tracks_page()->table()->rowCount(); ++row) {
            texts.append(window.tracks_page()->table()->item(row, column)->text());
        }
        return texts;
    }

    // Reads titles from the page's Track list, not the table, so it shows what an edit actually
    // stored.
    static QStringList titles(const MainWindow& window) {
        QStringList texts;
        for (const Track& track : window.tracks_page()->tracks()) texts.append(track.title);
        return texts;
    }
};

// Durations are cut to whole seconds, not rounded: 59.9 gives 0:59, and 183.7 gives 183 s, which
// is 3:03. Minutes are never folded into hours (3600 gives 60:00 and 5999.99 gives 99:59), and a
// missing duration gives a dash.
TEST(DurationText, WholeSecondsAsMinutesAndSeconds) {
    const struct {
        std::optional<double> seconds;
        const char* text;
    } cases[] = {
        {std::nullopt, "—"}, {0.0, "0:00"},     {59.9, "0:59"},
        {183.7, "3:03"},     {3600.0, "60:00"}, {5999.99, "99:59"},
    };
    for (const auto& c : cases) {
        // The streamed value names the failing case; -1 stands for the case with no duration.
        EXPECT_EQ(duration_text(c.seconds), QString::fromUtf8(c.text))
            << (c.seconds ? *c.seconds : -1);
    }
}

TEST_F(TracksPageTest, AddedFilesBecomeRowsWithProbedFacts) {
    MainWindow window(&dialogs);
    // The spaces around the release artist are expected to be trimmed in the artist the table
    // shows for the track.
    window.release_page()->form()->artist->setText(QStringLiteral("  Лира  "));
    // A 2.5-second tone: the duration column later shows 0:02 because seconds are cut, not
    // rounded.
    const QString good = tone(QStringLiteral("Первая песня.wav"), 2.5);
    const QString bad = junk(1).first();
    add_and_wait(window, {good, bad});

    ASSERT_EQ(window.tracks_page()->tracks().size(), 2u);
    const Track& first = window.tracks_page()->tracks()[0];
    EXPECT_EQ(first.number, 1);
    EXPECT_EQ(first.title, QStringLiteral("Первая песня"));
    // A new track follows the release's artist: blank in the list, greyed in the table.
    EXPECT_EQ(first.artist, QString());
    EXPECT_EQ(window.tracks_page()->table()->shown_artist(0), QStringLiteral("Лира"));
    EXPECT_EQ(first.status, QStringLiteral("Готов"));
    // 64 characters is the hex length of a SHA-256 digest, so a full digest was taken of the good
    // file.
    EXPECT_EQ(first.source_sha256.size(), 64);
    ASSERT_TRUE(first.info.duration.has_value());

    // A file that cannot be probed is still added, with the reason in its status.
    const Track& second = window.tracks_page()->tracks()[1];
    // The second file holds no audio: its row is kept with an error status and gets no digest.
    EXPECT_TRUE(second.status.startsWith(QStringLiteral("Ошибка: "))) << second.status;
    EXPECT_TRUE(second.source_sha256.isEmpty());

    EXPECT_EQ(column(window, TrackTable::NUMBER), (QStringList{"1", "2"}));
    EXPECT_EQ(column(window, TrackTable::FILE),
              (QStringList{QStringLiteral("Первая песня.wav"), QStringLiteral("junk01.wav")}));
    EXPECT_EQ(column(window, TrackTable::DURATION), (QStringList{"0:02", "—"}));
    EXPECT_EQ(window.tracks_page()->table()->item(1, TrackTable::FORMAT)->text(),
              QStringLiteral("WAV"));
    EXPECT_EQ(window.tracks_page()->table()->item(1, TrackTable::STATUS)->text(), second.status);
    // The count label shows the number of tracks over the 30-track limit that
    // ThirtyFiveFilesAddTheFirstThirty checks.
    EXPECT_EQ(window.tracks_page()->count_label()->text(), QStringLiteral("2 / 30 треков"));
    // A selector entry is the two-digit track number, a middle dot, then the title.
    EXPECT_EQ(editor(window)->selector()->itemText(0), QStringLiteral("01 · Первая песня"));
    EXPECT_EQ(editor(window)->title_field()->text(), QStringLiteral("Первая песня"));

    // Only the title, artist and version cells can be edited.
    for (int column = 0; column < TrackTable::HEADERS.size(); ++column) {
        const bool editable =
            window.tracks_page()->table()->item(0, column)->flags() & Qt::ItemIsEditable;
        EXPECT_EQ(editable, column == TrackTable::TITLE || column == TrackTable::ARTIST ||
                                column == TrackTable::VERSION)
            << column;
    }
    // Drag is off; ArrowsMoveOnlyTheCurrentRowWithinTheList moves rows with the up and down
    // buttons instead.
    EXPECT_FALSE(window.tracks_page()->table()->dragEnabled());
}

// The status cell of every row, in order.
QStringList statuses(const TracksPage* page) {
    QStringList texts;
    for (int row = 0; row < page->table()->rowCount(); ++row) {
        texts.append(page->table()->item(row, TrackTable::STATUS)->text());
    }
    return texts;
}

TEST_F(TracksPageTest, RowsFillInListOrderWhileTheWindowKeepsRunning) {
    MainWindow window(&dialogs);
    TracksPage* page = window.tracks_page();
    QStringList first;
    for (int i = 1; i <= 4; ++i) first.append(tone(QStringLiteral("tone%1.wav").arg(i), 0.5));
    const QString late = junk(1).first();

    // add_paths returns while the check is still running, which lets the test look at the
    // in-between state.
    window.add_paths(first);
    // Every row is there at once, being checked; what would move rows cannot be pressed, and
    // neither a build nor saving can start before the facts are in.
    ASSERT_TRUE(page->adding());
    // Every row is shown at once with the checking placeholder before any file is probed.
    EXPECT_EQ(statuses(page), QStringList(4, CHECKING_STATUS));
    for (QPushButton* button : {page->read_tags_button(), page->remove_button(), page->up_button(),
                                page->down_button(), window.save_project_button()}) {
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    }
    // Adding more files stays possible during a check, which lets the second batch below be
    // queued.
    EXPECT_TRUE(page->add_files_button()->isEnabled());
    // A busy cursor is set while adding, and the end of this test checks that it is taken away
    // again.
    EXPECT_NE(QApplication::overrideCursor(), nullptr);

    // A second batch while the first is checked: a new file and one already listed.
    window.add_paths({late, first[1]});
    ASSERT_EQ(page->tracks().size(), 5u);

    // The event loop keeps running while the files are checked; each time it does, the filled
    // rows are the first ones.
    int ticks = 0;
    bool in_order = true;
    bool partly_filled = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        const QStringList now = statuses(page);
        // The index of the first row still being checked equals the number of rows already filled
        // at the front; -1 means every row is filled, so the sample is skipped.
        const qsizetype filled = now.indexOf(CHECKING_STATUS);
        if (filled < 0) return;
        // A sample with some rows filled but not all proves the rows were filled one at a time and
        // not all at the end.
        partly_filled = partly_filled || filled > 0;
        // Every row after the first unchecked one must still be unchecked. For example, statuses
        // [ready, checking, ready] give filled=1, and row 2 then breaks the order.
        for (qsizetype row = filled; row < now.size(); ++row) {
            in_order = in_order && now[row] == CHECKING_STATUS;
        }
    });
    timer.start(1);
    ASSERT_TRUE(test::wait_for_adding(window));
    timer.stop();
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(in_order);
    EXPECT_TRUE(partly_filled) << "rows were filled only at the end";

    QStringList sources;
    for (const Track& track : page->tracks()) sources.append(track.source);
    // Sources stay in the order they were given, and the duplicate from the second batch appears
    // only once.
    EXPECT_EQ(sources, first + QStringList{late});
    const QStringList shown = statuses(page);
    EXPECT_EQ(shown.mid(0, 4), QStringList(4, QStringLiteral("Готов")));
    EXPECT_TRUE(shown[4].startsWith(QStringLiteral("Ошибка: "))) << shown[4].toStdString();
    // 0.5-second tones cut to 0:00; the junk file has no duration and shows a dash.
    EXPECT_EQ(column(window, TrackTable::DURATION),
              (QStringList{"0:00", "0:00", "0:00", "0:00", "—"}));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(page->tracks()[i].source_sha256.size(), 64);
    // Once adding ends, the window's project holds the same tracks as the page.
    EXPECT_EQ(window.project().tracks, page->tracks());
    for (QPushButton* button :
         {page->read_tags_button(), page->remove_button(), window.save_project_button()}) {
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Closing the window during a check must end the worker thread before close returns, and results
// that come later must not reach the rows.
TEST_F(TracksPageTest, ClosingTheWindowWhileAddingStopsWithinTheBound) {
    MainWindow window(&dialogs);
    TracksPage* page = window.tracks_page();
    QStringList files;
    for (int i = 1; i <= 8; ++i) files.append(tone(QStringLiteral("long%1.wav").arg(i), 0.5));
    window.show();
    window.add_paths(files);
    // A QPointer becomes null when the QThread object is destroyed, which lets the test see
    // whether close deleted the worker's thread.
    QPointer<QThread> worker = page->findChild<QThread*>();
    ASSERT_FALSE(worker.isNull());

    // Whatever the window holds is not worth saving here.
    dialogs.choice_answers.push_back(1);
    // close() returning true means the window accepted the close after the save question was
    // answered.
    ASSERT_TRUE(window.close());
    // The worker ended within the shutdown's bound: its thread is gone already, not left to end
    // on its own.
    EXPECT_TRUE(worker.isNull());
    EXPECT_FALSE(page->adding());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Nothing checked after the close reaches the rows.
    const QStringList at_close = statuses(page);
    QTest::qWait(300);
    EXPECT_EQ(statuses(page), at_close);
    EXPECT_TRUE(at_close.contains(CHECKING_STATUS));
}

// Opening a project during a check must drop the batch in progress, so that only the project's
// tracks remain once every late result has had time to arrive.
TEST_F(TracksPageTest, OpeningAProjectWhileAddingForgetsTheFilesBeingChecked) {
    // A project the window saved: its track carries its digest, so opening hashes nothing.
    Project stored;
    stored.tracks.emplace_back(tone(QStringLiteral("stored.wav"), 0.5), 1);
    stored.tracks[0].source_sha256 = sha256_file(stored.tracks[0].source);
    const QString file = dir.file(QStringLiteral("stored.krt.json"));
    // The saved project goes in the fixture's directory, and its path is later given as the open
    // dialog's answer.
    save_project(stored, file);

    MainWindow window(&dialogs);
    QStringList files;
    for (int i = 1; i <= 4; ++i) files.append(tone(QStringLiteral("new%1.wav").arg(i), 0.5));
    window.add_paths(files);
    ASSERT_TRUE(window.tracks_page()->adding());
    // The path to open is queued before the click, because the open button asks for it through the
    // scripted dialogs.
    dialogs.file_answers.push_back(file);
    // Whatever the window holds is not worth saving here.
    dialogs.choice_answers.push_back(1);
    window.open_project_button()->click();

    EXPECT_FALSE(window.tracks_page()->adding());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Waits 300 ms, then for adding to finish, so any result from the dropped batch would have
    // arrived before the checks below.
    QTest::qWait(300);
    ASSERT_TRUE(test::wait_for_adding(window));
    ASSERT_EQ(window.tracks_page()->tracks().size(), 1u);
    EXPECT_EQ(window.tracks_page()->tracks()[0].source, stored.tracks[0].source);
    // The stored track keeps the ready status.
    EXPECT_EQ(statuses(window.tracks_page()), QStringList{QStringLiteral("Готов")});
}

TEST_F(TracksPageTest, ThirtyFiveFilesAddTheFirstThirty) {
    MainWindow window(&dialogs);
    const QStringList files = junk(35);
    add_and_wait(window, files);
    // Only 30 of the 35 files are kept.
    ASSERT_EQ(window.tracks_page()->tracks().size(), 30u);
    for (int i = 0; i < 30; ++i) {
        // The first 30 files are the ones kept, in the order given and numbered from 1.
        EXPECT_EQ(window.tracks_page()->tracks()[i].source, files[i]);
        EXPECT_EQ(window.tracks_page()->tracks()[i].number, i + 1);
    }
    EXPECT_EQ(window.tracks_page()->count_label()->text(), QStringLiteral("30 / 30 треков"));
    EXPECT_EQ(window.tracks_page()->table()->rowCount(), 30);

    // A full list takes nothing more.
    add_and_wait(window, {tone(QStringLiteral("late.wav"))});
    // The list is full, so the new tone is refused and the count stays at 30.
    EXPECT_EQ(window.tracks_page()->tracks().size(), 30u);
}

// Each case first adds `before` files, then gives the first before+given files again. For example,
// with 28 before and 4 given, 32 files are given: 28 are already listed, and only 2 of the 4 new
// ones fit under 30 (28+2=30), so the message reads 2 added of 32.
TEST_F(TracksPageTest, FilesThatAreNotAddedAreCountedWithTheReason) {
    const struct {
        const char* name;
        int before;  // files added first, without a message
        int given;   // new files then given, after every file added before
        const char* text;
    } cases[] = {
        {"the 31st file", 0, 31,
         "Добавлено файлов: 30 из 31.\n"
         "Не добавлено: 1 — в проекте может быть не больше 30 треков."},
        {"beyond the limit and already listed", 28, 4,
         "Добавлено файлов: 2 из 32.\n"
         "Не добавлено: 2 — в проекте может быть не больше 30 треков.\n"
         "Не добавлено: 28 — эти файлы уже есть в списке."},
        {"already listed only", 2, 0,
         "Добавлено файлов: 0 из 2.\n"
         "Не добавлено: 2 — эти файлы уже есть в списке."},
    };
    // 32 files are made once and shared; each case takes a prefix of them.
    const QStringList files = junk(32);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `dialogs` outlives each window, so its record is cleared for every case before the
        // message count is checked.
        dialogs.calls.clear();
        MainWindow window(&dialogs);
        add_and_wait(window, files.mid(0, c.before));
        // The first batch stays within the limit and has no duplicates, so it shows no message.
        ASSERT_TRUE(dialogs.calls_of(QStringLiteral("information")).empty());
        add_and_wait(window, files.mid(0, c.before + c.given));
        const auto boxes = dialogs.calls_of(QStringLiteral("information"));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, QStringLiteral("Добавлены не все файлы"));
        EXPECT_EQ(boxes[0].text, QString::fromUtf8(c.text));
    }
}

// The same file given by plain path, twice in one batch, with "." and ".." segments, or through a
// link must be listed only once.
TEST_F(TracksPageTest, AFileIsAddedOnceWhateverFormOfItsPath) {
    MainWindow window(&dialogs);
    const QString path = junk(1).first();
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    // QFile::link makes a link to the file inside a subfolder, giving a path that differs in text
    // but reaches the same file.
    ASSERT_TRUE(QFile::link(path, dir.file(QStringLiteral("sub/link.wav"))));
    add_and_wait(window, {path, path});
    // There is no wait after this add_paths: rows appear at once, as
    // RowsFillInListOrderWhileTheWindowKeepsRunning shows, so duplicates are refused before any
    // check.
    window.add_paths({dir.path() + QStringLiteral("/./junk01.wav"),
                      dir.path() + QStringLiteral("/sub/../junk01.wav"),
                      dir.file(QStringLiteral("sub/link.wav"))});
    ASSERT_EQ(window.tracks_page()->tracks().size(), 1u);
    // The kept source is the first form of the path that was given.
    EXPECT_EQ(window.tracks_page()->tracks()[0].source, path);
}

TEST_F(TracksPageTest, ChoosingAFolderAddsItsAudioSortedByPath) {
    MainWindow window(&dialogs);
    QDir(dir.path()).mkdir(QStringLiteral("album"));
    QDir(dir.path()).mkdir(QStringLiteral("album/inner"));
    // The file set checks that an upper-case extension (a.WAV) is taken, a text file is skipped, a
    // file in a subfolder is not picked up, and Opus is taken.
    for (const char* name : {"b.flac", "a.WAV", "c.txt", "inner/d.wav", "e.opus"}) {
        test::write_bytes(dir.file(QStringLiteral("album/") + QString::fromUtf8(name)), "x");
    }
    dialogs.file_answers.push_back(dir.file(QStringLiteral("album")));
    window.tracks_page()->add_folder_button()->click();
    ASSERT_TRUE(test::wait_for_adding(window));
    QStringList names;
    for (const Track& track : window.tracks_page()->tracks())
        names.append(QFileInfo(track.source).fileName());
    // Sorted by path, so a.WAV comes before b.flac, and e.opus comes last.
    EXPECT_EQ(names, (QStringList{"a.WAV", "b.flac", "e.opus"}));
    EXPECT_EQ(dialogs.calls_of(QStringLiteral("existing_directory")).at(0).title,
              QStringLiteral("Папка с треками"));

    // files_answers feeds the multi-file open dialog, while file_answers feeds the single-path
    // dialogs such as the folder choice.
    dialogs.files_answers.push_back({junk(1).first()});
    window.tracks_page()->add_files_button()->click();
    ASSERT_TRUE(test::wait_for_adding(window));
    const auto call = dialogs.calls_of(QStringLiteral("open_file_names")).at(0);
    EXPECT_EQ(call.title, QStringLiteral("Добавить треки"));
    // Every audio kind the window takes, Ogg and Opus included, and a way to pick any file.
    EXPECT_EQ(call.text, QStringLiteral("Аудио (*.wav *.flac *.mp3 *.m4a *.aac *.aif *.aiff *.ogg "
                                        "*.opus);;Все файлы (*)"));
    // Three files from the folder plus one junk file make four tracks, and no message is shown
    // because nothing was refused.
    EXPECT_EQ(window.tracks_page()->tracks().size(), 4u);
    EXPECT_TRUE(dialogs.calls_of(QStringLiteral("information")).empty());

    // A folder without audio says so instead of doing nothing.
    QDir(dir.path()).mkdir(QStringLiteral("texts"));
    test::write_bytes(dir.file(QStringLiteral("texts/notes.txt")), "x");
    dialogs.file_answers.push_back(dir.file(QStringLiteral("texts")));
    // No wait here: a folder without audio starts no check, so its message is already recorded.
    window.tracks_page()->add_folder_button()->click();
    const auto told = dialogs.calls_of(QStringLiteral("information"));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].title, QStringLiteral("Ничего не добавлено"));
    EXPECT_TRUE(told[0].text.startsWith(QStringLiteral("В папке «")));
    // The message names the accepted formats, OGG and Opus among them.
    EXPECT_TRUE(told[0].text.contains(QStringLiteral("OGG и Opus"))) << told[0].text;
    EXPECT_EQ(window.tracks_page()->tracks().size(), 4u);
}

TEST_F(TracksPageTest, RemovingRenumbersAndKeepsTheSelectorInRange) {
    MainWindow window(&dialogs);
    add_and_wait(window, junk(5));
    // The editor starts on the last track, so the test can check it follows that same track after
    // earlier rows are removed.
    editor(window)->selector()->setCurrentIndex(4);
    ASSERT_EQ(editor(window)->loaded_index(), 4);

    window.tracks_page()->table()->clearSelection();
    // Rows 1 and 3 are selected as whole rows; picking column 2 of row 3 still selects the entire
    // row.
    window.tracks_page()->table()->selectionModel()->select(
        window.tracks_page()->table()->model()->index(1, 0),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window.tracks_page()->table()->selectionModel()->select(
        window.tracks_page()->table()->model()->index(3, 2),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The user is asked first; staying removes nothing.
    dialogs.choice_answers = {1};
    window.tracks_page()->remove_button()->click();
    const auto asked = dialogs.calls_of(QStringLiteral("choose"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, QStringLiteral("Удалить треки?"));
    // The question includes how many rows would be removed.
    EXPECT_TRUE(asked[0].text.contains(QStringLiteral("(2)"))) << asked[0].text.toStdString();
    EXPECT_EQ(asked[0].buttons, (QStringList{"Удалить", "Отмена"}));
    ASSERT_EQ(window.tracks_page()->tracks().size(), 5u);

    // Delete on the table asks the same, for the same rows.
    dialogs.choice_answers = {0};
    // The window must be shown and active for the Delete key press to reach the focused table.
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.tracks_page()->table()->setFocus();
    QTest::keyClick(window.tracks_page()->table(), Qt::Key_Delete);

    EXPECT_EQ(dialogs.calls_of(QStringLiteral("choose")).size(), 2u);
    // Rows 1 and 3 (junk02 and junk04) are gone, so the rest close up in order.
    EXPECT_EQ(titles(window), (QStringList{"junk01", "junk03", "junk05"}));
    // Nothing stays chosen: the rows that moved up were never picked, so another press asks
    // nothing and removes nothing.
    EXPECT_TRUE(window.tracks_page()->table()->selectionModel()->selectedIndexes().isEmpty());
    window.tracks_page()->remove_button()->click();
    EXPECT_EQ(dialogs.calls_of(QStringLiteral("choose")).size(), 2u);
    EXPECT_EQ(window.tracks_page()->tracks().size(), 3u);
    EXPECT_EQ(column(window, TrackTable::NUMBER), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(editor(window)->selector()->count(), 3);
    // The editor was on junk05 at index 4; after two earlier rows are removed, it stays on the
    // same track, now at index 2.
    EXPECT_EQ(editor(window)->selector()->currentIndex(), 2);
    EXPECT_EQ(editor(window)->selector()->currentText(), QStringLiteral("03 · junk05"));
    EXPECT_EQ(editor(window)->loaded_index(), 2);
    EXPECT_EQ(editor(window)->title_field()->text(), QStringLiteral("junk05"));
    EXPECT_EQ(window.tracks_page()->count_label()->text(), QStringLiteral("3 / 30 треков"));
}

// Each step sets the current row, presses a button and checks the order and where the current row
// ends up. Up on the first row and down on the last change nothing; down on row 0 swaps junk01 and
// junk02, and the current row follows to 1.
TEST_F(TracksPageTest, ArrowsMoveOnlyTheCurrentRowWithinTheList) {
    MainWindow window(&dialogs);
    add_and_wait(window, junk(3));
    const struct {
        int current;
        // A pointer to a TracksPage member function picks which button each step presses.
        QPushButton* (TracksPage::*button)() const;
        QStringList order;
        int selected;
    } steps[] = {
        {0, &TracksPage::up_button, {"junk01", "junk02", "junk03"}, 0},
        {2, &TracksPage::down_button, {"junk01", "junk02", "junk03"}, 2},
        {0, &TracksPage::down_button, {"junk02", "junk01", "junk03"}, 1},
        {2, &TracksPage::up_button, {"junk02", "junk03", "junk01"}, 1},
    };
    for (const auto& step : steps) {
        window.tracks_page()->table()->setCurrentCell(step.current, 0);
        (window.tracks_page()->*step.button)()->click();
        EXPECT_EQ(titles(window), step.order);
        EXPECT_EQ(window.tracks_page()->table()->currentRow(), step.selected);
    }
    // Moves renumber the rows, so the numbers stay 1, 2, 3 whatever the order.
    EXPECT_EQ(column(window, TrackTable::NUMBER), (QStringList{"1", "2", "3"}));
}

TEST_F(TracksPageTest, ATitleTypedIntoTheTableSurvivesRemovingAnotherTrack) {
    MainWindow window(&dialogs);
    add_and_wait(window, junk(3));
    // The surrounding spaces are expected to be trimmed when the text is stored as the title.
    window.tracks_page()
        ->table()
        ->item(0, TrackTable::TITLE)
        ->setText(QStringLiteral("  Рассвет  "));
    window.tracks_page()->table()->item(0, TrackTable::VERSION)->setText(QStringLiteral("Remix"));
    window.tracks_page()->table()->selectRow(2);
    dialogs.choice_answers.push_back(0);  // «Удалить»
    window.tracks_page()->remove_button()->click();

    ASSERT_EQ(window.tracks_page()->tracks().size(), 2u);
    EXPECT_EQ(window.tracks_page()->tracks()[0].title, QStringLiteral("Рассвет"));
    // The version typed into the table is kept as well, through the rebuild that follows the
    // removal.
    EXPECT_EQ(window.tracks_page()->tracks()[0].version, QStringLiteral("Remix"));
    EXPECT_EQ(window.tracks_page()->table()->item(0, TrackTable::TITLE)->text(),
              QStringLiteral("Рассвет"));
    // The editor's selector entry shows the new title.
    EXPECT_EQ(editor(window)->selector()->itemText(0), QStringLiteral("01 · Рассвет"));
}

TEST_F(TracksPageTest, ATitleTypedIntoTheEditorSurvivesAddingFilesAndChangingTrack) {
    MainWindow window(&dialogs);
    add_and_wait(window, junk(2));
    ASSERT_EQ(editor(window)->loaded_index(), 0);
    type_into(editor(window)->title_field(), QStringLiteral("Закат"));
    // The ISRC is typed with spaces around it and must be stored trimmed.
    type_into(editor(window)->isrc_field(), QStringLiteral(" RUA1D2400001 "));
    editor(window)->explicit_box()->setChecked(true);
    // dirty() reports that the editor holds changes not yet written to the track.
    EXPECT_TRUE(editor(window)->dirty());

    // Not saved, then more files come in: the edit is committed before the table is rebuilt.
    add_and_wait(window, junk(1, QStringLiteral("more")));
    ASSERT_EQ(window.tracks_page()->tracks().size(), 3u);
    EXPECT_EQ(window.tracks_page()->tracks()[0].title, QStringLiteral("Закат"));
    EXPECT_EQ(window.tracks_page()->tracks()[0].isrc, QStringLiteral("RUA1D2400001"));
    EXPECT_TRUE(window.tracks_page()->tracks()[0].explicit_content);
    EXPECT_EQ(window.tracks_page()->table()->item(0, TrackTable::TITLE)->text(),
              QStringLiteral("Закат"));

    // An edit, another track chosen in the selector, then "Далее →".
    type_into(editor(window)->title_field(), QStringLiteral("Полдень"));
    // Switching the selector writes the pending edit to track 0 and loads track 1, so the title
    // and explicit box show track 1's own values.
    editor(window)->selector()->setCurrentIndex(1);
    EXPECT_EQ(editor(window)->title_field()->text(), QStringLiteral("junk02"));
    EXPECT_FALSE(editor(window)->explicit_box()->isChecked());
    // Next is pressed from the second tab; the check below shows the edit to track 0 was already
    // stored by the selector change.
    window.tabs()->setCurrentIndex(1);
    window.next_button()->click();
    EXPECT_EQ(window.tracks_page()->tracks()[0].title, QStringLiteral("Полдень"));
    EXPECT_EQ(window.tracks_page()->table()->item(0, TrackTable::TITLE)->text(),
              QStringLiteral("Полдень"));
    EXPECT_EQ(window.tracks_page()->tracks()[1].title, QStringLiteral("junk02"));
}

// The editor writes back only when it holds changes; a clean editor that is switched away from or
// saved must leave newer table text in place.
TEST_F(TracksPageTest, AnEditorLoadedButUntouchedWritesNothingBack) {
    MainWindow window(&dialogs);
    add_and_wait(window, junk(2));
    // The table holds the newer text; a commit of the clean editor must not bring the old back.
    window.tracks_page()->table()->item(0, TrackTable::TITLE)->setText(QStringLiteral("Новое"));
    // Switching away from track 0 and then saving track 1 are two writes from a clean editor, and
    // neither may overwrite the title.
    editor(window)->selector()->setCurrentIndex(1);
    editor(window)->save_button()->click();
    EXPECT_EQ(window.tracks_page()->tracks()[0].title, QStringLiteral("Новое"));
}

TEST_F(TracksPageTest, TypingIntoTheEditorOfAnEmptyListChangesNothing) {
    MainWindow window(&dialogs);
    add_and_wait(window, junk(1));
    window.tracks_page()->table()->selectRow(0);
    dialogs.choice_answers.push_back(0);  // «Удалить»
    window.tracks_page()->remove_button()->click();
    ASSERT_TRUE(window.tracks_page()->tracks().empty());
    // -1 means no track is loaded in the editor once the list is empty.
    EXPECT_EQ(editor(window)->loaded_index(), -1);

    // Text typed and saved with no track loaded has no track to land on, and the list stays empty.
    type_into(editor(window)->title_field(), QStringLiteral("Призрак"));
    editor(window)->save_button()->click();
    EXPECT_TRUE(window.tracks_page()->tracks().empty());

    // The stale edit does not land on the next tracks either (two of them: a lone track of a
    // single takes the release title when the fields are gathered).
    add_and_wait(window, junk(2, QStringLiteral("fresh")));
    // The first new track keeps the title taken from its file name.
    EXPECT_EQ(window.tracks_page()->tracks().at(0).title, QStringLiteral("fresh01"));
}

TEST_F(TracksPageTest, ReadingTagsTakesNonEmptyTitleAndArtist) {
    MainWindow window(&dialogs);
    const QString tagged = dir.file(QStringLiteral("tagged.mp3"));
    // The extra encoder arguments write only an artist tag, as ID3v2.3, so the file has an artist
    // but no title.
    test::make_tone(tagged, 1.0, 44100, 2,
                    {QStringLiteral("-metadata"), QStringLiteral("artist=Сирин"),
                     QStringLiteral("-id3v2_version"), QStringLiteral("3")});
    const QString broken = dir.file(QStringLiteral("broken.flac"));
    // A file that starts like FLAC but holds nothing more, so reading its tags fails.
    test::write_bytes(broken, QByteArray("fLaC but nothing more"));
    const QString untagged = dir.file(QStringLiteral("untagged.wav"));
    test::make_tone(untagged, 1.0, 44100, 2);
    add_and_wait(window, {tagged, broken, untagged});
    // The untagged file's status is kept to show later that reading tags left it unchanged.
    const QString untagged_status = window.tracks_page()->tracks().at(2).status;
    window.tracks_page()
        ->table()
        ->item(0, TrackTable::TITLE)
        ->setText(QStringLiteral("Своё название"));
    // The title is changed in the table before reading, to show that a missing title tag keeps
    // what the user typed.
    window.tracks_page()->read_tags_button()->click();

    const Track& first = window.tracks_page()->tracks().at(0);
    EXPECT_EQ(first.title, QStringLiteral("Своё название"));  // no title tag: kept
    EXPECT_EQ(first.artist, QStringLiteral("Сирин"));
    EXPECT_EQ(first.status, QStringLiteral("Теги прочитаны"));
    const Track& second = window.tracks_page()->tracks().at(1);
    // A failed tag read gives an error status, and the table shows the same text.
    EXPECT_TRUE(second.status.startsWith(QStringLiteral("Ошибка тегов: "))) << second.status;
    EXPECT_EQ(window.tracks_page()->table()->item(1, TrackTable::STATUS)->text(), second.status);
    // A file without tags had nothing to read: its status stays.
    EXPECT_EQ(window.tracks_page()->tracks().at(2).status, untagged_status);
}

TEST_F(TracksPageTest, ApplyingReleaseValuesOverwritesEveryTrackEmptyValuesIncluded) {
    MainWindow window(&dialogs);
    add_and_wait(window, junk(2));
    // Applying is the one way tracks take a genre and a language: give them some first.
    ReleaseForm* form = window.release_page()->form();
    form->genre->setText(QStringLiteral("Рок"));
    form->language->setText(QStringLiteral("ru"));
    window.release_page()->apply_button()->click();
    // Both tracks now hold genre "Рок" and language "ru", so the next apply has their own values
    // to replace.
    ASSERT_EQ(window.tracks_page()->tracks().at(1).genre, QStringLiteral("Рок"));

    // The genre is cleared, so applying must write an empty genre; the release artist and language
    // change, and track 0 gets an artist of its own.
    form->genre->clear();
    window.release_page()->form()->artist->setText(QStringLiteral(" Вега "));
    window.release_page()->form()->language->setText(QStringLiteral("en"));
    window.tracks_page()->table()->item(0, TrackTable::ARTIST)->setText(QStringLiteral("Гость"));
    // Own values are replaced only once the user agrees.
    dialogs.choice_answers = {1};
    window.release_page()->apply_button()->click();
    auto asked = dialogs.calls_of(QStringLiteral("choose"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, QStringLiteral("Заменить значения треков?"));
    // "(2 из 2)" (2 of 2): both tracks hold values that differ from the release, track 0 its own
    // artist and both the old genre and language.
    EXPECT_TRUE(asked[0].text.contains(QStringLiteral("(2 из 2)"))) << asked[0].text.toStdString();
    EXPECT_EQ(window.tracks_page()->tracks().at(0).artist, QStringLiteral("Гость"));
    EXPECT_EQ(window.tracks_page()->tracks().at(1).genre, QStringLiteral("Рок"));
    // With the user's agreement, the values are overwritten on every track.
    dialogs.choice_answers = {0};
    window.release_page()->apply_button()->click();
    ASSERT_EQ(dialogs.calls_of(QStringLiteral("choose")).size(), 2u);
    // Every track follows the release's artist again.
    for (const Track& track : window.tracks_page()->tracks()) {
        // A blank artist means the track follows the release, and the empty genre overwrote "Рок".
        EXPECT_EQ(track.artist, QString());
        EXPECT_EQ(track.genre, QString());
        EXPECT_EQ(track.language, QStringLiteral("en"));
    }
    // sync_project fills the release artist into each track whose artist is blank, so the project
    // shows "Вега" while the page keeps a blank.
    window.sync_project();
    for (const Track& track : window.project().tracks) {
        EXPECT_EQ(track.artist, QStringLiteral("Вега"));
    }
    // The artist cells stay blank in the table, while shown_artist gives the release artist the
    // table displays in grey.
    EXPECT_EQ(column(window, TrackTable::ARTIST), (QStringList{"", ""}));
    EXPECT_EQ(window.tracks_page()->table()->shown_artist(1), QStringLiteral("Вега"));
    // Tracks that hold only the release's values are not asked about.
    window.release_page()->apply_button()->click();
    EXPECT_EQ(dialogs.calls_of(QStringLiteral("choose")).size(), 2u);
}

TEST_F(TracksPageTest, ABlankTrackArtistFollowsEveryChangeOfTheReleasesArtist) {
    MainWindow window(&dialogs);
    // The release kind is set to EP before adding, so the two tracks keep their own titles; a lone
    // single track would take the release title instead.
    window.release_page()->form()->kind->setCurrentText(QStringLiteral("EP"));
    add_and_wait(window, junk(2));
    ReleaseForm* form = window.release_page()->form();
    form->artist->setText(QStringLiteral("Первый"));
    window.forward();
    // The second track's fields are saved in the editor after a title was typed there.
    TrackEditor* fields = editor(window);
    fields->selector()->setCurrentIndex(1);
    EXPECT_EQ(fields->artist_field()->text(), QString());
    // A blank track artist shows the release artist as the editor field's placeholder.
    EXPECT_EQ(fields->artist_field()->placeholderText(), QStringLiteral("Первый"));
    test::type_into(fields->title_field(), QStringLiteral("Вторая"));
    fields->save_button()->click();

    // A change of release artist reaches the table and the editor's placeholder at once, with no
    // sync or apply.
    form->artist->setText(QStringLiteral("Второй"));
    EXPECT_EQ(window.tracks_page()->table()->shown_artist(0), QStringLiteral("Второй"));
    EXPECT_EQ(fields->artist_field()->placeholderText(), QStringLiteral("Второй"));
    window.forward();
    ASSERT_EQ(window.project().tracks.size(), 2u);
    // After forward, the project resolves both blank artists to the current release artist, and
    // the title saved from the editor is kept.
    EXPECT_EQ(window.project().tracks[0].artist, QStringLiteral("Второй"));
    EXPECT_EQ(window.project().tracks[1].artist, QStringLiteral("Второй"));
    EXPECT_EQ(window.project().tracks[1].title, QStringLiteral("Вторая"));
    EXPECT_EQ(column(window, TrackTable::ARTIST), (QStringList{"", ""}));

    // An artist typed for a track is its own and stays.
    fields->selector()->setCurrentIndex(0);
    test::type_into(fields->artist_field(), QStringLiteral("Гость"));
    fields->save_button()->click();
    form->artist->setText(QStringLiteral("Третий"));
    window.sync_project();
    // The track with its own artist keeps "Гость", while the blank one follows the new release
    // artist.
    EXPECT_EQ(window.project().tracks[0].artist, QStringLiteral("Гость"));
    EXPECT_EQ(window.project().tracks[1].artist, QStringLiteral("Третий"));

    // Saved and opened again, the track that followed the release still follows it.
    const QString file = dir.file(QStringLiteral("p.krt.json"));
    dialogs.file_answers.push_back(file);
    window.save_project_button()->click();
    MainWindow reopened(&dialogs);
    dialogs.file_answers.push_back(file);
    reopened.open_project_button()->click();
    reopened.release_page()->form()->artist->setText(QStringLiteral("Четвёртый"));
    reopened.sync_project();
    // After reopening, the blank artist still follows release changes and the track's own artist
    // stays.
    EXPECT_EQ(reopened.project().tracks[0].artist, QStringLiteral("Гость"));
    EXPECT_EQ(reopened.project().tracks[1].artist, QStringLiteral("Четвёртый"));
}

}  // namespace
}  // namespace vornax
