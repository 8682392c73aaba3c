// What `krt PATH` and `krt AUDIO…` do with the files the program was started with.

#include <QDir>
#include <QPushButton>

#include "ui/window_fixture.h"
#include "vornax_music/services/project_io.h"

namespace vornax::test {
namespace {

// Records the files handed to the tracks page instead of probing them.
class RecordingWindow : public MainWindow {
  public:
    using MainWindow::MainWindow;
    // One entry per add_paths call, so a single call with every file can be told from several
    // calls.
    std::vector<QStringList> added;
    void add_paths(const QStringList& paths) override { added.push_back(paths); }
};

class StartArgumentsTest : public WindowTest {
  protected:
    // A saved project with a release and one track of a real tone.
    QString saved_project(const QString& name) {
        // The track's source is a real tone file, so opening the saved project has audio to add
        // and wait for.
        Project project;
        project.release.artist = QStringLiteral("Гроза");
        project.release.title = QStringLiteral("Ночной рейс");
        Track track(tone(QStringLiteral("one.wav")), 1);
        track.title = QStringLiteral("Первая");
        project.tracks.push_back(track);
        project.output_dir = dir.path();
        const QString file = dir.file(name);
        save_project(project, file);
        return file;
    }
};

// The same file opened by the button and by a start argument must give equal projects, and the
// argument route needs no dialog, neither to open nor to close.
TEST_F(StartArgumentsTest, AProjectFileOpensAsThroughTheOpenButton) {
    const QString file = saved_project(QStringLiteral("release.krt.json"));

    MainWindow by_button(&dialogs);
    dialogs.file_answers.push_back(file);
    by_button.open_project_button()->click();
    ASSERT_TRUE(wait_for_adding(by_button));

    // A separate fake records only what the argument route asks.
    FakeDialogs quiet;
    MainWindow by_argument(&quiet);
    {
        // A relative name, as typed in a shell, is taken from the working folder.
        const WorkingFolder here(dir.path());
        // Given without a folder, the name resolves only because it is opened while `here` lives;
        // the braces end it before the wait.
        by_argument.open_start_arguments({QStringLiteral("release.krt.json")});
    }
    ASSERT_TRUE(wait_for_adding(by_argument));

    EXPECT_EQ(by_argument.project().release.title, QStringLiteral("Ночной рейс"));
    ASSERT_EQ(by_argument.project().tracks.size(), 1u);
    EXPECT_EQ(by_argument.project(), by_button.project());
    EXPECT_TRUE(quiet.calls.empty()) << "no dialog is needed to open a named project";
    // Nothing was changed since it was opened: closing asks nothing.
    EXPECT_TRUE(by_argument.close());
    EXPECT_TRUE(quiet.calls.empty());
}

TEST_F(StartArgumentsTest, AProjectThatCannotBeOpenedIsReportedAsThroughTheOpenButton) {
    // One file that is not JSON and one that does not exist; each must fail the same way by both
    // routes.
    const struct {
        const char* name;
        QString file;
    } cases[] = {
        {"not JSON", dir.file(QStringLiteral("broken.krt.json"))},
        {"missing", dir.file(QStringLiteral("gone.krt.json"))},
    };
    // Only the first case's file is written, a truncated JSON object; the second path stays
    // absent.
    write_bytes(cases[0].file, "{\"release\": ");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDialogs button_dialogs;
        MainWindow by_button(&button_dialogs);
        button_dialogs.file_answers.push_back(c.file);
        by_button.open_project_button()->click();
        // The button route gives the reference: exactly one critical call, whose title and text
        // the argument route must repeat.
        const auto expected = button_dialogs.calls_of(QStringLiteral("critical"));
        ASSERT_EQ(expected.size(), 1u);

        FakeDialogs argument_dialogs;
        MainWindow by_argument(&argument_dialogs);
        by_argument.open_start_arguments({c.file});
        // The argument route shows that one dialog and nothing else.
        ASSERT_EQ(argument_dialogs.calls.size(), 1u);
        EXPECT_EQ(argument_dialogs.calls[0].kind, QStringLiteral("critical"));
        EXPECT_EQ(argument_dialogs.calls[0].title, expected[0].title);
        EXPECT_EQ(argument_dialogs.calls[0].text, expected[0].text);
        EXPECT_EQ(by_argument.project(), Project()) << "a refused file changes nothing";
    }
}

TEST_F(StartArgumentsTest, AudioFilesBecomeTracksInOrderAndTheRestIsNamed) {
    const QString b = tone(QStringLiteral("b.wav"), 0.2);
    const QString a = dir.file(QStringLiteral("a.MP3"));
    // a.MP3 holds WAV bytes, but add_paths is overridden and nothing reads them, so its upper-case
    // suffix is what must mark it as audio.
    write_bytes(a, read_all(b));
    write_bytes(dir.file(QStringLiteral("notes.txt")), "text");
    // A folder whose name ends in .wav, which must be refused like a missing file.
    QDir(dir.path()).mkdir(QStringLiteral("album.wav"));
    const QString project = saved_project(QStringLiteral("x.krt.json"));

    const struct {
        const char* name;
        QStringList arguments;
        QStringList added;    // empty: add_paths not called
        QStringList refused;  // named in the warning; empty: no warning
    } cases[] = {
        {"nothing given", {}, {}, {}},
        {"audio in the given order, any letter case", {b, a}, {b, a}, {}},
        {"a relative name", {QStringLiteral("b.wav")}, {b}, {}},
        {"what is not audio is named, the audio still comes in",
         {QStringLiteral("notes.txt"), b, dir.file(QStringLiteral("gone.wav")),
          dir.file(QStringLiteral("album.wav"))},
         {b},
         {QStringLiteral("notes.txt"), dir.file(QStringLiteral("gone.wav")),
          dir.file(QStringLiteral("album.wav"))}},
        {"a project among audio is not opened", {b, project}, {b}, {project}},
        {"one file that is neither", {QStringLiteral("notes.txt")}, {}, {QStringLiteral("notes.txt")}},
    };
    // Relative names in the cases resolve against the test folder for the whole loop.
    const WorkingFolder here(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDialogs fake;
        RecordingWindow window(&fake);
        window.open_start_arguments(c.arguments);
        // An empty expected list means add_paths is never called, not called with nothing.
        if (c.added.isEmpty()) {
            EXPECT_TRUE(window.added.empty());
        } else {
            ASSERT_EQ(window.added.size(), 1u);
            EXPECT_EQ(window.added.front(), c.added);
        }
        const auto warnings = fake.calls_of(QStringLiteral("warning"));
        // All refused names go into at most one warning, and no other dialog appears.
        ASSERT_EQ(warnings.size(), c.refused.isEmpty() ? 0u : 1u);
        EXPECT_EQ(fake.calls.size(), warnings.size());
        if (!c.refused.isEmpty()) {
            EXPECT_EQ(warnings[0].title, QStringLiteral("Не все файлы открыты"));
            // The text starts with the number refused and ends, after a blank line, with their
            // names one per line as given, relative ones staying relative.
            EXPECT_TRUE(warnings[0].text.startsWith(
                QStringLiteral("Не добавлено файлов: %1.").arg(c.refused.size())));
            EXPECT_TRUE(warnings[0].text.endsWith(QStringLiteral("\n\n") +
                                                  c.refused.join(QLatin1Char('\n'))))
                << warnings[0].text;
        }
    }
}

TEST_F(StartArgumentsTest, AudioArgumentsAreProbedLikeAddedFiles) {
    const QString first = tone(QStringLiteral("first.wav"), 0.3);
    const QString second = tone(QStringLiteral("second.flac"), 0.3);
    MainWindow window(&dialogs);
    // Given second first, the files must keep that order as tracks.
    window.open_start_arguments({second, first});
    ASSERT_TRUE(wait_for_adding(window));
    window.sync_project();
    const Project& project = window.project();
    ASSERT_EQ(project.tracks.size(), 2u);
    EXPECT_EQ(project.tracks[0].source, second);
    EXPECT_EQ(project.tracks[1].source, first);
    // The title is taken from the file's base name.
    EXPECT_EQ(project.tracks[0].title, QStringLiteral("second"));
    EXPECT_EQ(project.tracks[1].status, QStringLiteral("Готов"));
    // Readable audio given at start opens no dialog.
    EXPECT_TRUE(dialogs.calls.empty());
}

}  // namespace
}  // namespace vornax::test
