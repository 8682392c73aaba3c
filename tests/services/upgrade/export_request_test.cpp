#include "vornax_music/services/upgrade/export_request.h"

#include <gtest/gtest.h>

#include <functional>

#include "vornax_music/platform/errors.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace vornax::upgrade {
namespace {

const QString MISSING = QStringLiteral("Укажите название и исполнителя.");
const QString NO_COVER =
    QStringLiteral("Для публикационного MP3 выберите обложку. Её можно убрать или заменить.");

ExportChoices complete_choices() {
    ExportChoices c;
    c.source = QStringLiteral("/music/song.wav");
    c.output_dir = QStringLiteral("/music/out");
    c.title = QStringLiteral("  Рассвет ");
    c.artist = QStringLiteral(" Лес");
    c.album = QStringLiteral(" Утро ");
    c.genre = QStringLiteral(" Фолк ");
    c.cover_source = QStringLiteral("/music/cover.png");
    c.formats = {QStringLiteral("flac24"), QStringLiteral("mp3")};
    return c;
}

TEST(ExportRequestTest, ChoicesAreRefusedForTitleArtistAndTheMp3CoverInThatOrder) {
    const struct {
        const char* name;
        std::function<void(ExportChoices&)> change;
        QString refusal;  // empty: accepted
    } cases[] = {
        {"complete", [](ExportChoices&) {}, QString()},
        {"blank title", [](ExportChoices& c) { c.title = QStringLiteral("  "); }, MISSING},
        {"no artist", [](ExportChoices& c) { c.artist.clear(); }, MISSING},
        {"no artist and mp3 without cover",
         [](ExportChoices& c) {
             c.artist.clear();
             c.cover_source.reset();
         },
         MISSING},
        {"mp3 without cover", [](ExportChoices& c) { c.cover_source.reset(); }, NO_COVER},
        {"masters without cover",
         [](ExportChoices& c) {
             c.cover_source.reset();
             c.formats = {QStringLiteral("wav24"), QStringLiteral("flac24")};
         },
         QString()},
        // Left to the exporter, whose own message names it.
        {"no format",
         [](ExportChoices& c) {
             c.cover_source.reset();
             c.formats.clear();
         },
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportChoices choices = complete_choices();
        c.change(choices);
        const auto problem = export_problem(choices);
        EXPECT_EQ(problem ? export_problem_text(*problem) : QString(), c.refusal);
        if (c.refusal.isEmpty()) {
            EXPECT_NO_THROW(check_export_choices(choices));
            continue;
        }
        try {
            make_export_request(choices, {}, {});
            ADD_FAILURE() << "request made";
        } catch (const InvalidInputError& error) {
            EXPECT_EQ(error.message(), c.refusal);
        }
    }
}

TEST(ExportRequestTest, RequestCarriesTrimmedTextsAndTheAlbumFallsBackToTheTitle) {
    AnalysisResult analysis;
    analysis.duration = 12.5;
    ProcessingPlan plan;
    plan.true_peak_db = -1.2;
    for (const bool album_given : {true, false}) {
        SCOPED_TRACE(album_given ? "album given" : "album blank");
        ExportChoices choices = complete_choices();
        if (!album_given) choices.album = QStringLiteral("   ");
        const UpgradeExportRequest request = make_export_request(choices, analysis, plan);

        EXPECT_EQ(request.source, choices.source);
        EXPECT_EQ(request.output_dir, choices.output_dir);
        EXPECT_EQ(request.track.source, choices.source);
        EXPECT_EQ(request.track.number, 1);
        EXPECT_EQ(request.track.title, QStringLiteral("Рассвет"));
        EXPECT_EQ(request.track.artist, QStringLiteral("Лес"));
        EXPECT_EQ(request.track.genre, QStringLiteral("Фолк"));
        EXPECT_EQ(request.release.artist, QStringLiteral("Лес"));
        EXPECT_EQ(request.release.album_artist, QStringLiteral("Лес"));
        EXPECT_EQ(request.release.genre, QStringLiteral("Фолк"));
        EXPECT_EQ(request.release.title,
                  album_given ? QStringLiteral("Утро") : QStringLiteral("Рассвет"));
        EXPECT_EQ(request.cover_source, choices.cover_source);
        EXPECT_EQ(request.formats, choices.formats);
        EXPECT_EQ(request.analysis, analysis);
        EXPECT_EQ(request.plan, plan);
    }
}

TEST(ExportRequestTest, FormatsComeInTheFixedOrderOnceEach) {
    EXPECT_EQ(ordered_export_formats({QStringLiteral("mp3"), QStringLiteral("ogg"),
                                      QStringLiteral("wav24"), QStringLiteral("mp3")}),
              (QStringList{QStringLiteral("wav24"), QStringLiteral("mp3")}));
    EXPECT_EQ(QString::fromUtf8(export_format(QStringLiteral("flac24"))->extension),
              QStringLiteral("flac"));
    EXPECT_EQ(export_format(QStringLiteral("FLAC24")), nullptr);
}

}  // namespace
}  // namespace vornax::upgrade
