#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ui/window_fixture.h"
#include "vornax_music/ui/main_window.h"
#include "vornax_music/ui/release_form.h"
#include "vornax_music/ui/track_table.h"

namespace vornax {
namespace {

using test::type_into;
using test::WindowTest;

class TracksPageTest : public WindowTest {
  protected:
    // Files that exist but hold no audio: adding them is quick, and each still becomes a track.
    QStringList junk(int count, const QString& prefix = QStringLiteral("junk")) const {
        QStringList paths;
        for (int i = 1; i <= count; ++i) {
            const QString path =
                dir.file(QStringLiteral("%1%2.wav").arg(prefix).arg(i, 2, 10, QLatin1Char('0')));
            test::write_bytes(path, QByteArray("not audio"));
            paths.append(path);
        }
        return paths;
    }

    static QStringList column(const MainWindow& window, int column) {
        QStringList texts;
        for (int row = 0; row < window.table->rowCount(); ++row) {
            texts.append(window.table->item(row, column)->text());
        }
        return texts;
    }

    static QStringList titles(const MainWindow& window) {
        QStringList texts;
        for (const Track& track : window.project.tracks) texts.append(track.title);
        return texts;
    }
};

TEST(DurationText, WholeSecondsAsMinutesAndSeconds) {
    const struct {
        std::optional<double> seconds;
        const char* text;
    } cases[] = {
        {std::nullopt, "—"}, {0.0, "0:00"},     {59.9, "0:59"},
        {183.7, "3:03"},     {3600.0, "60:00"}, {5999.99, "99:59"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(duration_text(c.seconds), QString::fromUtf8(c.text))
            << (c.seconds ? *c.seconds : -1);
    }
}

TEST_F(TracksPageTest, AddedFilesBecomeRowsWithProbedFacts) {
    MainWindow window(&dialogs);
    window.release_form->artist->setText(QStringLiteral("  Лира  "));
    const QString good = tone(QStringLiteral("Первая песня.wav"), 2.5);
    const QString bad = junk(1).first();
    window.add_paths({good, bad});

    ASSERT_EQ(window.project.tracks.size(), 2u);
    const Track& first = window.project.tracks[0];
    EXPECT_EQ(first.number, 1);
    EXPECT_EQ(first.title, QStringLiteral("Первая песня"));
    EXPECT_EQ(first.artist, QStringLiteral("Лира"));
    EXPECT_EQ(first.status, QStringLiteral("Готов"));
    EXPECT_EQ(first.source_sha256.size(), 64);
    ASSERT_TRUE(first.info.duration.has_value());

    // A file that cannot be probed is still added, with the reason in its status.
    const Track& second = window.project.tracks[1];
    EXPECT_TRUE(second.status.startsWith(QStringLiteral("Ошибка: "))) << second.status;
    EXPECT_TRUE(second.source_sha256.isEmpty());

    EXPECT_EQ(column(window, TrackTable::NUMBER), (QStringList{"1", "2"}));
    EXPECT_EQ(column(window, TrackTable::FILE),
              (QStringList{QStringLiteral("Первая песня.wav"), QStringLiteral("junk01.wav")}));
    EXPECT_EQ(column(window, TrackTable::DURATION), (QStringList{"0:02", "—"}));
    EXPECT_EQ(window.table->item(1, TrackTable::FORMAT)->text(), QStringLiteral("WAV"));
    EXPECT_EQ(window.table->item(1, TrackTable::STATUS)->text(), second.status);
    EXPECT_EQ(window.track_count->text(), QStringLiteral("2 / 30 треков"));
    EXPECT_EQ(window.track_selector->itemText(0), QStringLiteral("01 · Первая песня"));
    EXPECT_EQ(window.track_title->text(), QStringLiteral("Первая песня"));

    // Only the title, artist and version cells can be edited.
    for (int column = 0; column < TrackTable::HEADERS.size(); ++column) {
        const bool editable = window.table->item(0, column)->flags() & Qt::ItemIsEditable;
        EXPECT_EQ(editable, column == TrackTable::TITLE || column == TrackTable::ARTIST ||
                                column == TrackTable::VERSION)
            << column;
    }
    EXPECT_FALSE(window.table->dragEnabled());
}

TEST_F(TracksPageTest, ThirtyFiveFilesAddTheFirstThirty) {
    MainWindow window(&dialogs);
    const QStringList files = junk(35);
    window.add_paths(files);
    ASSERT_EQ(window.project.tracks.size(), 30u);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(window.project.tracks[i].source, files[i]);
        EXPECT_EQ(window.project.tracks[i].number, i + 1);
    }
    EXPECT_EQ(window.track_count->text(), QStringLiteral("30 / 30 треков"));
    EXPECT_EQ(window.table->rowCount(), 30);

    // A full list takes nothing more.
    window.add_paths({tone(QStringLiteral("late.wav"))});
    EXPECT_EQ(window.project.tracks.size(), 30u);
}

TEST_F(TracksPageTest, AFileIsAddedOnceWhateverFormOfItsPath) {
    MainWindow window(&dialogs);
    const QString path = junk(1).first();
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    ASSERT_TRUE(QFile::link(path, dir.file(QStringLiteral("sub/link.wav"))));
    window.add_paths({path, path});
    window.add_paths({dir.path() + QStringLiteral("/./junk01.wav"),
                      dir.path() + QStringLiteral("/sub/../junk01.wav"),
                      dir.file(QStringLiteral("sub/link.wav"))});
    ASSERT_EQ(window.project.tracks.size(), 1u);
    EXPECT_EQ(window.project.tracks[0].source, path);
}

TEST_F(TracksPageTest, ChoosingAFolderAddsItsAudioSortedByPath) {
    MainWindow window(&dialogs);
    QDir(dir.path()).mkdir(QStringLiteral("album"));
    QDir(dir.path()).mkdir(QStringLiteral("album/inner"));
    for (const char* name : {"b.flac", "a.WAV", "c.txt", "inner/d.wav", "e.opus"}) {
        test::write_bytes(dir.file(QStringLiteral("album/") + QString::fromUtf8(name)), "x");
    }
    dialogs.file_answers.push_back(dir.file(QStringLiteral("album")));
    window.add_folder_button->click();
    QStringList names;
    for (const Track& track : window.project.tracks)
        names.append(QFileInfo(track.source).fileName());
    EXPECT_EQ(names, (QStringList{"a.WAV", "b.flac", "e.opus"}));
    EXPECT_EQ(dialogs.calls_of(QStringLiteral("existing_directory")).at(0).title,
              QStringLiteral("Папка с треками"));

    dialogs.files_answers.push_back({junk(1).first()});
    window.add_files_button->click();
    const auto call = dialogs.calls_of(QStringLiteral("open_file_names")).at(0);
    EXPECT_EQ(call.title, QStringLiteral("Добавить треки"));
    EXPECT_EQ(call.text, QStringLiteral("Аудио (*.wav *.flac *.mp3 *.m4a *.aac *.aif *.aiff)"));
    EXPECT_EQ(window.project.tracks.size(), 4u);
}

TEST_F(TracksPageTest, RemovingRenumbersAndKeepsTheSelectorInRange) {
    MainWindow window(&dialogs);
    window.add_paths(junk(5));
    window.track_selector->setCurrentIndex(4);
    ASSERT_EQ(window.loaded_track_index, 4);

    window.table->clearSelection();
    window.table->selectionModel()->select(window.table->model()->index(1, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window.table->selectionModel()->select(window.table->model()->index(3, 2),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window.remove_button->click();

    EXPECT_EQ(titles(window), (QStringList{"junk01", "junk03", "junk05"}));
    EXPECT_EQ(column(window, TrackTable::NUMBER), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(window.track_selector->count(), 3);
    EXPECT_EQ(window.track_selector->currentIndex(), 2);
    EXPECT_EQ(window.track_selector->currentText(), QStringLiteral("03 · junk05"));
    EXPECT_EQ(window.loaded_track_index, 2);
    EXPECT_EQ(window.track_title->text(), QStringLiteral("junk05"));
    EXPECT_EQ(window.track_count->text(), QStringLiteral("3 / 30 треков"));
}

TEST_F(TracksPageTest, ArrowsMoveOnlyTheCurrentRowWithinTheList) {
    MainWindow window(&dialogs);
    window.add_paths(junk(3));
    const struct {
        int current;
        QPushButton* MainWindow::*button;
        QStringList order;
        int selected;
    } steps[] = {
        {0, &MainWindow::up_button, {"junk01", "junk02", "junk03"}, 0},
        {2, &MainWindow::down_button, {"junk01", "junk02", "junk03"}, 2},
        {0, &MainWindow::down_button, {"junk02", "junk01", "junk03"}, 1},
        {2, &MainWindow::up_button, {"junk02", "junk03", "junk01"}, 1},
    };
    for (const auto& step : steps) {
        window.table->setCurrentCell(step.current, 0);
        (window.*step.button)->click();
        EXPECT_EQ(titles(window), step.order);
        EXPECT_EQ(window.table->currentRow(), step.selected);
    }
    EXPECT_EQ(column(window, TrackTable::NUMBER), (QStringList{"1", "2", "3"}));
}

TEST_F(TracksPageTest, ATitleTypedIntoTheTableSurvivesRemovingAnotherTrack) {
    MainWindow window(&dialogs);
    window.add_paths(junk(3));
    window.table->item(0, TrackTable::TITLE)->setText(QStringLiteral("  Рассвет  "));
    window.table->item(0, TrackTable::VERSION)->setText(QStringLiteral("Remix"));
    window.table->selectRow(2);
    window.remove_button->click();

    ASSERT_EQ(window.project.tracks.size(), 2u);
    EXPECT_EQ(window.project.tracks[0].title, QStringLiteral("Рассвет"));
    EXPECT_EQ(window.project.tracks[0].version, QStringLiteral("Remix"));
    EXPECT_EQ(window.table->item(0, TrackTable::TITLE)->text(), QStringLiteral("Рассвет"));
    EXPECT_EQ(window.track_selector->itemText(0), QStringLiteral("01 · Рассвет"));
}

TEST_F(TracksPageTest, ATitleTypedIntoTheEditorSurvivesAddingFilesAndChangingTrack) {
    MainWindow window(&dialogs);
    window.add_paths(junk(2));
    ASSERT_EQ(window.loaded_track_index, 0);
    type_into(window.track_title, QStringLiteral("Закат"));
    type_into(window.track_isrc, QStringLiteral(" RUA1D2400001 "));
    window.track_explicit->setChecked(true);
    EXPECT_TRUE(window.track_details_dirty);

    // Not saved, then more files come in: the edit is committed before the table is rebuilt.
    window.add_paths(junk(1, QStringLiteral("more")));
    ASSERT_EQ(window.project.tracks.size(), 3u);
    EXPECT_EQ(window.project.tracks[0].title, QStringLiteral("Закат"));
    EXPECT_EQ(window.project.tracks[0].isrc, QStringLiteral("RUA1D2400001"));
    EXPECT_TRUE(window.project.tracks[0].explicit_content);
    EXPECT_EQ(window.table->item(0, TrackTable::TITLE)->text(), QStringLiteral("Закат"));

    // An edit, another track chosen in the selector, then "Далее →".
    type_into(window.track_title, QStringLiteral("Полдень"));
    window.track_selector->setCurrentIndex(1);
    EXPECT_EQ(window.track_title->text(), QStringLiteral("junk02"));
    EXPECT_FALSE(window.track_explicit->isChecked());
    window.tabs->setCurrentIndex(1);
    window.next->click();
    EXPECT_EQ(window.project.tracks[0].title, QStringLiteral("Полдень"));
    EXPECT_EQ(window.table->item(0, TrackTable::TITLE)->text(), QStringLiteral("Полдень"));
    EXPECT_EQ(window.project.tracks[1].title, QStringLiteral("junk02"));
}

TEST_F(TracksPageTest, AnEditorLoadedButUntouchedWritesNothingBack) {
    MainWindow window(&dialogs);
    window.add_paths(junk(2));
    // The table holds the newer text; a commit of the clean editor must not bring the old back.
    window.table->item(0, TrackTable::TITLE)->setText(QStringLiteral("Новое"));
    window.track_selector->setCurrentIndex(1);
    window.save_track_button->click();
    EXPECT_EQ(window.project.tracks[0].title, QStringLiteral("Новое"));
}

TEST_F(TracksPageTest, TypingIntoTheEditorOfAnEmptyListChangesNothing) {
    MainWindow window(&dialogs);
    window.add_paths(junk(1));
    window.table->selectRow(0);
    window.remove_button->click();
    ASSERT_TRUE(window.project.tracks.empty());
    EXPECT_EQ(window.loaded_track_index, -1);

    type_into(window.track_title, QStringLiteral("Призрак"));
    window.save_track_button->click();
    EXPECT_TRUE(window.project.tracks.empty());

    // The stale edit does not land on the next tracks either (two of them: a lone track of a
    // single takes the release title when the fields are gathered).
    window.add_paths(junk(2, QStringLiteral("fresh")));
    EXPECT_EQ(window.project.tracks.at(0).title, QStringLiteral("fresh01"));
}

TEST_F(TracksPageTest, ReadingTagsTakesNonEmptyTitleAndArtist) {
    MainWindow window(&dialogs);
    const QString tagged = dir.file(QStringLiteral("tagged.mp3"));
    test::make_tone(tagged, 1.0, 44100, 2,
                    {QStringLiteral("-metadata"), QStringLiteral("artist=Сирин"),
                     QStringLiteral("-id3v2_version"), QStringLiteral("3")});
    const QString broken = dir.file(QStringLiteral("broken.flac"));
    test::write_bytes(broken, QByteArray("fLaC but nothing more"));
    window.add_paths({tagged, broken});
    window.table->item(0, TrackTable::TITLE)->setText(QStringLiteral("Своё название"));
    window.read_tags_button->click();

    const Track& first = window.project.tracks.at(0);
    EXPECT_EQ(first.title, QStringLiteral("Своё название"));  // no title tag: kept
    EXPECT_EQ(first.artist, QStringLiteral("Сирин"));
    EXPECT_EQ(first.status, QStringLiteral("Теги прочитаны"));
    const Track& second = window.project.tracks.at(1);
    EXPECT_TRUE(second.status.startsWith(QStringLiteral("Ошибка тегов: "))) << second.status;
    EXPECT_EQ(window.table->item(1, TrackTable::STATUS)->text(), second.status);
}

TEST_F(TracksPageTest, ApplyingReleaseValuesOverwritesEveryTrackEmptyValuesIncluded) {
    MainWindow window(&dialogs);
    window.add_paths(junk(2));
    for (Track& track : window.project.tracks) {
        track.genre = QStringLiteral("Рок");
        track.language = QStringLiteral("ru");
    }
    window.release_form->artist->setText(QStringLiteral(" Вега "));
    window.release_form->language->setText(QStringLiteral("en"));
    window.apply_button->click();
    for (const Track& track : window.project.tracks) {
        EXPECT_EQ(track.artist, QStringLiteral("Вега"));
        EXPECT_EQ(track.genre, QString());
        EXPECT_EQ(track.language, QStringLiteral("en"));
    }
    EXPECT_EQ(column(window, TrackTable::ARTIST), (QStringList{"Вега", "Вега"}));
}

}  // namespace
}  // namespace vornax
