/*
 * Tests `write_metadata`, which writes a CSV, a JSON file, a Markdown checklist and an HTML report
 * into one folder and returns their paths. `make_project` builds a two-track fixture. Its first
 * track carries text that needs CSV quoting, formula guarding and HTML escaping, and its second is
 * nearly empty. Most tests start from that fixture and change a few fields. Outputs are compared
 * byte for byte or line by line, so any change to column order, escaping or line endings shows up
 * as a failure. The report tests pass issues, created file paths, per-track verification records
 * and store findings through the trailing arguments.
 */
#include "vornax_music/services/manifest_writer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "support/fixtures.h"
#include "vornax_music/domain/store_rules.h"
#include "vornax_music/platform/image.h"

namespace vornax {
namespace {

using test::TempDir;

using vornax::test::read_all;

// Decodes the whole file as UTF-8 for the tests that search text; the exact CSV comparison uses
// `read_all` bytes directly, so the BOM and CR bytes stay visible.
QString read_text(const QString& path) { return QString::fromUtf8(read_all(path)); }

// Two tracks: the first with every field that needs quoting or escaping, the second almost empty.
Project make_project() {
    // Release fields feed every CSV row, so each row repeats the release title, album artist,
    // type, date, label, UPC and owners.
    Project project;
    project.release.artist = QStringLiteral("Анна");
    project.release.title = QStringLiteral("Rock & <Roll>");
    project.release.release_type = ReleaseType::EP;
    project.release.release_date = QDate(2024, 3, 1);
    // The release genre reaches only the second row, because the first track sets its own genre
    // and that overrides this one.
    project.release.genre = QStringLiteral("Поп");
    project.release.language = QStringLiteral("ru");
    project.release.label = QStringLiteral("Лейбл");
    project.release.p_owner = QStringLiteral("P Owner");
    project.release.c_owner = QStringLiteral("C Owner");
    project.release.copyright_year = 2023;
    // The leading zero survives, because the CSV and JSON write the UPC as text.
    project.release.upc = QStringLiteral("0123");
    // The output format sets the extension of every ready file name, so the MP3 source of the
    // second track still gets a `.flac` name.
    project.output_format = OutputFormat::FLAC;

    // The number becomes the two-digit prefix of the ready file name, here "01 - ".
    Track first(QStringLiteral("/music/one.wav"), 1);
    // In the file name the double quotes and the angle brackets each turn into '-' and the
    // ampersand stays, giving "Say -hi- & -bye-". In the CSV the cell is quoted with doubled
    // quotes.
    first.title = QStringLiteral("Say \"hi\" & <bye>");
    first.artist = QStringLiteral("Ann, Bob");
    first.version = QStringLiteral("Live");
    first.featuring = QStringLiteral("Vera");
    // The embedded line feed forces quoting and stays a bare LF inside the quoted cell, while the
    // row itself ends with CRLF.
    first.composer = QStringLiteral("Line\nBreak");
    // Shown as "yes" in the CSV and JSON, and "no" for a track left at the default.
    first.explicit_content = true;
    first.isrc = QStringLiteral("RUA012300001");
    first.genre = QStringLiteral("Rock");
    // This source information appears only in the report's source column, as "PCM_S16LE · 44100 Гц
    // · 2 ch · 16".
    first.info.format = QStringLiteral("PCM_S16LE");
    first.info.sample_rate = 44100;
    first.info.channels = 2;
    first.info.bit_depth = 16;

    Track second(QStringLiteral("/music/two.mp3"), 2);
    second.title = QStringLiteral("Два");
    second.artist = QStringLiteral("Анна");
    // With no bit depth (0) but a bit rate, the report's source column shows the rate in kbit/s:
    // 320000 becomes "320 кбит/с". With no format set, it shows the extension in upper case,
    // "MP3".
    second.info.bitrate = 320000;
    second.info.bit_depth = 0;
    project.tracks = {first, second};
    return project;
}

TEST(ManifestWriter, CsvQuotesOnlyWhatNeedsItAndEndsEveryRowWithCrLf) {
    TempDir dir;
    // Empty issue and created-file lists keep the report minimal; only the CSV is compared here.
    const QStringList written = write_metadata(make_project(), dir.path(), {}, {});
    const QByteArray csv = read_all(dir.file(QStringLiteral("release_metadata.csv")));
    // A UTF-8 BOM comes first, then the header. Only cells containing a comma, quote or line feed
    // are quoted, so "Rock & <Roll>" stays bare. Missing lyricist and ISRC give empty cells.
    const QByteArray expected =
        "\xEF\xBB\xBF"
        "track_number,file_name,artist,featuring,title,version,release_title,album_artist,"
        "release_type,release_date,genre,language,explicit,composer,lyricist,isrc,upc,label,"
        "p_year,p_owner,c_year,c_owner\r\n"
        "1,\"01 - Ann, Bob - Say -hi- & -bye- (Live).flac\",\"Ann, Bob\",Vera,"
        "\"Say \"\"hi\"\" & <bye>\",Live,Rock & <Roll>,Анна,EP,2024-03-01,Rock,ru,yes,"
        "\"Line\nBreak\",,RUA012300001,0123,Лейбл,2023,P Owner,2023,C Owner\r\n"
        "2,02 - Анна - Два.flac,Анна,,Два,,Rock & <Roll>,Анна,EP,2024-03-01,Поп,ru,no,,,,0123,"
        "Лейбл,2023,P Owner,2023,C Owner\r\n";
    EXPECT_EQ(csv.toStdString(), expected.toStdString());
    // The returned paths come in a fixed order: CSV, JSON, checklist, report.
    EXPECT_EQ(written, (QStringList{dir.file(QStringLiteral("release_metadata.csv")),
                                    dir.file(QStringLiteral("release_metadata.json")),
                                    dir.file(QStringLiteral("release_checklist.md")),
                                    dir.file(QStringLiteral("validation_report.html"))}));
}

// A leading '=', '+', '-', '@' or tab gets an apostrophe in the CSV only.
TEST(ManifestWriter, CsvCellsThatASpreadsheetTakesForAFormulaGetAnApostrophe) {
    TempDir dir;
    Project project = make_project();
    // Keeps only the first track so every `contains` check below can only match that row.
    project.tracks.erase(project.tracks.begin() + 1, project.tracks.end());
    Track& track = project.tracks.front();
    track.title = QStringLiteral("=HYPERLINK(\"http://x\",\"y\")");
    track.artist = QStringLiteral("+7 Band");
    track.version = QStringLiteral("-1");
    track.featuring = QStringLiteral("@me");
    track.composer = QStringLiteral("\tTab");
    track.lyricist = QStringLiteral("a=b");  // only the first character counts
    write_metadata(project, dir.path(), {}, {});
    const QString csv = read_text(dir.file(QStringLiteral("release_metadata.csv")));
    // The apostrophe is added to unquoted cells too, as with artist and featuring here.
    EXPECT_TRUE(csv.contains(QStringLiteral(",'+7 Band,'@me,")));
    // When the guarded cell also needs quoting, the apostrophe goes inside the quotes, before the
    // doubled quotes of the text.
    EXPECT_TRUE(csv.contains(QStringLiteral(",\"'=HYPERLINK(\"\"http://x\"\"")));
    EXPECT_TRUE(csv.contains(QStringLiteral(",'-1,")));
    // The tab is guarded like the others, while "a=b" starts with a letter and stays as is.
    EXPECT_TRUE(csv.contains(QStringLiteral(",'\tTab,a=b,")));
    // The track number is a number, not user text, and the JSON keeps the text as typed.
    EXPECT_TRUE(csv.contains(QStringLiteral("\r\n1,")));
    // The JSON keeps the artist unprefixed, so the guard applies to the CSV alone.
    EXPECT_TRUE(read_text(dir.file(QStringLiteral("release_metadata.json")))
                    .contains(QStringLiteral("\"artist\": \"+7 Band\"")));
}

// Track rows in the JSON follow the CSV columns, but the release object is the project's own
// dictionary form.
TEST(ManifestWriter, JsonRowsKeepTypesAndTheReleaseIsTheProjectFilesOwn) {
    TempDir dir;
    Project project = make_project();
    // Clearing the optional date and year shows how absent values differ between the release
    // object (null) and the track rows (empty string).
    project.release.release_date.reset();
    project.release.copyright_year.reset();
    write_metadata(project, dir.path(), {}, {});
    const QString text = read_text(dir.file(QStringLiteral("release_metadata.json")));
    // The JSON text ends at its closing brace, with no trailing newline.
    EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
    // Only JSON escaping applies: quotes become \" while '&' and '<' stay as typed.
    EXPECT_TRUE(text.contains(QStringLiteral("\"title\": \"Say \\\"hi\\\" & <bye>\"")));
    const Json json = Json::parse(text.toStdString());
    // The release object matches `Project::to_dict` exactly, not a CSV-like flattening.
    EXPECT_EQ(json["release"], project.to_dict()["release"]);
    EXPECT_EQ(json["release"]["release_date"], nullptr);
    EXPECT_EQ(json["release"]["copyright_year"], nullptr);
    ASSERT_EQ(json["tracks"].size(), 2u);
    const Json& row = json["tracks"][0];
    std::vector<std::string> keys;
    for (const auto& item : row.items()) keys.push_back(item.key());
    // Each track row's keys come in `CSV_FIELDS` order, so the JSON rows mirror the CSV header one
    // to one.
    EXPECT_EQ(keys, std::vector<std::string>(CSV_FIELDS.begin(), CSV_FIELDS.end()));
    // The track number stays a JSON integer, not a string.
    EXPECT_EQ(row["track_number"], 1);
    EXPECT_EQ(row["explicit"], "yes");
    // Missing date and years become empty strings in track rows, unlike the nulls in the release
    // object.
    EXPECT_EQ(row["release_date"], "");
    EXPECT_EQ(row["p_year"], "");
    EXPECT_EQ(row["c_year"], "");
    // The album artist of every row is the release artist, here for the second track.
    EXPECT_EQ(json["tracks"][1]["album_artist"], "Анна");

    // Without date and year the CSV leaves the three cells empty.
    const QString csv = read_text(dir.file(QStringLiteral("release_metadata.csv")));
    // Date, p_year and c_year cells are empty, and the neighbouring cells keep their places.
    EXPECT_TRUE(csv.contains(QStringLiteral(",EP,,Поп,ru,no,,,,0123,Лейбл,,P Owner,,C Owner\r\n")));

    // Writing again into the same folder replaces the earlier files.
    project.release.copyright_year = 2020;
    write_metadata(project, dir.path(), {}, {});
    const Json again = Json::parse(read_all(dir.file(QStringLiteral("release_metadata.json"))));
    // Once a year exists, both year fields are JSON integers, 2020, rather than strings.
    EXPECT_EQ(again["tracks"][0]["p_year"], 2020);
    EXPECT_EQ(again["tracks"][0]["c_year"], 2020);
}

// The cover's seven lines, then the rights and the content that no program can check.
TEST(ManifestWriter, ChecklistHasTheCoverLinesThenRightsAndContent) {
    // The target folder "a/b" does not exist yet, so `write_metadata` must create nested folders.
    TempDir dir;
    write_metadata(make_project(), dir.file(QStringLiteral("a/b")), {}, {});
    // The checklist has five cover lines, a blank line, then a rights section of two lines, and
    // ends with a newline.
    EXPECT_EQ(read_text(dir.file(QStringLiteral("a/b/release_checklist.md"))),
              QStringLiteral("# Ручная проверка обложки\n"
                             "\n"
                             "- [ ] Нет URL и даты релиза\n"
                             "- [ ] Нет рекламы и логотипов площадок\n"
                             "- [ ] Есть права на все изображения\n"
                             "- [ ] Имена и порядок треков проверены\n"
                             "- [ ] Метаданные сверены с формой дистрибьютора\n"
                             "\n"
                             "## Права и содержание\n"
                             "\n"
                             "- [ ] Есть права на все сэмплы, биты и лупы: бит куплен по "
                             "лицензии, сэмплы разрешены правообладателями\n"
                             "- [ ] Тексты, названия и обложка не нарушают законы РФ (нет "
                             "пропаганды наркотиков, экстремизма и других запрещённых тем)\n"));
}

// Covers escaping, the source and ready-file columns, the verification verdicts, and the list of
// created files.
TEST(ManifestWriter, ReportEscapesUserTextAndListsIssuesTracksAndFiles) {
    TempDir dir;
    Project project = make_project();
    // A track with no audio information at all: the source column falls back to the extension,
    // "AIFF", and dashes.
    project.tracks.emplace_back(QStringLiteral("/music/three.aiff"), 3);  // no info at all
    // The title looks like `QString::arg` placeholders. The expected row shows it unchanged, so
    // the row text must not be passed through `arg`.
    project.tracks.back().title = QStringLiteral("%1 %2");
    // The single quotes in the first issue become &#x27; and the angle brackets and ampersand
    // become entities.
    const std::vector<Issue> issues{
        Issue(QStringLiteral("error"), QStringLiteral("Плохо <b> & 'так'")),
        Issue(QStringLiteral("warning"), QStringLiteral("Не указан UPC/EAN.")),
    };
    // What reading the ready files back found: the first file checks out with its cover, the
    // second with a warning, the third failed; a fourth track has no ready file.
    project.tracks.emplace_back(QStringLiteral("/music/four.flac"), 4);
    // Every flag set and a cover confirmed give the 'ok' class with the full sentence, cover
    // clause included.
    OutputVerification first;
    first.path = QStringLiteral("/out/R/01_READY/01.flac");
    first.readable = first.metadata_verified = first.sidecar_created = true;
    first.cover_embedded = true;
    // The ready format shows rate, channels and bit depth. The bit rate is not shown when a bit
    // depth is present.
    first.format = AudioInfo{QStringLiteral("FLAC"), 1.0, 48000, 24, 2100000, 2, 0};
    OutputVerification second = first;
    // An unknown cover state drops the cover clause from the verdict rather than failing it.
    second.cover_embedded = std::nullopt;
    // Without a bit depth the rate is shown in kbit/s, rounded: 191623 bit/s gives "192 кбит/с".
    second.format = AudioInfo{QStringLiteral("MP3"), 1.0, 44100, std::nullopt, 191623, 2, 0};
    // A warning turns the verdict class to 'warning' and is appended, escaped, after the verdict
    // sentence.
    second.warnings << QStringLiteral("MP3 <не> 320.");
    OutputVerification third = first;
    // A failed metadata check gives the 'error' class and names the failed part.
    third.metadata_verified = false;
    // No ready format gives a single dash in that column.
    third.format = std::nullopt;
    // The created files are listed by file name alone, escaped. The missing fourth verification
    // gives dashes in both ready-file columns.
    write_metadata(project, dir.path(), issues,
                   {QStringLiteral("/out/R/03_ARTWORK/cover.jpg"),
                    QStringLiteral("/out/R/01_READY/a & b.flac")},
                   std::nullopt, {first, second, third, std::nullopt});
    const QString html = read_text(dir.file(QStringLiteral("validation_report.html")));
    const QStringList lines = html.split(QLatin1Char('\n'));
    // The report is split on LF into exactly 15 lines, so the line indexes below depend on that
    // layout.
    ASSERT_EQ(lines.size(), 15) << html.toStdString();
    EXPECT_FALSE(html.endsWith(QLatin1Char('\n')));
    EXPECT_EQ(lines[0],
              QStringLiteral("<!doctype html><html lang=\"ru\"><meta charset=\"utf-8\">"));
    EXPECT_EQ(
        lines[3],
        QStringLiteral("body {font:16px Segoe UI,sans-serif;background:#171717;color:#f4ead7;"));
    // The release header escapes user text: "&" becomes &amp; and the angle brackets become &lt;
    // and &gt;.
    EXPECT_EQ(lines[8], QStringLiteral("</style><h1>KR-T</h1><p>Релиз: <b>Анна — Rock &amp; "
                                       "&lt;Roll&gt;</b></p>"));
    // The build time is written as an ISO timestamp with a UTC offset, so the test matches a
    // pattern instead of exact text.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^<p>Сборка: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]"
                                   "\\d\\d:\\d\\d · версия 0\\.2\\.3</p><h2>Проверка</h2>$"))
                    .match(lines[9])
                    .hasMatch())
        << lines[9].toStdString();
    // Issues keep their severity as the class name, in the order given.
    EXPECT_EQ(lines[10], QStringLiteral("<ul><li class='error'>Плохо &lt;b&gt; &amp; "
                                        "&#x27;так&#x27;</li><li class='warning'>Не указан "
                                        "UPC/EAN.</li></ul><h2>Треки</h2><table><tr><th>№</th>"));
    // The source's technical data is labelled as the source's, beside the ready file's own
    // format and its read-back verdict; bit rates in kbit/s.
    EXPECT_EQ(lines[11],
              QStringLiteral("<th>Исполнитель</th><th>Название</th><th>Файл</th><th>Исходник: "
                             "технические данные</th><th>Готовый файл: формат</th><th>Проверка "
                             "готового файла</th></tr>"));
    // Tracks without an artist show an empty cell. A missing title gives the untitled placeholder
    // in the file name, and twice in it when the title is empty too.
    EXPECT_EQ(lines[12],
              QStringLiteral(
                  "<tr><td>1</td><td>Ann, Bob</td><td>Say &quot;hi&quot; &amp; &lt;bye&gt;</td>"
                  "<td>01 - Ann, Bob - Say -hi- &amp; -bye- (Live).flac</td>"
                  "<td>PCM_S16LE · 44100 Гц · 2 ch · 16</td>"
                  "<td>FLAC · 48000 Гц · 2 ch · 24</td>"
                  "<td class='ok'>Проверен: звук читается, теги совпадают, обложка совпадает.</td>"
                  "</tr>"
                  "<tr><td>2</td><td>Анна</td><td>Два</td><td>02 - Анна - Два.flac</td>"
                  "<td>MP3 · — Гц · — ch · 320 кбит/с</td>"
                  "<td>MP3 · 44100 Гц · 2 ch · 192 кбит/с</td>"
                  "<td class='warning'>Проверен: звук читается, теги совпадают. MP3 &lt;не&gt; "
                  "320.</td></tr>"
                  "<tr><td>3</td><td></td><td>%1 %2</td><td>03 - Без названия - %1 %2.flac</td>"
                  "<td>AIFF · — Гц · — ch · —</td><td>—</td>"
                  "<td class='error'>Не прошёл проверку: новые данные трека не "
                  "подтвердились.</td></tr>"
                  "<tr><td>4</td><td></td><td></td><td>04 - Без названия - Без названия.flac</td>"
                  "<td>FLAC · — Гц · — ch · —</td><td>—</td><td>—</td></tr></table>"));
    // With no store findings passed, the store section is a single 'ok' paragraph.
    EXPECT_EQ(lines[13], QStringLiteral("<h2>Требования площадок</h2><p class='ok'>Замечаний по "
                                        "требованиям площадок нет.</p>"));
    EXPECT_EQ(lines[14], QStringLiteral("<h2>Создано файлов</h2><ul><li>cover.jpg</li><li>a &amp; "
                                        "b.flac</li></ul></html>"));
}

// «Требования площадок»: the findings with a rule by category (metadata, sound, cover) with
// their counts, each with its severity, why and the stores; the basic findings stay out of it
// and the findings marked «Это верно» are listed apart as such.
TEST(ManifestWriter, ReportListsStoreFindingsByCategoryWithWhyAndStores) {
    // Store findings are grouped by category with counts. Findings without a rule stay only in the
    // basic list, and accepted findings go to their own group, outside the counts.
    TempDir dir;
    // The first finding has an empty rule id, so it must appear in the check list but not in the
    // store section.
    const std::vector<RuledIssue> findings{
        RuledIssue(QStringLiteral("warning"), QStringLiteral("У трека № 1 не указан ISRC."),
                   QString(), QString(), 1),
        RuledIssue(QStringLiteral("warning"), QStringLiteral("Трек № 2: обложка <b>"),
                   QStringLiteral("cover"), QStringLiteral("cov-qr-barcode"), std::nullopt),
        RuledIssue(QStringLiteral("advice"), QStringLiteral("Трек № 1: 6,0 с тишины."),
                   QString(), QStringLiteral("aud-edge-silence"), 1),
        RuledIssue(QStringLiteral("error"), QStringLiteral("В поле «Лейбл» найдено «a@b.ru»."),
                   QStringLiteral("label"), QStringLiteral("tt-url-contact"), std::nullopt),
        RuledIssue(QStringLiteral("warning"), QStringLiteral("Трек № 2: «Track 2»."),
                   QStringLiteral("title"), QStringLiteral("tt-generic"), 2),
    };
    const std::vector<Issue> issues(findings.begin(), findings.end());
    // The last argument is the set of accepted keys. Only the fifth finding is marked, through
    // `finding_key`.
    write_metadata(make_project(), dir.path(), issues, {}, std::nullopt, {}, findings,
                   {finding_key(findings[4])});
    const QStringList lines =
        read_text(dir.file(QStringLiteral("validation_report.html"))).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 15);
    // The check's own list is as it was: every finding, in order.
    EXPECT_TRUE(lines[10].startsWith(
        QStringLiteral("<ul><li class='warning'>У трека № 1 не указан ISRC.</li>")));
    const QString section = lines[13];
    // Builds each item's expected tail from the rule table, so the test follows changes to `why`
    // or `stores`. It dereferences without a null check, so each id used must exist.
    const auto why = [](const char* id) {
        const StoreRule* rule = find_store_rule(QString::fromLatin1(id));
        return QStringLiteral("<br><small>Почему? ") + rule->why + QStringLiteral(" Требуют: ") +
               rule->stores.join(QStringLiteral(", ")) + QStringLiteral(".</small></li>");
    };
    // The metadata count is 1 although two findings have metadata rules, because the accepted one
    // is left out of the counts. The group order is metadata, sound, cover, then accepted.
    EXPECT_EQ(section,
              QStringLiteral("<h2>Требования площадок</h2><p>Метаданные: 1 · Звук: 1 · Обложка: "
                             "1</p><h3>Метаданные</h3><ul><li class='error'><b>Ошибка</b> · В "
                             "поле «Лейбл» найдено «a@b.ru».") +
                  why("tt-url-contact") +
                  QStringLiteral("</ul><h3>Звук</h3><ul><li class='advice'><b>Совет</b> · Трек № "
                                 "1: 6,0 с тишины.") +
                  why("aud-edge-silence") +
                  QStringLiteral("</ul><h3>Обложка</h3><ul><li class='warning'><b>Предупреждение"
                                 "</b> · Трек № 2: обложка &lt;b&gt;") +
                  why("cov-qr-barcode") +
                  QStringLiteral("</ul><h3>Отмечено как верное</h3><ul><li "
                                 "class='accepted'><b>Отмечено как верное</b> · Трек № 2: «Track "
                                 "2».") +
                  why("tt-generic") + QStringLiteral("</ul>"));
}

// With no issues, the check list holds one 'ok' item, and with no created files the last list is
// empty.
TEST(ManifestWriter, ReportWithoutIssuesSaysSo) {
    TempDir dir;
    write_metadata(make_project(), dir.path(), {}, {});
    const QString html = read_text(dir.file(QStringLiteral("validation_report.html")));
    EXPECT_TRUE(html.contains(
        QStringLiteral("<ul><li class='ok'>Проблем не обнаружено</li></ul><h2>Треки</h2>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<ul></ul></html>")));
}

// The thumbnail comes from `cover_source`: it appears only when that file decodes as an image.
TEST(ManifestWriter, ReportShowsAThumbnailOfAReadableCoverOnly) {
    TempDir dir;
    Project project = make_project();
    const QString wide = dir.file(QStringLiteral("wide.png"));
    // A 600 × 300 PNG, so the thumbnail's aspect ratio can be checked.
    test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=600x300", "-frames:v", "1", wide});
    project.cover_source = wide;
    write_metadata(project, dir.file(QStringLiteral("m1")), {}, {});
    const QString html = read_text(dir.file(QStringLiteral("m1/validation_report.html")));
    // The img tag always declares 240 × 240, while the embedded JPEG keeps the aspect ratio.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("<h1>KR-T</h1><img src=\"data:image/jpeg;base64,"
                                          "([A-Za-z0-9+/=]+)\" alt=\"Обложка\" width=\"240\" "
                                          "height=\"240\"><p>Релиз:"))
            .match(html);
    ASSERT_TRUE(match.hasMatch()) << html.left(800).toStdString();
    const ImageDetails details =
        decode_image_details(QByteArray::fromBase64(match.captured(1).toLatin1()));
    // The 600 × 300 source scaled to 240 wide gives 240 × 120.
    EXPECT_EQ(details, (ImageDetails{QStringLiteral("JPEG"), 240, 120}));

    // An unreadable cover is left out of the report and does not make writing fail.
    const QString broken = dir.file(QStringLiteral("broken.png"));
    test::write_bytes(broken, "not an image");
    project.cover_source = broken;
    write_metadata(project, dir.file(QStringLiteral("m2")), {}, {});
    EXPECT_FALSE(read_text(dir.file(QStringLiteral("m2/validation_report.html")))
                     .contains(QStringLiteral("<img")));
}

// An existing file is overwritten. Listing hidden files too shows that no temporary files are left
// behind.
TEST(ManifestWriter, ReplacesEarlierFilesAndLeavesNoPartialFiles) {
    TempDir dir;
    test::write_bytes(dir.file(QStringLiteral("release_metadata.csv")), "old");
    write_metadata(make_project(), dir.path(), {}, {});
    EXPECT_NE(read_all(dir.file(QStringLiteral("release_metadata.csv"))), QByteArray("old"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"release_checklist.md", "release_metadata.csv", "release_metadata.json",
                           "validation_report.html"}));
}

// A plain file named "blocker" stands where a folder is needed, so creating "blocker/meta" fails
// and must surface as `FileSystemError`.
TEST(ManifestWriter, FolderThatCannotBeCreatedIsAFileSystemError) {
    TempDir dir;
    test::write_bytes(dir.file(QStringLiteral("blocker")), "a file, not a folder");
    EXPECT_THROW(write_metadata(make_project(), dir.file(QStringLiteral("blocker/meta")), {}, {}),
                 FileSystemError);
}

}  // namespace
}  // namespace vornax
