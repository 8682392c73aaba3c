/*
 * Drives UpgradePanel, the upgrade page, through its public slots and widgets: choosing and
 * analysing a source, rebuilding the plan when the profile or intensity changes, the background
 * operation runner, preview pairs read on the runner and played through a FakePlayer, and cover,
 * output-folder and export choices. FakeDialogs records message boxes and answers file pickers
 * instead of showing them. A tone generated once serves tests that only need an analysed source.
 * Many tests call the page's finished slots directly with hand-made results from sample_analysis
 * and sample_preview, which skips real processing. wait_until_idle keeps the event loop running
 * until queued results have been delivered.
 */
#include "vornax_music/ui/upgrade_panel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>

#include "support/fixtures.h"
#include "ui/fake_dialogs.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/services/tag_reader.h"
#include "vornax_music/services/upgrade/planner.h"
#include "vornax_music/ui/ui_support.h"
#include "vornax_music/services/upgrade/presets.h"
#include "vornax_music/ui/operation_runner.h"
#include "vornax_music/ui/preview_player.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace vornax {
namespace {

using ::testing::AnyOf;
using ::testing::StartsWith;
using upgrade::AnalysisResult;
using upgrade::GenreProfile;
using upgrade::Intensity;
using upgrade::PreviewResult;

// Title of the critical box for an unexpected or failed operation; the tests for a thrown
// std::exception and for an empty format list compare against it.
const QString FAILURE_TITLE = QStringLiteral("KR-T 0.2.3 — операция не завершена");

// Stands in for a machine with sound: it keeps the pair, the side, the position and the playing
// state as the in-memory player does (a side change keeps position and playing state, pause holds
// the position, stop rewinds to 0) and logs every call the page makes.
class FakePlayer : public PreviewPlayer {
  public:
    // False makes audio_output_available report no device, so the page has to refuse to play and
    // warn instead.
    bool has_output = true;
    // Playback state as the page reads it through player_playing; tests also set it directly to
    // check that a plan change or shutdown stops playback.
    bool playing = false;
    // Milliseconds, as the position label shows: 12300 is printed as 0:12.3.
    qint64 position = 0;
    // Length of the loaded excerpt in milliseconds; zero while nothing is loaded.
    qint64 duration = 0;
    // The selected side: false is side A (the original), true is side B.
    bool upgraded = false;
    // The two files in memory; empty when nothing is loaded.
    QStringList loaded;
    // Set: reading the pair fails with this text.
    std::optional<QString> load_error;
    // Set: reading the pair waits until it is opened (or the read is cancelled).
    std::shared_ptr<std::atomic<bool>> load_gate;
    // Reads of a pair that ran to their end, whether or not the page took their result.
    std::shared_ptr<std::atomic<int>> reads_done = std::make_shared<std::atomic<int>>(0);
    // Set: the output fails with this text as play is asked for, and repeats it.
    std::optional<QString> play_error;
    // Each call is appended as short text, so tests can compare exact call sequences such as
    // {"play", "pause"}.
    QStringList log;

    // The excerpt plays to its end.
    void reach_end() {
        // State is set before player_finished fires, so the page sees playing false and position
        // equal to duration when it reacts; with a 25000 ms excerpt the label reads 0:25.0 /
        // 0:25.0.
        playing = false;
        position = duration;
        player_finished();
    }

  protected:
    // has_output decides this; the page checks it before it asks for play.
    bool audio_output_available() const override { return has_output; }
    // Runs on the page's runner: it owns copies of what it needs, as the real reader does.
    PairReader player_reader(const QString&, const QString&) const override {
        // The lambda captures the error text and both shared pointers by value, so the job keeps
        // the gate and the counter alive and never reaches back into this object. That matters if
        // the page and its player are destroyed before the job ends.
        return [error = load_error, gate = load_gate,
                done = reads_done](const CancelCallback& cancelled) -> AbExcerpts {
            // With a gate, the read polls every 5 ms until the gate opens and checks for
            // cancellation on each turn, so a dropped read ends by throwing rather than waiting
            // forever. With no gate there is no wait.
            while (gate && !gate->load()) {
                if (cancelled()) throw Cancelled(QStringLiteral("Загрузка A/B-превью отменена."));
                QThread::msleep(5);
            }
            // This second check catches a read that was cancelled just as its gate opened. Such a
            // read throws and is not counted, which the reads_done assertions rely on.
            if (cancelled()) throw Cancelled(QStringLiteral("Загрузка A/B-превью отменена."));
            // The count rises before the error check, so a read that then fails with load_error
            // still counts as having run to its end.
            ++*done;
            // A ProcessingError here reaches the page as a failed read of the pair; the playback
            // failure test expects one warning for each play click after it.
            if (error) throw ProcessingError(*error);
            // The excerpts are empty; player_load ignores them.
            return AbExcerpts{};
        };
    }
    // Logs only the two file names, not the full paths. It resets to a fixed 25000 ms excerpt at
    // position 0 on side A, the state the tests expect right after a pair is taken.
    void player_load(const QString& original, const QString& upgraded_file,
                     const AbExcerpts&) override {
        log << QStringLiteral("load %1 %2")
                   .arg(QFileInfo(original).fileName(), QFileInfo(upgraded_file).fileName());
        loaded = {original, upgraded_file};
        duration = 25000;
        position = 0;
        upgraded = false;
    }
    // Clears everything player_load set, so loaded.isEmpty() tells tests that no pair reached the
    // player.
    void player_unload() override {
        log << QStringLiteral("unload");
        loaded.clear();
        playing = false;
        position = 0;
        duration = 0;
    }
    bool player_playing() const override { return playing; }
    qint64 player_position() const override { return position; }
    qint64 player_duration() const override { return duration; }
    // Changes only the side; position and playing state are untouched, which is what the
    // side-switching test checks.
    void player_set_side(bool to_upgraded) override {
        log << (to_upgraded ? QStringLiteral("side B") : QStringLiteral("side A"));
        upgraded = to_upgraded;
    }
    void player_play() override {
        log << QStringLiteral("play");
        // One play reports the failure twice. The playback failure test then expects exactly one
        // warning for each click, so this checks that the page shows one box for repeated failures
        // of a single play.
        if (play_error) {
            player_failed(*play_error);
            player_failed(*play_error);
            return;
        }
        // Play does not move the position, so playback resumes from wherever the position was
        // left.
        playing = true;
    }
    void player_pause() override {
        log << QStringLiteral("pause");
        playing = false;
    }
    // Unlike pause, stop rewinds to 0; the side is left as it was.
    void player_stop() override {
        log << QStringLiteral("stop");
        playing = false;
        position = 0;
    }
};

// A page whose player is a FakePlayer; the page owns the player.
struct FakePlayerPage {
    // player is declared before panel, so it is initialised first and the pointer is valid when it
    // is handed to the panel's constructor. After that the raw pointer is used only to inspect or
    // drive the fake.
    explicit FakePlayerPage(Dialogs* dialogs) : player(new FakePlayer), panel(dialogs, player) {}
    FakePlayer* player;
    UpgradePanel panel;
};

// Measurements that plan without any warning of the planner's own: moderate loudness, open
// dynamics and plenty of peak room.
AnalysisResult sample_analysis(double duration) {
    // Field values are chosen for the measurement lines: dc_offset -0.0004567 prints as -0.000457,
    // inf_count 1 prints as NaN/Inf 0/1, and the two statuses join as "Громкость: в норме · Пики:
    // запас есть".
    AnalysisResult a;
    a.sample_rate = 48000;
    a.bit_depth = 24;
    a.channels = 2;
    a.duration = duration;
    a.integrated_lufs = -14.0;
    a.loudness_range = 8.0;
    a.sample_peak_db = -3.2;
    a.true_peak_db = -6.0;
    a.rms_db = -17.5;
    a.crest_factor_db = 12.0;
    a.dc_offset = -0.0004567;
    a.noise_floor_db = -70.0;
    a.low_band_relative_db = -4.25;
    a.clipping_peak_count = 3;
    a.nan_count = 0;
    a.inf_count = 1;
    a.statuses.set(QStringLiteral("Громкость"), QStringLiteral("в норме"));
    a.statuses.set(QStringLiteral("Пики"), QStringLiteral("запас есть"));
    return a;
}

// Only the paths are set and no files are written. With FakePlayer the reader never opens them, so
// these previews suit only pages whose player is a FakePlayer. level_lufs and limited_by_upgraded
// keep their defaults.
PreviewResult sample_preview(const QString& folder, double start, double duration) {
    PreviewResult p;
    p.original = QDir(folder).filePath(QStringLiteral("original-loudness-matched.wav"));
    p.upgraded = QDir(folder).filePath(QStringLiteral("krt-loudness-matched.wav"));
    p.start_seconds = start;
    p.duration_seconds = duration;
    return p;
}

// Idle: no operation runs and a preview's pair is in.
bool wait_until_idle(const UpgradePanel& panel) {
    // qWaitFor processes events while it polls, so queued results, handlers and the pair read are
    // delivered. The 300000 ms limit leaves room for real ffmpeg analyses and previews. It returns
    // false on timeout, which callers turn into a failure.
    return QTest::qWaitFor([&] { return !panel.operation_running() && !panel.loading_pair(); },
                           300000);
}

// The page takes a finished preview and reads its pair in, as after a real preview.
void take_preview(UpgradePanel& panel, const PreviewResult& preview) {
    // The slot is called as if the runner had just produced this preview; the page then reads the
    // pair on its runner, hence the wait.
    panel.preview_finished(preview);
    EXPECT_TRUE(wait_until_idle(panel));
}

// An operation that runs until it is cancelled, then fails as a cancelled analysis does.
OperationRunner::Job<int> until_cancelled(std::atomic<bool>& started) {
    // started is captured by reference, so the caller's flag must outlive the job. Callers wait
    // for idle, or shut the page down, before the flag leaves scope.
    return [&started](const ProgressCallback&, const CancelCallback& cancelled) -> int {
        // Set before the loop, so a test that waits for it knows the job is running and polling
        // when it cancels.
        started = true;
        while (!cancelled()) QThread::msleep(5);
        // An AnalysisCancelled is treated as a user cancellation: the tests using this job assert
        // that no critical box appears.
        throw AnalysisCancelled(QStringLiteral("Анализ отменён пользователем."));
    };
}

// Splits on newlines; an empty box yields one empty line, not an empty list.
QStringList lines_of(const QPlainTextEdit* box) {
    return box->toPlainText().split(QLatin1Char('\n'));
}

class UpgradePanelTest : public ::testing::Test {
  protected:
    // QApplication stores argc by reference and argv by pointer for its whole life, hence the
    // static storage. The instance is never deleted, and an existing one is reused.
    static void SetUpTestSuite() {
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "upgrade_panel_test";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        // One 0.5 s tone for the whole suite; with_source analyses it for real.
        tones = new test::TempDir();
        tone = tones->file(QStringLiteral("planned.wav"));
        test::make_tone(tone, 0.5);
    }
    static void TearDownTestSuite() {
        // Deleting the TempDir releases the shared tone along with it.
        delete tones;
        tones = nullptr;
    }

    // Preview buttons: "Оригинал", "KR-T", play, stop.
    static std::vector<bool> preview_buttons(const UpgradePanel& panel) {
        // The order matches ALL_OFF and ALL_ON: original side, upgraded side, play, stop.
        return {panel.controls().original_button->isEnabled(),
                panel.controls().upgraded_button->isEnabled(),
                panel.controls().play_button->isEnabled(),
                panel.controls().stop_button->isEnabled()};
    }
    static const std::vector<bool> ALL_OFF;
    static const std::vector<bool> ALL_ON;

    // Makes a short tone the page's source and waits for its analysis.
    static QString with_source(UpgradePanel& panel) {
        // Starts a real analysis of the shared tone and waits for it, so the page also holds a
        // real analysis and plan.
        panel.set_source(tone);
        EXPECT_TRUE(wait_until_idle(panel));
        return tone;
    }
    // Gives the page an analysed and planned source with the measurements of `analysis`.
    static void analysed_as(UpgradePanel& panel, const AnalysisResult& analysis) {
        // The source path passed is the current source, so the page accepts the result and
        // replaces the real measurements with the given ones. A result for any other path is
        // dropped.
        panel.analysis_finished(with_source(panel), analysis);
    }
    static void analysed(UpgradePanel& panel, double duration = 60.0) {
        analysed_as(panel, sample_analysis(duration));
    }

    // One short tone for every test that needs an analysed source, made once.
    static inline test::TempDir* tones = nullptr;
    static inline QString tone;

    // Records each dialog call (kind, title, text) in calls and answers file and folder pickers
    // from file_answers in order.
    test::FakeDialogs dialogs;
    // A fresh folder for each test; files made through dir.file live there.
    test::TempDir dir;
};

const std::vector<bool> UpgradePanelTest::ALL_OFF{false, false, false, false};
const std::vector<bool> UpgradePanelTest::ALL_ON{true, true, true, true};

// ---- Source and analysis through the real analyzer ----

TEST_F(UpgradePanelTest, RealAnalysisWalksTheEnabledStatesAndFillsThePage) {
    // The name has two dots, so the title and album check that only the last suffix is stripped:
    // "My Song.v2.wav" becomes "My Song.v2".
    const QString path = dir.file(QStringLiteral("My Song.v2.wav"));
    test::make_tone(path, 3.0);
    UpgradePanel panel(&dialogs);

    // No source yet.
    EXPECT_FALSE(panel.controls().improve->isEnabled());
    EXPECT_FALSE(panel.controls().cancel->isEnabled());
    EXPECT_FALSE(panel.controls().export_button->isEnabled());
    EXPECT_EQ(preview_buttons(panel), ALL_OFF);
    EXPECT_EQ(panel.controls().progress->text(), QStringLiteral("Готово к анализу"));

    // set_source returns while the analysis is still on the runner, so the checks below see the
    // running state.
    panel.set_source(path);
    // An operation runs: the source, profile and intensity choices are refused meanwhile.
    EXPECT_TRUE(panel.operation_running());
    EXPECT_FALSE(panel.controls().improve->isEnabled());
    EXPECT_TRUE(panel.controls().cancel->isEnabled());
    EXPECT_FALSE(panel.controls().export_button->isEnabled());
    EXPECT_EQ(preview_buttons(panel), ALL_OFF);
    EXPECT_FALSE(panel.controls().choose_source_button->isEnabled());
    EXPECT_FALSE(panel.controls().profile->isEnabled());
    EXPECT_FALSE(panel.controls().intensity_buttons.at(Intensity::DENSE)->isEnabled());
    EXPECT_EQ(panel.controls().progress->text(), QStringLiteral("Анализируется весь трек"));
    // Fields from a file without tags; the output folder is the source's.
    EXPECT_EQ(panel.controls().source_label->text(), QStringLiteral("My Song.v2.wav"));
    EXPECT_EQ(panel.controls().title->text(), QStringLiteral("My Song.v2"));
    EXPECT_EQ(panel.controls().album->text(), QStringLiteral("My Song.v2"));
    EXPECT_EQ(panel.controls().artist->text(), QString());
    EXPECT_EQ(panel.controls().genre->text(), QString());
    // The source's own folder is writable here, so it becomes the output folder.
    EXPECT_EQ(panel.output_dir(), QFileInfo(path).absolutePath());
    EXPECT_EQ(panel.controls().output_label->text(), QDir::toNativeSeparators(dir.path()));

    ASSERT_TRUE(wait_until_idle(panel));
    EXPECT_TRUE(dialogs.calls.empty());
    // Analysed, plan shown, no preview.
    EXPECT_TRUE(panel.controls().improve->isEnabled());
    EXPECT_FALSE(panel.controls().cancel->isEnabled());
    EXPECT_FALSE(panel.controls().export_button->isEnabled());
    EXPECT_EQ(preview_buttons(panel), ALL_OFF);
    EXPECT_TRUE(panel.controls().choose_source_button->isEnabled());
    EXPECT_TRUE(panel.controls().profile->isEnabled());
    EXPECT_TRUE(panel.controls().intensity_buttons.at(Intensity::DENSE)->isEnabled());
    // After success the bar reads complete at 100 and carries the "complete" property, which the
    // cancelled case clears.
    EXPECT_EQ(panel.controls().progress->text(), QStringLiteral("Готово · 100%"));
    EXPECT_EQ(panel.controls().progress->value(), 100);
    EXPECT_TRUE(panel.controls().progress->property("complete").toBool());

    ASSERT_TRUE(panel.analysis().has_value());
    ASSERT_TRUE(panel.plan().has_value());
    EXPECT_EQ(panel.plan()->intensity, Intensity::STANDARD);
    const QStringList measurements = lines_of(panel.controls().advanced);
    // Nine measurement lines; the generated tone is reported as 44100 Hz, 16-bit and 2 channels,
    // and no correlation is measured.
    ASSERT_EQ(measurements.size(), 9);
    EXPECT_EQ(measurements[0], QStringLiteral("Sample rate: 44100 Гц"));
    EXPECT_EQ(measurements[1], QStringLiteral("Bit depth: 16 · Каналы: 2"));
    EXPECT_EQ(measurements[8], QStringLiteral("Длительность: 3.00 сек · Корреляция: не измерена"));
    // The diagnosis has one " · "-separated item for each analysis status.
    EXPECT_EQ(panel.controls().diagnosis->text().split(QStringLiteral(" · ")).size(),
              static_cast<qsizetype>(panel.analysis()->statuses.size()));
    // The modules box has one line for each plan warning followed by one for each module.
    EXPECT_EQ(lines_of(panel.controls().modules).size(),
              panel.plan()->warnings.size() + static_cast<qsizetype>(panel.plan()->modules.size()));
    // For a 3.00 s track the start can go up to 2 s; the preview start table below gives more
    // cases of the same limit.
    EXPECT_EQ(panel.controls().preview_start->maximum(), 2);
    EXPECT_EQ(panel.controls().preview_start->value(), 0);
}

// No album tag is written, so the album field falls back to the file's base name "tagged". The
// fields are filled by set_source itself, before the analysis ends.
TEST_F(UpgradePanelTest, TagsPrefillTheFieldsAndAnEmptyTagFallsBackToTheFileName) {
    const QString path = dir.file(QStringLiteral("tagged.flac"));
    test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330:duration=1", "-metadata",
                      "title=Ночной поезд", "-metadata", "artist=Группа Север", "-metadata",
                      "genre=Рок", path});
    UpgradePanel panel(&dialogs);
    panel.set_source(path);
    EXPECT_EQ(panel.controls().title->text(), QStringLiteral("Ночной поезд"));
    EXPECT_EQ(panel.controls().artist->text(), QStringLiteral("Группа Север"));
    EXPECT_EQ(panel.controls().album->text(), QStringLiteral("tagged"));
    EXPECT_EQ(panel.controls().genre->text(), QStringLiteral("Рок"));
    ASSERT_TRUE(wait_until_idle(panel));
}

TEST_F(UpgradePanelTest, CancellingTheAnalysisSaysSoOnTheBarWithoutABox) {
    // Long enough that the first measuring pass is still running when the cancel is noticed.
    const QString path = dir.file(QStringLiteral("long.wav"));
    test::make_tone(path, 60.0, 8000, 1);
    UpgradePanel panel(&dialogs);
    panel.set_source(path);
    // Cancel is asked for right after the start. The cancel button goes off and the bar says
    // "Отмена…" until the runner actually stops.
    panel.cancel_operation();
    EXPECT_FALSE(panel.controls().cancel->isEnabled());
    EXPECT_EQ(panel.controls().progress->text(), QStringLiteral("Отмена…"));
    ASSERT_TRUE(wait_until_idle(panel));

    EXPECT_TRUE(dialogs.calls_of(QStringLiteral("critical")).empty());
    EXPECT_EQ(panel.controls().progress->text(), QStringLiteral("Анализ отменён пользователем."));
    // A cancelled analysis leaves the bar empty and not complete, and keeps no analysis, so there
    // is nothing to improve.
    EXPECT_EQ(panel.controls().progress->value(), 0);
    EXPECT_FALSE(panel.controls().progress->property("complete").toBool());
    EXPECT_FALSE(panel.analysis().has_value());
    EXPECT_FALSE(panel.controls().improve->isEnabled());
    EXPECT_TRUE(panel.controls().choose_source_button->isEnabled());
}

TEST_F(UpgradePanelTest, UnsupportedOrMissingSourcesAreRefusedWithTheFileName) {
    // Three refusals: a folder with an audio suffix, a file with a non-audio suffix, and a path
    // that does not exist.
    QDir(dir.path()).mkdir(QStringLiteral("folder.wav"));
    test::write_bytes(dir.file(QStringLiteral("notes.txt")), QByteArray("x"));
    for (const char* name : {"folder.wav", "notes.txt", "gone.flac"}) {
        SCOPED_TRACE(name);
        // New dialogs and a new page for each name, so the warning count starts at zero.
        test::FakeDialogs boxes;
        UpgradePanel panel(&boxes);
        panel.set_source(dir.file(QString::fromUtf8(name)));
        const auto warnings = boxes.calls_of(QStringLiteral("warning"));
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].title, QStringLiteral("Файл не поддерживается"));
        // The warning text is the bare file name, without the folder.
        EXPECT_EQ(warnings[0].text, QString::fromUtf8(name));
        EXPECT_FALSE(panel.source().has_value());
        EXPECT_FALSE(panel.operation_running());
    }
}

// The upper-case .WAV suffix checks that suffixes are matched regardless of case.
TEST_F(UpgradePanelTest, DragsAndDropsTakeTheFirstSupportedAudio) {
    test::write_bytes(dir.file(QStringLiteral("cover.png")), QByteArray("x"));
    test::write_bytes(dir.file(QStringLiteral("notes.txt")), QByteArray("x"));
    test::make_tone(dir.file(QStringLiteral("Song.WAV")), 0.5);
    test::make_tone(dir.file(QStringLiteral("second.flac")), 0.5);
    // Turns names into file URLs in the given order; the order decides which file a drop takes.
    const auto urls = [&](std::initializer_list<const char*> names) {
        QList<QUrl> list;
        for (const char* name : names) {
            list << QUrl::fromLocalFile(dir.file(QString::fromUtf8(name)));
        }
        return list;
    };
    UpgradePanel panel(&dialogs);

    const struct {
        std::initializer_list<const char*> names;
        bool accepted;
    } drags[] = {
        {{"notes.txt"}, false},
        {{"Song.WAV"}, true},
        {{"cover.png", "notes.txt", "Song.WAV"}, true},
    };
    // A drag is accepted when any of its URLs is supported audio; non-audio entries listed first
    // do not stop that.
    for (const auto& drag : drags) {
        QMimeData data;
        data.setUrls(urls(drag.names));
        QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&panel, &event);
        EXPECT_EQ(event.isAccepted(), drag.accepted) << data.urls().size() << " urls";
    }

    QMimeData data;
    data.setUrls(urls({"cover.png", "second.flac", "Song.WAV"}));
    // second.flac wins over Song.WAV because it is the first supported file in URL order;
    // cover.png is skipped.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&panel, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(panel.source(), dir.file(QStringLiteral("second.flac")));

    // While that analysis runs, neither a drag nor a drop is taken.
    ASSERT_TRUE(panel.operation_running());
    QMimeData other;
    other.setUrls(urls({"Song.WAV"}));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&panel, &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent late(QPointF(5, 5), Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&panel, &late);
    EXPECT_FALSE(late.isAccepted());
    EXPECT_EQ(panel.source(), dir.file(QStringLiteral("second.flac")));
    ASSERT_TRUE(wait_until_idle(panel));
    EXPECT_TRUE(panel.analysis().has_value());
}

// ---- Measurements and plan ----

TEST_F(UpgradePanelTest, MeasurementLinesShowDashesDecimalsAndTheCorrelation) {
    UpgradePanel panel(&dialogs);
    const QString source = with_source(panel);
    AnalysisResult a = sample_analysis(213.45);
    // sample_rate is optional and unset here, and bit_depth 0 is also shown as a dash.
    a.sample_rate.reset();
    a.bit_depth = 0;
    panel.analysis_finished(source, a);
    // Most values print with two decimals, the DC offset with six (-0.0004567 → -0.000457), and an
    // unset correlation as "не измерена".
    EXPECT_EQ(panel.controls().advanced->toPlainText(),
              QStringLiteral("Sample rate: — Гц\n"
                             "Bit depth: — · Каналы: 2\n"
                             "Integrated: -14.00 LUFS · LRA: 8.00 LU\n"
                             "Sample peak: -3.20 dBFS · True peak: -6.00 dBTP\n"
                             "RMS: -17.50 dBFS · Crest: 12.00 dB\n"
                             "DC offset: -0.000457 · Noise floor: -70.00 dBFS\n"
                             "Низ до 160 Гц относительно RMS: -4.25 dB\n"
                             "Clipping peaks: 3 · NaN/Inf: 0/1\n"
                             "Длительность: 213.45 сек · Корреляция: не измерена"));
    EXPECT_EQ(panel.controls().diagnosis->text(),
              QStringLiteral("Громкость: в норме · Пики: запас есть"));

    // 0.1 prints as "0.1", not with two decimals as the other values do.
    a.stereo_correlation = 0.1;
    // Same source path, so this second result is accepted and replaces the first.
    panel.analysis_finished(source, a);
    EXPECT_EQ(lines_of(panel.controls().advanced).last(),
              QStringLiteral("Длительность: 213.45 сек · Корреляция: 0.1"));
}

TEST_F(UpgradePanelTest, PreviewStartIsLimitedByTheDuration) {
    const struct {
        double duration;
        int maximum;
        int value;
    } cases[] = {{213.45, 212, 94}, {20.0, 19, 0}, {0.5, 0, 0}, {0.0, 0, 0}};
    UpgradePanel panel(&dialogs);
    const QString source = with_source(panel);
    // One page serves all rows; each analysis_finished resets the range and the value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        panel.analysis_finished(source, sample_analysis(c.duration));
        EXPECT_EQ(panel.controls().preview_start->minimum(), 0);
        EXPECT_EQ(panel.controls().preview_start->maximum(), c.maximum);
        EXPECT_EQ(panel.controls().preview_start->value(), c.value);
    }
}

TEST_F(UpgradePanelTest, PlanShowsItsWarningsFirstThenOneMarkedLinePerModule) {
    UpgradePanel panel(&dialogs);
    AnalysisResult a = sample_analysis(60.0);
    // The analysis warnings are carried into the plan's warnings, two here, and listed before the
    // modules.
    a.warnings = {QStringLiteral("Первое замечание"), QStringLiteral("Второе замечание")};
    analysed_as(panel, a);
    ASSERT_TRUE(panel.plan().has_value());
    ASSERT_EQ(panel.plan()->warnings.size(), 2);
    ASSERT_EQ(panel.plan()->modules.size(), 8u);

    const QStringList lines = lines_of(panel.controls().modules);
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines[0], QStringLiteral("ℹ Первое замечание"));
    EXPECT_EQ(lines[1], QStringLiteral("ℹ Второе замечание"));
    for (int i = 0; i < 8; ++i) {
        const auto& decision = panel.plan()->modules[static_cast<std::size_t>(i)];
        // ✓ for an applied module, — for a bypassed one, ! for any other state.
        const QString mark = decision.state == upgrade::ModuleState::APPLIED    ? "✓"
                             : decision.state == upgrade::ModuleState::BYPASSED ? "—"
                                                                                : "!";
        EXPECT_EQ(lines[i + 2], mark + " " + decision.title + ": " + decision.reason);
    }
}

TEST_F(UpgradePanelTest, ProfileBeforeAnalysisChangesOnlyTheHelpText) {
    UpgradePanel panel(&dialogs);
    EXPECT_EQ(panel.controls().profile_help->text(),
              upgrade::PRESETS.at(GenreProfile::AUTO).description);
    // setCurrentText selects by visible label and fires the change handler, which updates the help
    // text even though no plan exists yet.
    panel.controls().profile->setCurrentText(QStringLiteral("Метал"));
    EXPECT_EQ(panel.controls().profile_help->text(),
              upgrade::PRESETS.at(GenreProfile::METAL).description);
    EXPECT_FALSE(panel.plan().has_value());
    EXPECT_TRUE(panel.controls().modules->toPlainText().isEmpty());
    EXPECT_FALSE(panel.controls().improve->isEnabled());
}

TEST_F(UpgradePanelTest, ProfileAndIntensityRebuildThePlanAndDiscardThePreview) {
    const struct {
        const char* name;
        std::function<void(UpgradePanel&)> change;
        GenreProfile profile;
        Intensity intensity;
    } cases[] = {
        {"another profile",
         [](UpgradePanel& p) {
             p.controls().profile->setCurrentText(QStringLiteral("Хип-хоп / рэп"));
         },
         GenreProfile::HIPHOP, Intensity::STANDARD},
        {"another intensity",
         [](UpgradePanel& p) { p.controls().intensity_buttons.at(Intensity::DENSE)->click(); },
         GenreProfile::AUTO, Intensity::DENSE},
        {"the intensity already selected",
         [](UpgradePanel& p) { p.controls().intensity_buttons.at(Intensity::STANDARD)->click(); },
         GenreProfile::AUTO, Intensity::STANDARD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlayerPage page(&dialogs);
        UpgradePanel& panel = page.panel;
        analysed(panel);
        take_preview(panel, sample_preview(dir.path(), 10.0, 25.0));
        ASSERT_TRUE(panel.controls().export_button->isEnabled());
        // Set straight on the fake so the test can check that the plan change stops playback.
        page.player->playing = true;

        c.change(panel);
        ASSERT_TRUE(panel.plan().has_value());
        // The page's plan must equal what the planner builds from the kept analysis with the new
        // profile and intensity.
        EXPECT_EQ(*panel.plan(),
                  upgrade::build_processing_plan(*panel.analysis(), c.profile, c.intensity));
        EXPECT_EQ(panel.controls().profile_help->text(),
                  upgrade::PRESETS.at(c.profile).description);
        EXPECT_FALSE(panel.preview().has_value());
        EXPECT_FALSE(page.player->playing);
        EXPECT_FALSE(panel.controls().export_button->isEnabled());
        EXPECT_EQ(preview_buttons(panel), ALL_OFF);
        // The note asks for a new preview because one existed before the change.
        EXPECT_EQ(panel.controls().preview_note->text(),
                  QStringLiteral("После изменения плана создайте A/B-превью заново"));
        EXPECT_TRUE(panel.controls().improve->isEnabled());
    }
}

TEST_F(UpgradePanelTest, ThePreviewNoteAsksForANewPreviewOnlyOnceOneExisted) {
    UpgradePanel panel(&dialogs);
    analysed(panel);
    // Index 1 is any profile other than the first; with no earlier preview the note keeps saying
    // none exists.
    panel.controls().profile->setCurrentIndex(1);
    EXPECT_EQ(panel.controls().preview_note->text(), QStringLiteral("Превью ещё не создано"));
}

// ---- The operation runner ----

TEST_F(UpgradePanelTest, RunnerReportsProgressAndHandsTheResultToItsHandler) {
    UpgradePanel panel(&dialogs);
    std::vector<QString> texts;
    int handled = 0;
    // Arguments are the job run on the runner, a handler for its result, and the bar text shown at
    // the start.
    panel.start_operation<int>(
        [](const ProgressCallback& progress, const CancelCallback&) {
            progress(40, QStringLiteral("Половина пути"));
            return 7;
        },
        [&](int value) {
            // Captured inside the handler: the bar already reads complete when the result is
            // handed over.
            texts.push_back(panel.controls().progress->text());
            handled = value;
        },
        QStringLiteral("Считаем"));
    EXPECT_EQ(panel.controls().progress->text(), QStringLiteral("Считаем"));
    ASSERT_TRUE(wait_until_idle(panel));
    EXPECT_EQ(handled, 7);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], QStringLiteral("Готово · 100%"));
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(UpgradePanelTest, ProgressSlotShowsValueAndMessage) {
    UpgradePanel panel(&dialogs);
    // The bar value is the percentage, and its text is "percent% · message": 50 with "Подготовлен
    // оригинал" gives "50% · Подготовлен оригинал".
    panel.operation_progress(50, QStringLiteral("Подготовлен оригинал"));
    EXPECT_EQ(panel.controls().progress->value(), 50);
    EXPECT_EQ(panel.controls().progress->text(), QStringLiteral("50% · Подготовлен оригинал"));
}

TEST_F(UpgradePanelTest, ASecondStartWhileOneRunsIsIgnoredAndChoicesAreRefused) {
    const QString path = dir.file(QStringLiteral("other.wav"));
    test::make_tone(path, 0.5);
    UpgradePanel panel(&dialogs);
    analysed(panel);
    const auto source_before = panel.source();
    std::atomic<bool> started{false};
    bool second_ran = false;
    // The first start returns true; while it runs the second returns false and its job is never
    // run, so the bar keeps the first text.
    EXPECT_TRUE(panel.start_operation<int>(until_cancelled(started), {}, QStringLiteral("Первая")));
    EXPECT_FALSE(panel.start_operation<int>(
        [&](const ProgressCallback&, const CancelCallback&) {
            second_ran = true;
            return 0;
        },
        {}, QStringLiteral("Вторая")));
    EXPECT_EQ(panel.controls().progress->text(), QStringLiteral("Первая"));

    // Refused while busy: the source and its analysis stay as they were.
    panel.set_source(path);
    EXPECT_EQ(panel.source(), source_before);
    EXPECT_TRUE(panel.analysis().has_value());
    // Also refused: the bar still shows the first operation's text rather than the preview's.
    panel.create_preview();
    EXPECT_EQ(panel.controls().progress->text(), QStringLiteral("Первая"));

    // Waits until the job is inside its loop, so the cancel is seen by the running job and not
    // before it begins.
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 10000));
    panel.cancel_operation();
    ASSERT_TRUE(wait_until_idle(panel));
    EXPECT_FALSE(second_ran);
    EXPECT_TRUE(dialogs.calls_of(QStringLiteral("critical")).empty());
    // Released: the analysis is still there, so a preview can be asked for again.
    EXPECT_TRUE(panel.controls().improve->isEnabled());
    EXPECT_TRUE(panel.controls().choose_source_button->isEnabled());
    EXPECT_TRUE(panel.controls().profile->isEnabled());
}

// A result handler that throws either the page's own error or any std::exception shows its message
// under "Ошибка результата".
TEST_F(UpgradePanelTest, AFailingResultHandlerShowsResultErrorAfterTheBarIsComplete) {
    const struct {
        const char* name;
        std::function<void()> raise;
        QString text;
    } cases[] = {
        {"our error", [] { throw ProcessingError(QStringLiteral("План не построен.")); },
         QStringLiteral("План не построен.")},
        {"another exception", [] { throw std::runtime_error("bad value"); },
         QStringLiteral("bad value")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeDialogs boxes;
        UpgradePanel panel(&boxes);
        QString bar_at_handler;
        // The job succeeds with 1; only the handler throws.
        panel.start_operation<int>([](const ProgressCallback&, const CancelCallback&) { return 1; },
                                   [&](int) {
                                       bar_at_handler = panel.controls().progress->text();
                                       c.raise();
                                   },
                                   QStringLiteral("Анализируется весь трек"));
        ASSERT_TRUE(wait_until_idle(panel));
        const auto critical = boxes.calls_of(QStringLiteral("critical"));
        ASSERT_EQ(critical.size(), 1u);
        EXPECT_EQ(critical[0].title, QStringLiteral("Ошибка результата"));
        EXPECT_EQ(critical[0].text, c.text);
        EXPECT_EQ(bar_at_handler, QStringLiteral("Готово · 100%"));
        EXPECT_EQ(panel.controls().progress->text(), QStringLiteral("Готово · 100%"));
        // This page never had a source, so nothing can be improved after the failure.
        EXPECT_FALSE(panel.controls().improve->isEnabled());
    }
}

// An exception from the job itself is shown with FAILURE_TITLE and its what() text behind a fixed
// prefix; the result handler is not called.
TEST_F(UpgradePanelTest, AnUnexpectedExceptionOfAnOperationIsShownAsAFailure) {
    UpgradePanel panel(&dialogs);
    panel.start_operation<int>(
        [](const ProgressCallback&, const CancelCallback&) -> int {
            throw std::runtime_error("out of range");
        },
        [](int) { ADD_FAILURE() << "no result expected"; }, QStringLiteral("Считаем"));
    ASSERT_TRUE(wait_until_idle(panel));
    const auto boxes = dialogs.calls_of(QStringLiteral("critical"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, FAILURE_TITLE);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Непредвиденная ошибка: out of range"));
}

TEST_F(UpgradePanelTest, AnAnalysisOfAFileThatIsNoLongerTheSourceIsDropped) {
    UpgradePanel panel(&dialogs);
    const QString source = with_source(panel);
    const auto analysis_before = panel.analysis();
    const auto plan_before = panel.plan();
    const QString shown_before = panel.controls().advanced->toPlainText();
    ASSERT_TRUE(analysis_before.has_value());

    // A result for a path that is not the current source is dropped silently: no state, shown text
    // or dialog changes.
    panel.analysis_finished(dir.file(QStringLiteral("another.wav")), sample_analysis(60.0));
    EXPECT_EQ(panel.source(), source);
    EXPECT_EQ(panel.analysis(), analysis_before);
    EXPECT_EQ(panel.plan(), plan_before);
    EXPECT_EQ(panel.controls().advanced->toPlainText(), shown_before);
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(UpgradePanelTest, ShutdownCancelsWaitsAndShowsNothingAfterwards) {
    // Shutdown and a close event must behave the same, so both routes run the same checks.
    for (bool by_close_event : {false, true}) {
        SCOPED_TRACE(by_close_event ? "close event" : "shutdown");
        test::FakeDialogs boxes;
        FakePlayerPage page(&boxes);
        UpgradePanel& panel = page.panel;
        analysed(panel);
        take_preview(panel, sample_preview(dir.path(), 0.0, 25.0));
        page.player->playing = true;
        std::atomic<bool> started{false};
        // Job<int> lets the template argument be deduced; the empty handler means the result is
        // not used.
        panel.start_operation(until_cancelled(started), {}, QStringLiteral("Долгая операция"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 10000));

        if (by_close_event) {
            QCloseEvent event;
            QCoreApplication::sendEvent(&panel, &event);
        } else {
            panel.shutdown();
        }
        // The operation has already stopped when shutdown or the close event returns, and playback
        // is stopped with the play button reset.
        EXPECT_FALSE(panel.operation_running());
        EXPECT_FALSE(page.player->playing);
        EXPECT_EQ(panel.controls().play_button->text(), QStringLiteral("▶ Слушать"));
        // Gives any late queued result or failure time to arrive; none may reach the dialogs after
        // shutdown.
        QTest::qWait(50);
        QCoreApplication::processEvents();
        EXPECT_TRUE(boxes.calls.empty());
    }
}

// The pair of a finished preview is read on the runner: the page says it is loading, keeps its
// choices open and takes the pair once it is in.
TEST_F(UpgradePanelTest, ThePairIsReadOnTheRunnerWhileThePageSaysSo) {
    FakePlayerPage page(&dialogs);
    UpgradePanel& panel = page.panel;
    // A closed gate holds the read on the runner, so the loading state can be inspected.
    page.player->load_gate = std::make_shared<std::atomic<bool>>(false);
    analysed(panel);
    const PreviewResult preview = sample_preview(dir.path(), 0.0, 25.0);
    // Returns while the read is held: it does not run on this thread.
    panel.preview_finished(preview);
    EXPECT_TRUE(panel.loading_pair());
    EXPECT_FALSE(panel.operation_running());
    EXPECT_EQ(panel.controls().preview_note->text(),
              QStringLiteral("A/B-превью загружается для прослушивания…"));
    EXPECT_EQ(preview_buttons(panel), ALL_OFF);
    // The export renders from the source: it does not wait for the pair.
    EXPECT_TRUE(panel.controls().export_button->isEnabled());
    EXPECT_TRUE(panel.controls().improve->isEnabled());
    EXPECT_TRUE(panel.controls().profile->isEnabled());
    EXPECT_TRUE(panel.controls().choose_source_button->isEnabled());
    // The pair is still not in after 50 ms of events, because the gate holds the read.
    QTest::qWait(50);
    EXPECT_TRUE(page.player->loaded.isEmpty());

    // Opening the gate lets the read finish; the page then hands the pair to the player and
    // enables playback.
    page.player->load_gate->store(true);
    ASSERT_TRUE(wait_until_idle(panel));
    EXPECT_FALSE(panel.loading_pair());
    EXPECT_EQ(page.player->loaded, (QStringList{preview.original, preview.upgraded}));
    // preview_note_text gives the same note the page shows for this preview once its pair is in.
    EXPECT_EQ(panel.controls().preview_note->text(), preview_note_text(preview));
    EXPECT_EQ(preview_buttons(panel), ALL_ON);
    EXPECT_TRUE(panel.controls().export_button->isEnabled());
    EXPECT_TRUE(dialogs.calls.empty());
}

// While a pair is read the user may re-make the preview, change the plan or close the page: the
// read is dropped, its result never reaches the player and nothing breaks.
TEST_F(UpgradePanelTest, AReadOfThePairIsDroppedByARemakeAPlanChangeOrClosing) {
    const struct {
        const char* name;
        std::function<void(UpgradePanel&)> during_read;
        bool remade;
        bool preview_kept;
    } cases[] = {
        {"the preview is re-made", [](UpgradePanel& p) { p.controls().improve->click(); }, true,
         true},
        {"the plan changes",
         [](UpgradePanel& p) { p.controls().intensity_buttons.at(Intensity::DENSE)->click(); },
         false, false},
        {"the page closes",
         [](UpgradePanel& p) {
             QCloseEvent event;
             QCoreApplication::sendEvent(&p, &event);
         },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeDialogs boxes;
        FakePlayerPage page(&boxes);
        UpgradePanel& panel = page.panel;
        // A real analysis here, unlike analysed(), because the re-make case makes a real preview
        // from it.
        panel.set_source(tone);
        ASSERT_TRUE(wait_until_idle(panel));
        auto gate = std::make_shared<std::atomic<bool>>(false);
        // The same gate holds both the stale read and, in the re-make case, the new preview's
        // read, so both wait until it opens.
        page.player->load_gate = gate;
        const PreviewResult stale = sample_preview(dir.path(), 0.0, 25.0);
        panel.preview_finished(stale);
        ASSERT_TRUE(panel.loading_pair());

        c.during_read(panel);
        // Each action drops the read at once, before the gate opens.
        EXPECT_FALSE(panel.loading_pair());
        if (c.remade) {
            EXPECT_EQ(panel.controls().progress->text(), QStringLiteral("Создаётся A/B-превью"));
            // The new preview's own pair is read once it is made.
            ASSERT_TRUE(QTest::qWaitFor([&] { return panel.loading_pair(); }, 300000));
        }
        // Opening the gate lets the stale read reach its cancellation check and throw, and lets
        // the re-made preview's read finish.
        gate->store(true);
        ASSERT_TRUE(wait_until_idle(panel));
        // Extra time and events so that a stale result, had it been delivered, would show in the
        // checks below.
        QTest::qWait(50);
        QCoreApplication::processEvents();
        if (c.remade) {
            ASSERT_TRUE(panel.preview().has_value());
            EXPECT_NE(panel.preview()->original, stale.original);
            EXPECT_EQ(page.player->loaded,
                      (QStringList{panel.preview()->original, panel.preview()->upgraded}));
            EXPECT_EQ(preview_buttons(panel), ALL_ON);
        } else {
            EXPECT_EQ(panel.preview().has_value(), c.preview_kept);
            EXPECT_TRUE(page.player->loaded.isEmpty());
            EXPECT_EQ(preview_buttons(panel), ALL_OFF);
        }
        // The dropped read was told to stop: only the re-made preview's read ran to its end.
        EXPECT_EQ(page.player->reads_done->load(), c.remade ? 1 : 0);
        EXPECT_TRUE(boxes.calls.empty());
    }
}

// ---- Preview and playback ----

TEST_F(UpgradePanelTest, RealPreviewLoadsTheOriginalSideAndANewSourceRemovesItsFolder) {
    // A real preview of a 3 s tone; with the real player both sides are loaded into memory.
    const QString path = dir.file(QStringLiteral("tone.wav"));
    test::make_tone(path, 3.0);
    UpgradePanel panel(&dialogs);
    panel.set_source(path);
    ASSERT_TRUE(wait_until_idle(panel));

    panel.create_preview();
    EXPECT_EQ(panel.controls().progress->text(), QStringLiteral("Создаётся A/B-превью"));
    EXPECT_FALSE(panel.controls().improve->isEnabled());
    EXPECT_EQ(preview_buttons(panel), ALL_OFF);
    ASSERT_TRUE(wait_until_idle(panel));
    // On failure the message shows the first recorded dialog text.
    ASSERT_TRUE(dialogs.calls.empty()) << dialogs.calls.front().text.toStdString();

    ASSERT_TRUE(panel.preview().has_value());
    EXPECT_TRUE(QFileInfo(panel.preview()->original).isFile());
    EXPECT_TRUE(QFileInfo(panel.preview()->upgraded).isFile());
    // The segment covers the whole 3 s track, from 0.0 to 3.0.
    EXPECT_THAT(panel.controls().preview_note->text().toStdString(),
                StartsWith("0.0–3.0 сек · громкость A/B уравнена · preview PCM 16-bit."));
    EXPECT_EQ(preview_buttons(panel), ALL_ON);
    EXPECT_TRUE(panel.controls().export_button->isEnabled());
    EXPECT_TRUE(panel.controls().improve->isEnabled());
    EXPECT_TRUE(panel.controls().original_button->isChecked());
    EXPECT_FALSE(panel.controls().upgraded_button->isChecked());
    EXPECT_EQ(panel.player().loaded_file(), panel.preview()->original);
    // Both sides are in memory: the excerpt's length is known and a switch needs no file.
    EXPECT_NEAR(double(panel.player().duration()), 3000.0, 30.0);
    panel.controls().upgraded_button->click();
    EXPECT_EQ(panel.player().loaded_file(), panel.preview()->upgraded);
    // Switching on a stopped player leaves the position at the start.
    EXPECT_EQ(panel.player().position(), 0);

    const QString folder = QFileInfo(panel.preview()->original).absolutePath();
    // Setting the same path again still counts as a new source: the preview's folder is removed
    // and the player unloaded.
    panel.set_source(path);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(panel.player().loaded_file().isEmpty());
    EXPECT_EQ(panel.player().duration(), 0);
    EXPECT_FALSE(panel.preview().has_value());
    ASSERT_TRUE(wait_until_idle(panel));
}

TEST_F(UpgradePanelTest, APreviewResultOfAnotherPlanIsDropped) {
    const QString path = dir.file(QStringLiteral("tone.wav"));
    test::make_tone(path, 2.0);
    UpgradePanel panel(&dialogs);
    panel.set_source(path);
    ASSERT_TRUE(wait_until_idle(panel));
    panel.create_preview();
    // The preview is still being made when the profile changes below.
    ASSERT_TRUE(panel.operation_running());
    panel.controls().profile->setCurrentText(QStringLiteral("Метал"));
    ASSERT_TRUE(wait_until_idle(panel));
    // The preview made for the old plan is dropped when it arrives, so export stays off.
    EXPECT_FALSE(panel.preview().has_value());
    EXPECT_FALSE(panel.controls().export_button->isEnabled());
}

TEST_F(UpgradePanelTest, PreviewNoteGivesTheSegmentWithOneDecimal) {
    FakePlayerPage page(&dialogs);
    UpgradePanel& panel = page.panel;
    analysed(panel);
    // A start of 37 s with 25 s length gives the segment 37.0–62.0.
    take_preview(panel, sample_preview(dir.path(), 37.0, 25.0));
    EXPECT_EQ(panel.controls().preview_note->text(),
              QStringLiteral("37.0–62.0 сек · громкость A/B уравнена · preview PCM 16-bit. "
                             "Финальный рендер использует постоянное усиление и выбранное "
                             "качество."));
    EXPECT_EQ(page.player->loaded,
              (QStringList{panel.preview()->original, panel.preview()->upgraded}));
    EXPECT_EQ(panel.player().loaded_file(), panel.preview()->original);
    // The position label is enabled and reads 0 of the fake's 25000 ms excerpt.
    EXPECT_EQ(panel.controls().position_label->text(), QStringLiteral("0:00.0 / 0:25.0"));
    EXPECT_TRUE(panel.controls().position_label->isEnabled());
}

// Below the usual level the note says at which level the sides are compared and whose peaks
// hold it there.
TEST_F(UpgradePanelTest, PreviewNoteGivesTheLevelWhenPeaksHoldItBelowTheUsualOne) {
    const QString head = QStringLiteral(
        "37.0–62.0 сек · громкость A/B уравнена · preview PCM 16-bit. Финальный рендер "
        "использует постоянное усиление и выбранное качество.");
    // Rows are comparison level, which side's peaks hold it, and expected tail. -21.04 prints as
    // −21.0 with a minus sign. -16.04 rounds to -16.0 and gets no tail, like -16.0 itself.
    const struct {
        double level;
        bool limited_by_upgraded;
        QString tail;
    } cases[] = {
        {-19.7, false,
         QStringLiteral("\nСравнение на уровне −19.7 LUFS: громче оригинал не сделать без "
                        "превышения пиков")},
        {-21.04, true,
         QStringLiteral("\nСравнение на уровне −21.0 LUFS: громче версию KR-T не сделать без "
                        "превышения пиков")},
        {-16.0, false, QString()},
        {-16.04, false, QString()},  // prints as the usual level
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        FakePlayerPage page(&dialogs);
        UpgradePanel& panel = page.panel;
        analysed(panel);
        upgrade::PreviewResult preview = sample_preview(dir.path(), 37.0, 25.0);
        preview.level_lufs = c.level;
        preview.limited_by_upgraded = c.limited_by_upgraded;
        take_preview(panel, preview);
        EXPECT_EQ(panel.controls().preview_note->text(), head + c.tail);
    }
}

// The note speaks of the current file and plan: a new file has no preview yet, and a preview
// re-made for the same plan is announced as being made, not as asked for by a plan change.
TEST_F(UpgradePanelTest, ThePreviewNoteFollowsTheFileAndTheRemakeOfAPreview) {
    FakePlayerPage page(&dialogs);
    UpgradePanel& panel = page.panel;
    panel.set_source(tone);
    ASSERT_TRUE(wait_until_idle(panel));
    // A fake preview first, so the later re-make is a re-make and not a first preview.
    take_preview(panel, sample_preview(dir.path(), 0.0, 2.0));

    panel.create_preview();
    ASSERT_TRUE(panel.operation_running());
    // A re-make for the same plan is announced as being made, not as asked for by a plan change.
    EXPECT_EQ(panel.controls().preview_note->text(), QStringLiteral("Создаётся A/B-превью"));
    ASSERT_TRUE(wait_until_idle(panel));
    ASSERT_TRUE(panel.preview().has_value());
    EXPECT_TRUE(panel.controls().preview_note->text().startsWith(QStringLiteral("0.0–")));

    // Failed: no preview, and the note says so.
    {
        // KRT_FFMPEG points at a missing binary for this block only, so the preview fails; the
        // variable is restored when the block ends.
        const test::EnvOverride broken("KRT_FFMPEG", QByteArray("/nonexistent/ffmpeg"));
        panel.create_preview();
        ASSERT_TRUE(wait_until_idle(panel));
    }
    ASSERT_FALSE(panel.preview().has_value());
    EXPECT_EQ(panel.controls().preview_note->text(), QStringLiteral("Превью ещё не создано"));

    // A plan change while a preview is made: the note asks for a new one.
    panel.create_preview();
    panel.controls().profile->setCurrentText(QStringLiteral("Метал"));
    EXPECT_EQ(panel.controls().preview_note->text(),
              QStringLiteral("После изменения плана создайте A/B-превью заново"));
    ASSERT_TRUE(wait_until_idle(panel));

    take_preview(panel, sample_preview(dir.path(), 0.0, 2.0));
    const QString other = dir.file(QStringLiteral("other.wav"));
    test::make_tone(other, 1.0);
    // A new source drops the preview, and the note returns to "no preview yet".
    panel.set_source(other);
    EXPECT_EQ(panel.controls().preview_note->text(), QStringLiteral("Превью ещё не создано"));
    ASSERT_TRUE(wait_until_idle(panel));
}

// The play button keeps one width whatever it says, so the buttons and the clock beside it
// stay where they are.
TEST_F(UpgradePanelTest, ThePlayButtonKeepsItsWidthAndTheClockItsPlace) {
    // The window's style sheet: its padding makes the two texts' widths differ.
    ensure_resources();
    QFile style(STYLE_SHEET_RESOURCE);
    ASSERT_TRUE(style.open(QIODevice::ReadOnly));
    FakePlayerPage page(&dialogs);
    UpgradePanel& panel = page.panel;
    panel.setStyleSheet(QString::fromUtf8(style.readAll()));
    // Shown at a set size so the layout gives the buttons real geometry; processEvents applies it.
    panel.resize(1200, 900);
    panel.show();
    analysed(panel);
    take_preview(panel, sample_preview(dir.path(), 0.0, 25.0));
    QApplication::processEvents();
    const UpgradePanelControls& c = panel.controls();
    const int width = c.play_button->width();
    const int stop_x = c.stop_button->x();
    const int clock_x = c.position_label->x();
    // First click pauses and second plays, so both texts are measured against the width taken
    // before.
    for (const QString& expected : {UPGRADE_PAUSE_TEXT, UPGRADE_PLAY_TEXT}) {
        c.play_button->click();
        ASSERT_EQ(c.play_button->text(), expected);
        QApplication::processEvents();
        EXPECT_EQ(c.play_button->width(), width);
        EXPECT_EQ(c.stop_button->x(), stop_x);
        EXPECT_EQ(c.position_label->x(), clock_x);
    }
    // Wide enough for the wider text.
    EXPECT_GE(width, c.play_button->fontMetrics().horizontalAdvance(UPGRADE_PAUSE_TEXT));
    EXPECT_GE(width, c.play_button->fontMetrics().horizontalAdvance(UPGRADE_PLAY_TEXT));
}

// Exports go beside the source only where that folder can be written to, else to the Music
// folder; the export button says why it waits for a preview.
TEST_F(UpgradePanelTest, TheOutputFolderIsAWritableOneAndTheExportButtonSaysWhyItWaits) {
    // The shared tone's folder is writable, so exports go beside it.
    EXPECT_EQ(upgrade_output_folder(tone), QFileInfo(tone).absolutePath());
    // A folder even root cannot write to.
    const QString unwritable = QStringLiteral("/proc/self/status");
    // Skipped where the folder above turns out to be writable, because the fallback could not be
    // reached.
    if (QFileInfo(QFileInfo(unwritable).absolutePath()).isWritable()) GTEST_SKIP();
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    // Falls back to the Music location, or to the home folder when the platform gives no Music
    // location.
    EXPECT_EQ(upgrade_output_folder(unwritable), music.isEmpty() ? QDir::homePath() : music);

    UpgradePanel panel(&dialogs);
    EXPECT_FALSE(panel.controls().export_button->isEnabled());
    // Before any preview the export button is off, and its tooltip gives the reason.
    EXPECT_EQ(panel.controls().export_button->toolTip(), UPGRADE_EXPORT_HINT);
    EXPECT_TRUE(UPGRADE_EXPORT_HINT.contains(QStringLiteral("A/B-превью")));
}

TEST_F(UpgradePanelTest, SwitchingSidesKeepsThePositionAndThePlayingState) {
    const struct {
        const char* name;
        bool playing;
        bool to_upgraded;
        QStringList log;
    } cases[] = {
        {"A to B while playing", true, true, {"side B"}},
        {"A to B while paused", false, true, {"side B"}},
        {"A again while playing", true, false, {"side A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlayerPage page(&dialogs);
        UpgradePanel& panel = page.panel;
        analysed(panel);
        take_preview(panel, sample_preview(dir.path(), 37.0, 25.0));
        page.player->playing = c.playing;
        // Position 12300 ms prints as 0:12.3 in the label.
        page.player->position = 12300;
        page.player->log.clear();
        // A marker text on the play button shows whether the side switch rewrites it; it must not.
        panel.controls().play_button->setText(QStringLiteral("текст до"));

        (c.to_upgraded ? panel.controls().upgraded_button : panel.controls().original_button)
            ->click();
        // No reload, no seek, no stop: the side changes under the running position.
        EXPECT_EQ(page.player->log, c.log);
        EXPECT_EQ(page.player->upgraded, c.to_upgraded);
        EXPECT_EQ(page.player->position, 12300);
        EXPECT_EQ(page.player->playing, c.playing);
        EXPECT_EQ(panel.player().loaded_file(),
                  c.to_upgraded ? panel.preview()->upgraded : panel.preview()->original);
        EXPECT_EQ(panel.controls().upgraded_button->isChecked(), c.to_upgraded);
        EXPECT_EQ(panel.controls().original_button->isChecked(), !c.to_upgraded);
        EXPECT_EQ(panel.controls().play_button->text(), QStringLiteral("текст до"));
        EXPECT_EQ(panel.controls().position_label->text(), QStringLiteral("0:12.3 / 0:25.0"));
    }
}

TEST_F(UpgradePanelTest, PauseHoldsThePositionAndStopReturnsToTheStart) {
    FakePlayerPage page(&dialogs);
    UpgradePanel& panel = page.panel;
    analysed(panel);
    take_preview(panel, sample_preview(dir.path(), 0.0, 25.0));
    page.player->position = 12300;
    // Side B is chosen before playing; stop later keeps side B.
    panel.controls().upgraded_button->click();
    page.player->log.clear();

    panel.controls().play_button->click();
    EXPECT_EQ(page.player->log, QStringList{"play"});
    EXPECT_EQ(page.player->position, 12300);
    EXPECT_EQ(panel.controls().play_button->text(), QString::fromUtf8("\u2161 Пауза"));
    // The first character is checked by code point as well as the whole text.
    EXPECT_EQ(panel.controls().play_button->text().at(0).unicode(), 0x2161);

    // Moved as if playback had advanced. Pause keeps 14560, and the label truncates it to 0:14.5.
    page.player->position = 14560;
    panel.controls().play_button->click();
    EXPECT_EQ(page.player->log, (QStringList{"play", "pause"}));
    EXPECT_EQ(page.player->position, 14560);
    EXPECT_EQ(panel.controls().play_button->text(), QStringLiteral("▶ Слушать"));
    EXPECT_EQ(panel.controls().position_label->text(), QStringLiteral("0:14.5 / 0:25.0"));

    // Resuming calls only play; there is no seek, so the position stays at 14560.
    panel.controls().play_button->click();
    EXPECT_EQ(page.player->log, (QStringList{"play", "pause", "play"}));
    EXPECT_EQ(page.player->position, 14560);
    // Stop rewinds to 0 but keeps the upgraded side.
    panel.controls().stop_button->click();
    EXPECT_FALSE(page.player->playing);
    EXPECT_EQ(page.player->position, 0);
    EXPECT_TRUE(page.player->upgraded);
    EXPECT_EQ(panel.controls().play_button->text(), QStringLiteral("▶ Слушать"));
    EXPECT_EQ(panel.controls().position_label->text(), QStringLiteral("0:00.0 / 0:25.0"));
}

TEST_F(UpgradePanelTest, TheIndicatorFollowsPlaybackUntilTheEndResetsThePlayButton) {
    FakePlayerPage page(&dialogs);
    UpgradePanel& panel = page.panel;
    analysed(panel);
    take_preview(panel, sample_preview(dir.path(), 0.0, 25.0));
    panel.controls().play_button->click();
    ASSERT_TRUE(page.player->playing);

    // Set while playing; the page polls the player, so the label follows within 2 s and truncates
    // 3456 to 0:03.4.
    page.player->position = 3456;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return panel.controls().position_label->text() == u"0:03.4 / 0:25.0"; }, 2000));

    // reach_end notifies the page, which resets the play button and shows the end position.
    page.player->reach_end();
    EXPECT_EQ(panel.controls().play_button->text(), QStringLiteral("▶ Слушать"));
    EXPECT_EQ(panel.controls().position_label->text(), QStringLiteral("0:25.0 / 0:25.0"));
    // Stopped following: a later figure of the player is not shown.
    page.player->position = 1000;
    // 350 ms with no label change shows the page stopped polling after the end.
    QTest::qWait(350);
    EXPECT_EQ(panel.controls().position_label->text(), QStringLiteral("0:25.0 / 0:25.0"));

    // The next play starts over and is followed again.
    page.player->log.clear();
    // The fake keeps the 1000 ms set above, and only play is logged, so once polling resumes the
    // label shows 0:01.0.
    panel.controls().play_button->click();
    EXPECT_EQ(page.player->log, QStringList{"play"});
    EXPECT_EQ(panel.controls().play_button->text(), QString::fromUtf8("\u2161 Пауза"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return panel.controls().position_label->text() == u"0:01.0 / 0:25.0"; }, 2000));
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(UpgradePanelTest, PlaybackFailuresShowOneUnavailableBoxPerPlay) {
    const struct {
        const char* name;
        bool load_fails;
    } cases[] = {{"the pair cannot be loaded", true}, {"the output fails", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeDialogs boxes;
        FakePlayerPage page(&boxes);
        UpgradePanel& panel = page.panel;
        (c.load_fails ? page.player->load_error : page.player->play_error) =
            QStringLiteral("причина");
        analysed(panel);
        take_preview(panel, sample_preview(dir.path(), 0.0, 25.0));
        // The preview stays usable for export and for another try.
        EXPECT_EQ(preview_buttons(panel), ALL_ON);
        EXPECT_TRUE(panel.controls().export_button->isEnabled());

        for (int attempt = 1; attempt <= 2; ++attempt) {
            panel.controls().play_button->click();
            EXPECT_FALSE(page.player->playing);
            EXPECT_EQ(panel.controls().play_button->text(), QStringLiteral("▶ Слушать"));
            const auto warnings = boxes.calls_of(QStringLiteral("warning"));
            // One more warning for each click, even where the fake reports the output failure
            // twice for one play.
            ASSERT_EQ(warnings.size(), size_t(attempt));
            EXPECT_EQ(warnings.back().title, QStringLiteral("Воспроизведение недоступно"));
            EXPECT_EQ(warnings.back().text,
                      QStringLiteral("Не удалось воспроизвести превью: причина"));
        }
        // After a failed read the page never asks the player to play; after an output failure it
        // does.
        EXPECT_EQ(page.player->log.contains(QStringLiteral("play")), !c.load_fails);
    }
}

// Tenths are cut, not rounded: 12399 gives 12.3 and 59999 gives 59.9. 61050 gives 1:01.0, minutes
// go past two digits (600000 gives 10:00.0), and a negative position shows as 0:00.0.
TEST(PlaybackPositionText, MinutesSecondsAndTenthsCutOff) {
    const struct {
        qint64 position;
        qint64 duration;
        const char* text;
    } cases[] = {
        {0, 0, "0:00.0 / 0:00.0"},
        {12399, 25000, "0:12.3 / 0:25.0"},
        {59999, 61050, "0:59.9 / 1:01.0"},
        {-40, 600000, "0:00.0 / 10:00.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(playback_position_text(c.position, c.duration), QString::fromUtf8(c.text));
    }
}

TEST_F(UpgradePanelTest, WithoutAnAudioOutputPlaybackSaysSoAndDoesNotPlay) {
    FakePlayerPage page(&dialogs);
    UpgradePanel& panel = page.panel;
    page.player->has_output = false;
    analysed(panel);
    take_preview(panel, sample_preview(dir.path(), 0.0, 25.0));
    page.player->log.clear();
    // Without an output the page warns instead of calling play.
    panel.controls().play_button->click();
    EXPECT_FALSE(page.player->playing);
    EXPECT_FALSE(page.player->log.contains(QStringLiteral("play")));
    EXPECT_EQ(panel.controls().play_button->text(), QStringLiteral("▶ Слушать"));
    const auto warnings = dialogs.calls_of(QStringLiteral("warning"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral("Воспроизведение недоступно"));
    EXPECT_TRUE(warnings[0].text.contains(QStringLiteral("устройство вывода звука")));
}

// ---- Cover, output folder and export ----

TEST_F(UpgradePanelTest, CoverAndOutputChoicesAndTheirCancellation) {
    UpgradePanel panel(&dialogs);
    // Answers are used in order: a cover, a cancelled cover pick, an output folder, and a
    // cancelled folder pick. An empty answer is a cancel.
    dialogs.file_answers = {dir.file(QStringLiteral("art/обложка.png")), QString(),
                            QStringLiteral("/srv/out/../результаты"), QString()};
    panel.choose_cover();
    EXPECT_EQ(panel.cover_source(), dir.file(QStringLiteral("art/обложка.png")));
    EXPECT_EQ(panel.controls().cover_label->text(), QStringLiteral("обложка.png"));
    EXPECT_TRUE(panel.controls().remove_cover->isEnabled());
    panel.choose_cover();  // cancelled: the choice stays
    EXPECT_TRUE(panel.cover_source().has_value());

    panel.choose_output();
    // The folder is kept exactly as chosen, including the "..", without normalising.
    EXPECT_EQ(panel.output_dir(), QStringLiteral("/srv/out/../результаты"));
    EXPECT_EQ(panel.controls().output_label->text(), QStringLiteral("/srv/out/../результаты"));
    // Cancelled: the earlier folder stays.
    panel.choose_output();
    EXPECT_EQ(panel.output_dir(), QStringLiteral("/srv/out/../результаты"));

    panel.controls().remove_cover->click();
    EXPECT_FALSE(panel.cover_source().has_value());
    EXPECT_EQ(panel.controls().cover_label->text(), QStringLiteral("Не выбрана"));
    EXPECT_FALSE(panel.controls().remove_cover->isEnabled());

    // Both cover picks are recorded, the cancelled one too; the file filter arrives as the call's
    // text.
    const auto chosen = dialogs.calls_of(QStringLiteral("open_file_name"));
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0].title, QStringLiteral("Выберите обложку"));
    EXPECT_EQ(chosen[0].text,
              QStringLiteral("Изображения (*.jpg *.jpeg *.png *.tif *.tiff);;Все файлы (*)"));
    EXPECT_EQ(dialogs.calls_of(QStringLiteral("existing_directory"))[0].title,
              QStringLiteral("Папка для результатов"));
}

// The cover's warnings the export report would give are on the page as soon as the cover is
// chosen, in the report's words; another cover or none takes them away.
TEST_F(UpgradePanelTest, ASmallOrTransparentCoverIsWarnedAboutUnderTheCover) {
    // Transparent pictures get an alpha of 120 in ARGB32; opaque ones are RGB32 of the same
    // colour.
    const auto picture = [&](const char* name, int width, int height, bool transparent) {
        QImage image(width, height, transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        image.fill(transparent ? QColor(200, 40, 40, 120) : QColor(200, 40, 40));
        const QString path = dir.file(QString::fromUtf8(name));
        EXPECT_TRUE(image.save(path));
        return path;
    };
    const QString small = QStringLiteral(
        "Исходная обложка 1200×800 меньше 3000×3000; увеличение может снизить резкость.");
    const QString clear = QStringLiteral("Прозрачность сведена на нейтральный фон.");
    const struct {
        QString path;
        QString warning;  // empty: none shown
    } cases[] = {
        {picture("small.jpg", 1200, 800, false), small},
        {picture("clear.png", 3000, 3000, true), clear},
        {picture("both.png", 1200, 800, true), small + QLatin1Char('\n') + clear},
        {picture("fine.png", 3000, 3000, false), QString()},
    };
    UpgradePanel panel(&dialogs);
    const QLabel* label = panel.controls().cover_warning;
    // The cover check runs on an OperationRunner child of the panel, separate from the main
    // operation, so the page is idle once no runner child is running. qWaitFor's default timeout
    // applies.
    const auto idle = [&] {
        return QTest::qWaitFor([&] {
            for (const OperationRunner* runner : panel.findChildren<OperationRunner*>()) {
                if (runner->running()) return false;
            }
            return true;
        });
    };
    EXPECT_TRUE(label->isHidden());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        dialogs.file_answers = {c.path};
        panel.choose_cover();
        ASSERT_TRUE(idle());
        // The label is hidden when there is no warning; with both warnings, the size line comes
        // first and a newline joins them.
        EXPECT_EQ(label->isHidden(), c.warning.isEmpty());
        if (!c.warning.isEmpty()) EXPECT_EQ(label->text(), c.warning);
    }
    // A warned cover again, then removed: removal hides the warning.
    dialogs.file_answers = {cases[0].path};
    panel.choose_cover();
    ASSERT_TRUE(idle());
    ASSERT_FALSE(label->isHidden());
    panel.controls().remove_cover->click();
    EXPECT_TRUE(label->isHidden());
    // Cover warnings appear only in the label, never as a box.
    EXPECT_TRUE(dialogs.calls_of(QStringLiteral("warning")).empty());
}

TEST_F(UpgradePanelTest, ExportIsRefusedWithoutTitleArtistOrAnMp3Cover) {
    const struct {
        const char* name;
        QString title;
        QString artist;
        bool mp3;
        bool cover;
        QString box_title;  // empty: the export starts
        QString box_text;
    } cases[] = {
        {"no title", "  ", "Артист", false, true, "Не хватает данных",
         "Укажите название и исполнителя."},
        {"no artist", "Песня", "", false, true, "Не хватает данных",
         "Укажите название и исполнителя."},
        {"mp3 without cover", "Песня", "Артист", true, false, "Нужна обложка",
         "Для публикационного MP3 выберите обложку. Её можно убрать или заменить."},
        {"wav only without cover", "Песня", "Артист", false, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeDialogs boxes;
        UpgradePanel panel(&boxes);
        analysed(panel);
        panel.controls().title->setText(c.title);
        panel.controls().artist->setText(c.artist);
        panel.controls().export_wav->setChecked(true);
        panel.controls().export_flac->setChecked(false);
        panel.controls().export_mp3->setChecked(c.mp3);
        if (c.cover) {
            boxes.file_answers = {dir.file(QStringLiteral("cover.png"))};
            panel.choose_cover();
        }
        boxes.file_answers = {dir.path()};
        panel.choose_output();

        panel.export_results();
        const auto warnings = boxes.calls_of(QStringLiteral("warning"));
        // No box expected: the export starts and is cancelled at once to free the page.
        if (c.box_title.isEmpty()) {
            EXPECT_TRUE(warnings.empty());
            EXPECT_TRUE(panel.operation_running());
            EXPECT_EQ(panel.controls().progress->text(),
                      QStringLiteral("Экспортируется новый файл"));
            panel.cancel_operation();
            ASSERT_TRUE(wait_until_idle(panel));
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].title, c.box_title);
            EXPECT_EQ(warnings[0].text, c.box_text);
            EXPECT_FALSE(panel.operation_running());
        }
    }
}

TEST_F(UpgradePanelTest, AnEmptyFormatListStartsTheExportWhichFails) {
    UpgradePanel panel(&dialogs);
    analysed(panel);
    panel.controls().title->setText(QStringLiteral("Песня"));
    panel.controls().artist->setText(QStringLiteral("Артист"));
    for (QCheckBox* box :
         {panel.controls().export_wav, panel.controls().export_flac, panel.controls().export_mp3}) {
        box->setChecked(false);
    }
    // With no format checked, the export still starts and then fails, and the message is shown
    // with FAILURE_TITLE.
    panel.export_results();
    ASSERT_TRUE(wait_until_idle(panel));
    const auto boxes = dialogs.calls_of(QStringLiteral("critical"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, FAILURE_TITLE);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Выберите хотя бы один формат экспорта."));
}

class UpgradeExportTest : public UpgradePanelTest {
  protected:
    // Analyses a short generated track and makes its preview, as a user would before exporting.
    void previewed(UpgradePanel& panel, double seconds) {
        // A source with a Cyrillic name, analysed and previewed for real.
        source = dir.file(QStringLiteral("Исходник.wav"));
        test::make_tone(source, seconds);
        panel.set_source(source);
        ASSERT_TRUE(wait_until_idle(panel));
        panel.create_preview();
        ASSERT_TRUE(wait_until_idle(panel));
        ASSERT_TRUE(panel.preview().has_value());
        QDir(dir.path()).mkdir(QStringLiteral("out"));
        dialogs.file_answers = {dir.file(QStringLiteral("out"))};
        panel.choose_output();
        // The surrounding spaces are trimmed: the folder and tags use "Рассвет".
        panel.controls().title->setText(QStringLiteral("  Рассвет "));
        panel.controls().artist->setText(QStringLiteral("Лес"));
        // An empty album gives the album tag the track title, as checked after the export.
        panel.controls().album->clear();
        panel.controls().export_wav->setChecked(true);
        panel.controls().export_flac->setChecked(false);
        panel.controls().export_mp3->setChecked(false);
    }

    QString source;
};

TEST_F(UpgradeExportTest, AFinishedExportNamesItsNewFolderAndKeepsThePreview) {
    UpgradePanel panel(&dialogs);
    previewed(panel, 2.0);
    panel.export_results();
    // Off while the export runs.
    EXPECT_FALSE(panel.controls().export_button->isEnabled());
    ASSERT_TRUE(wait_until_idle(panel));
    ASSERT_TRUE(dialogs.calls_of(QStringLiteral("critical")).empty())
        << dialogs.calls_of(QStringLiteral("critical"))[0].text.toStdString();

    const auto infos = dialogs.calls_of(QStringLiteral("information"));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].title, QStringLiteral("KR-T — экспорт завершён"));
    // The result folder is named from the artist and the trimmed title.
    const QString root = dir.file(QStringLiteral("out/Лес - Рассвет — KR-T Upgrade"));
    // The folder, then each file's loudness and true peak before and after (the summary's own
    // wording is tested with it).
    const QStringList lines = infos[0].text.split(QLatin1Char('\n'));
    // Heading, folder, a blank line, then one line per exported file; only WAV is exported here.
    ASSERT_EQ(lines.size(), 4) << infos[0].text.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Результаты и processing-report.json сохранены:"));
    EXPECT_EQ(lines[1], QDir::toNativeSeparators(root));
    EXPECT_EQ(lines[2], QString());
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Мастер WAV 24-bit: ")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral(" LUFS, true peak ")));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/processing-report.json")).isFile());
    // No cover was chosen, so no cover file is written.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/cover.jpg")));
    // An empty album field gives the release the track's title.
    const ReadTags tags = read_tags(root + QStringLiteral("/Лес - Рассвет.wav"));
    EXPECT_EQ(tags.title, QStringLiteral("Рассвет"));
    EXPECT_EQ(tags.album, QStringLiteral("Рассвет"));

    EXPECT_TRUE(panel.preview().has_value());
    EXPECT_TRUE(panel.controls().export_button->isEnabled());
    EXPECT_EQ(preview_buttons(panel), ALL_ON);
}

TEST_F(UpgradeExportTest, ACancelledExportLeavesNoFolderAndKeepsThePreview) {
    UpgradePanel panel(&dialogs);
    previewed(panel, 8.0);
    // A copy of the preview, to compare after the cancelled export.
    const PreviewResult before = *panel.preview();
    panel.export_results();
    // Cancel is asked for right after the export starts.
    panel.cancel_operation();
    ASSERT_TRUE(wait_until_idle(panel));

    EXPECT_TRUE(dialogs.calls_of(QStringLiteral("critical")).empty());
    EXPECT_EQ(panel.controls().progress->text(), QStringLiteral("Экспорт отменён пользователем."));
    // The output folder is empty again: a cancelled export leaves nothing behind.
    EXPECT_TRUE(QDir(dir.file(QStringLiteral("out")))
                    .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                    .isEmpty());
    ASSERT_TRUE(panel.preview().has_value());
    // The preview is unchanged and its file still exists, so playback and export stay available.
    EXPECT_EQ(*panel.preview(), before);
    EXPECT_TRUE(QFileInfo(before.upgraded).isFile());
    EXPECT_TRUE(panel.controls().export_button->isEnabled());
    EXPECT_TRUE(panel.controls().improve->isEnabled());
    EXPECT_EQ(preview_buttons(panel), ALL_ON);
}

}  // namespace
}  // namespace vornax
