/*
 * Writes the four files that go with a release: a CSV and a JSON of per-track metadata, a Markdown
 * checklist and an HTML validation report. Both data files come from _row, which builds each
 * track's 22 cells in CSV_FIELDS order, and _metadata_json pairs the cells with the field names by
 * position. The report joins escaped user text with each ready file's read-back verdict and with
 * the store findings grouped by category. write_metadata writes the files one after another, each
 * through a partial name, and returns their paths.
 */
#include "vornax_music/services/manifest_writer.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <optional>
#include <utility>

#include "vornax_music/domain/naming.h"
#include "vornax_music/domain/store_rules.h"
#include "vornax_music/platform/brand.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/files.h"
#include "vornax_music/platform/formats.h"
#include "vornax_music/platform/image.h"
#include "vornax_music/platform/json_text.h"

namespace vornax {

namespace {

// One row value: text, or an integer that the JSON rows keep as a number.
struct Cell {
    // Always filled, including for numbers, so the CSV shows the digits.
    QString text;
    // Set only for integers. It makes the JSON value a number and keeps the cell out of formula
    // quoting.
    std::optional<qint64> number;

    static Cell of(const QString& value) { return Cell{value, std::nullopt}; }
    static Cell of(qint64 value) { return Cell{QString::number(value), value}; }
};

QString _or(const QString& first, const QString& second) {
    return first.isEmpty() ? second : first;
}

std::optional<int> _copyright_year(const Release& release) {
    // A year of 0 counts as no year, so p_year and c_year stay empty.
    if (!release.copyright_year || *release.copyright_year == 0) return std::nullopt;
    return release.copyright_year;
}

QString _ready_name(const Project& project, const Track& track) {
    return track_filename(track, project.naming_template,
                          extension_for(project.output_format, track.source));
}

// The 22 values of one track's row, in CSV_FIELDS order.
std::vector<Cell> _row(const Project& project, const Track& track) {
    const Release& release = project.release;
    const std::optional<int> year = _copyright_year(release);
    // One cell serves both p_year and c_year, so the two columns always hold the same year.
    const Cell year_cell = year ? Cell::of(qint64(*year)) : Cell::of(QString());
    // The order must match CSV_FIELDS exactly, because _metadata_json names each cell by its
    // index. For example, index 18 is p_year and index 20 is c_year.
    return {
        Cell::of(qint64(track.number)),
        Cell::of(_ready_name(project, track)),
        Cell::of(track.artist),
        Cell::of(track.featuring),
        Cell::of(track.title),
        Cell::of(track.version),
        Cell::of(release.title),
        Cell::of(_or(release.album_artist, release.artist)),
        Cell::of(display_text(release.release_type)),
        Cell::of(release.release_date ? release.release_date->toString(Qt::ISODate) : QString()),
        Cell::of(_or(track.genre, release.genre)),
        Cell::of(_or(track.language, release.language)),
        Cell::of(track.explicit_content ? QStringLiteral("yes") : QStringLiteral("no")),
        Cell::of(track.composer),
        Cell::of(track.lyricist),
        Cell::of(track.isrc),
        Cell::of(release.upc),
        Cell::of(release.label),
        year_cell,
        Cell::of(release.p_owner),
        year_cell,
        Cell::of(release.c_owner),
    };
}

// A spreadsheet takes a cell that begins with one of these as a formula: a title like
// "=HYPERLINK(…)" would turn live when the sheet is opened. Such user text gets a leading
// apostrophe, which spreadsheets show as plain text.
bool _formula_like(const Cell& cell) {
    // Number cells are never prefixed, even a negative one, and empty text has no first character
    // to test.
    if (cell.number || cell.text.isEmpty()) return false;
    static const QString starts = QStringLiteral("=+-@\t\r");
    return starts.contains(cell.text.front());
}

QString _csv_field(const Cell& cell) {
    // The apostrophe goes on before CSV quoting, so "=A1" becomes "'=A1", and a cell with a comma
    // is then quoted around the prefix too.
    const QString value = _formula_like(cell) ? QLatin1Char('\'') + cell.text : cell.text;
    // Quoting is needed only for a comma, a double quote, CR or LF. Inside the quotes each double
    // quote is doubled: He said "hi" becomes "He said ""hi""".
    if (!value.contains(QLatin1Char(',')) && !value.contains(QLatin1Char('"')) &&
        !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n'))) {
        return value;
    }
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The byte-order mark and CR LF after every row hold on every platform, so the CSV is written as
// bytes, not in text mode.
QByteArray _csv(const Project& project) {
    QString text;
    QStringList header;
    // The header row uses the same names as the JSON keys.
    for (const char* field : CSV_FIELDS) header << QString::fromLatin1(field);
    text += header.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    for (const Track& track : project.tracks) {
        QStringList fields;
        for (const Cell& cell : _row(project, track)) fields << _csv_field(cell);
        text += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    // The UTF-8 byte-order mark goes in front of the text so that spreadsheets read the non-ASCII
    // text as UTF-8.
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QString _metadata_json(const Project& project) {
    Json tracks = Json::array();
    for (const Track& track : project.tracks) {
        const std::vector<Cell> row = _row(project, track);
        Json object = Json::object();
        for (std::size_t i = 0; i < CSV_FIELDS.size(); ++i) {
            // A missing year becomes an empty string, not null, because its cell has text and no
            // number.
            object[CSV_FIELDS[i]] =
                row[i].number ? Json(*row[i].number) : Json(to_std(row[i].text));
        }
        tracks.push_back(std::move(object));
    }
    Json out = Json::object();
    // The release object is taken from the project's own dictionary form, so it matches what the
    // project holds rather than the flattened row values.
    out["release"] = project.to_dict()["release"];
    out["tracks"] = std::move(tracks);
    return json_text(out);
}

// The cover's seven lines, then what no program can tell: the rights to what the tracks are made
// of and whether their content is lawful where they will be sold.
QString _checklist() {
    return QStringLiteral(
        "# Ручная проверка обложки\n"
        "\n"
        "- [ ] Нет URL и даты релиза\n"
        "- [ ] Нет рекламы и логотипов площадок\n"
        "- [ ] Есть права на все изображения\n"
        "- [ ] Имена и порядок треков проверены\n"
        "- [ ] Метаданные сверены с формой дистрибьютора\n"
        "\n"
        "## Права и содержание\n"
        "\n"
        "- [ ] Есть права на все сэмплы, биты и лупы: бит куплен по лицензии, сэмплы "
        "разрешены правообладателями\n"
        "- [ ] Тексты, названия и обложка не нарушают законы РФ (нет пропаганды наркотиков, "
        "экстремизма и других запрещённых тем)\n");
}

// Escapes both kinds of quote because user text lands both inside elements and inside class='…'
// attributes.
QString _escape(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '&':
                out += QStringLiteral("&amp;");
                break;
            case '<':
                out += QStringLiteral("&lt;");
                break;
            case '>':
                out += QStringLiteral("&gt;");
                break;
            case '"':
                out += QStringLiteral("&quot;");
                break;
            case '\'':
                out += QStringLiteral("&#x27;");
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Local time with its UTC offset, to whole seconds: 2024-05-01T14:03:09+03:00.
QString _built_at() {
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc();
    // Works with the absolute offset and puts the sign in front by hand. For example, −16200 s
    // gives 270 minutes, written "-04:30". Any leftover seconds of the offset are dropped.
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString _dash_or(const std::optional<qint64>& value) {
    // 0 is treated as unknown as well, so it also shows as a dash.
    return value && *value != 0 ? QString::number(*value) : QStringLiteral("—");
}

// "{format} · {rate} Гц · {channels} ch · {depth}", the depth being the bit depth, else the bit
// rate in kbit/s, else "—".
QString _technical(const AudioInfo& info, const QString& fallback_format) {
    QString format = info.format;
    if (format.isEmpty()) format = fallback_format;
    QString depth = QStringLiteral("—");
    // Bit depth wins over bitrate. Bitrate is given in bit/s and rounded to kbit/s: 320000 gives
    // "320 кбит/с". The depth is shown as a bare number.
    if (info.bit_depth && *info.bit_depth != 0) {
        depth = QString::number(*info.bit_depth);
    } else if (info.bitrate && *info.bitrate != 0) {
        depth = QStringLiteral("%1 кбит/с").arg(qRound64(double(*info.bitrate) / 1000.0));
    }
    // Turns the optional int fields into the optional qint64 that _dash_or takes.
    const auto widen = [](const std::optional<int>& v) {
        return v ? std::optional<qint64>(*v) : std::nullopt;
    };
    return QStringLiteral("%1 · %2 Гц · %3 ch · %4")
        .arg(format, _dash_or(widen(info.sample_rate)), _dash_or(widen(info.channels)), depth);
}

QString _source_technical(const Track& track) {
    // When the probe found no format, the source's lowered extension stands in, without its first
    // character and in upper case.
    return _technical(track.info, lower_extension(track.source).mid(1).toUpper());
}

// The ready file's own format, as reading it back found it.
QString _ready_technical(const std::optional<OutputVerification>& read_back) {
    // Without a read-back, or when reading back found no format, the column shows a dash.
    if (!read_back || !read_back->format) return QStringLiteral("—");
    return _technical(*read_back->format, lower_extension(read_back->path).mid(1).toUpper());
}

// The read-back verdict of the ready file and its class in the report's colours.
std::pair<QString, QString> _verdict(const std::optional<OutputVerification>& read_back) {
    // An empty class makes the table cell carry no class attribute.
    if (!read_back) return {QStringLiteral("—"), QString()};
    if (!read_back->ok()) {
        return {QStringLiteral("Не прошёл проверку: ") + read_back->failure_summary() +
                    QLatin1Char('.'),
                QStringLiteral("error")};
    }
    QStringList confirmed{QStringLiteral("звук читается"), QStringLiteral("теги совпадают")};
    // Only a cover_embedded equal to true adds the cover line; any other value leaves it out
    // without calling the check failed.
    if (read_back->cover_embedded == true) confirmed << QStringLiteral("обложка совпадает");
    QString text = QStringLiteral("Проверен: ") + confirmed.join(QStringLiteral(", ")) +
                   QLatin1Char('.');
    // Warnings turn the class from ok to warning and are appended after the confirmed list.
    if (read_back->warnings.isEmpty()) return {text, QStringLiteral("ok")};
    return {text + QLatin1Char(' ') + read_back->warnings.join(QLatin1Char(' ')),
            QStringLiteral("warning")};
}

}  // namespace

QString report_thumbnail_uri(const Project& project) {
    // Without a cover source there is nothing to show.
    if (!project.cover_source) return {};
    try {
        const QByteArray jpeg = thumbnail_jpeg(*project.cover_source, 240, 82);
        // An empty JPEG or a KrtError gives an empty string, so the report has no picture.
        // Exceptions of other types are not caught here.
        if (jpeg.isEmpty()) return {};
        return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
    } catch (const KrtError&) {
        return {};
    }
}

namespace {

QString _severity_text(const QString& severity) {
    if (severity == QLatin1String("error")) return QStringLiteral("Ошибка");
    // Any severity other than "error" and ADVICE, including an unknown one, reads as a warning.
    if (severity == ADVICE) return QStringLiteral("Совет");
    return QStringLiteral("Предупреждение");
}

// One finding: its severity (or the user's mark), the message, then why and who says so.
QString _store_item(const RuledIssue& finding, bool accepted) {
    // The rule may not be found; the item then has no "Почему?" line.
    const StoreRule* rule = find_store_rule(finding.rule);
    // An accepted finding gets the class accepted in place of its severity, and its severity is
    // never shown. The severity is escaped because it goes into an attribute.
    QString item = QStringLiteral("<li class='") +
                   (accepted ? QStringLiteral("accepted") : _escape(finding.severity)) +
                   QStringLiteral("'><b>") +
                   (accepted ? QStringLiteral("Отмечено как верное")
                             : _severity_text(finding.severity)) +
                   QStringLiteral("</b> · ") + _escape(finding.message);
    if (rule) {
        item += QStringLiteral("<br><small>Почему? ") + _escape(rule->why);
        if (!rule->stores.isEmpty()) {
            item += QStringLiteral(" Требуют: ") + _escape(rule->stores.join(QStringLiteral(", "))) +
                    QLatin1Char('.');
        }
        item += QStringLiteral("</small>");
    }
    return item + QStringLiteral("</li>");
}

// «Требования площадок»: the findings beyond the basic checks by category, each with why and
// who states it, with counts; those the user marked «Это верно» in a list of their own.
QString _store_section(const std::vector<RuledIssue>& findings, const QSet<QString>& accepted) {
    QString out = QStringLiteral("<h2>Требования площадок</h2>");
    QStringList counts;
    QString groups;
    QString marked;
    // Groups appear in enum order, and the findings are scanned once per category. A finding
    // matches only its own category, so each finding lands in exactly one list.
    for (const RuleCategory category : enum_members<RuleCategory>()) {
        QString items;
        int count = 0;
        for (const RuledIssue& finding : findings) {
            // Findings without a rule are left out of this section entirely.
            if (finding.rule.isEmpty() || finding_category(finding) != category) continue;
            // Accepted findings go to the separate list and do not count towards their category.
            if (accepted.contains(finding_key(finding))) {
                marked += _store_item(finding, true);
                continue;
            }
            items += _store_item(finding, false);
            ++count;
        }
        // A category whose findings were all accepted, or that has none, gets neither a count nor
        // a heading.
        if (count == 0) continue;
        counts << display_text(category) + QStringLiteral(": ") + QString::number(count);
        groups += QStringLiteral("<h3>") + display_text(category) + QStringLiteral("</h3><ul>") +
                  items + QStringLiteral("</ul>");
    }
    // "No remarks" is shown even when every finding was accepted; the accepted list then follows
    // it.
    if (counts.isEmpty()) {
        out += QStringLiteral("<p class='ok'>Замечаний по требованиям площадок нет.</p>");
    } else {
        out += QStringLiteral("<p>") + counts.join(QStringLiteral(" · ")) + QStringLiteral("</p>") +
               groups;
    }
    if (!marked.isEmpty()) {
        out += QStringLiteral("<h3>Отмечено как верное</h3><ul>") + marked + QStringLiteral("</ul>");
    }
    return out;
}

QString _report(const Project& project, const std::vector<Issue>& issues,
                const QStringList& created, const QString& uri,
                const std::vector<std::optional<OutputVerification>>& read_back,
                const std::vector<RuledIssue>& store_findings, const QSet<QString>& accepted) {
    // The URI is placed into the src attribute as given, without escaping.
    const QString cover =
        uri.isEmpty()
            ? QString()
            : QStringLiteral("<img src=\"%1\" alt=\"Обложка\" width=\"240\" height=\"240\">")
                  .arg(uri);
    const QString release =
        _escape(project.release.artist) + QStringLiteral(" — ") + _escape(project.release.title);

    QString issue_items;
    for (const Issue& issue : issues) {
        issue_items += QStringLiteral("<li class='") + _escape(issue.severity) +
                       QStringLiteral("'>") + _escape(issue.message) + QStringLiteral("</li>");
    }
    // With no issues, the list holds a single ok line.
    if (issues.empty()) issue_items = QStringLiteral("<li class='ok'>Проблем не обнаружено</li>");

    QString track_rows;
    for (std::size_t i = 0; i < project.tracks.size(); ++i) {
        const Track& track = project.tracks[i];
        // A read_back shorter than the track list leaves the remaining tracks with a dash verdict
        // and no class.
        const std::optional<OutputVerification> ready =
            i < read_back.size() ? read_back[i] : std::nullopt;
        const auto [verdict, verdict_class] = _verdict(ready);
        track_rows +=
            QStringLiteral("<tr><td>") + QString::number(track.number) +
            QStringLiteral("</td><td>") + _escape(track.artist) + QStringLiteral("</td><td>") +
            _escape(track.title) + QStringLiteral("</td><td>") +
            _escape(_ready_name(project, track)) + QStringLiteral("</td><td>") +
            _escape(_source_technical(track)) + QStringLiteral("</td><td>") +
            _escape(_ready_technical(ready)) +
            (verdict_class.isEmpty() ? QStringLiteral("</td><td>")
                                     : QStringLiteral("</td><td class='") + verdict_class +
                                           QStringLiteral("'>")) +
            _escape(verdict) + QStringLiteral("</td></tr>");
    }

    QString created_items;
    for (const QString& path : created) {
        // Only file names are listed, never the folders they sit in.
        created_items +=
            QStringLiteral("<li>") + _escape(QFileInfo(path).fileName()) + QStringLiteral("</li>");
    }

    // Concatenated rather than filled with arg(): user texts may contain "%1".
    const QStringList lines{
        QStringLiteral("<!doctype html><html lang=\"ru\"><meta charset=\"utf-8\">"),
        QStringLiteral("<title>KR-T — отчёт</title>"),
        QStringLiteral("<style>"),
        QStringLiteral("body {font:16px Segoe "
                       "UI,sans-serif;background:#171717;color:#f4ead7;"),
        QStringLiteral("max-width:1100px;margin:40px auto} h1 {color:#b33a45}"),
        QStringLiteral("table {width:100%;border-collapse:collapse} td,th {padding:10px;"),
        QStringLiteral("border-bottom:1px solid #444;text-align:left} .error "
                       "{color:#ff8d8d}"),
        QStringLiteral(".warning {color:#e8b15c} .ok {color:#7eb58a}"),
        QStringLiteral("</style><h1>KR-T</h1>") + cover + QStringLiteral("<p>Релиз: <b>") +
            release + QStringLiteral("</b></p>"),
        QStringLiteral("<p>Сборка: ") + _built_at() + QStringLiteral(" · версия ") +
            brand::VERSION + QStringLiteral("</p><h2>Проверка</h2>"),
        QStringLiteral("<ul>") + issue_items +
            QStringLiteral("</ul><h2>Треки</h2><table><tr><th>№</th>"),
        QStringLiteral("<th>Исполнитель</th><th>Название</th><th>Файл</th><th>Исходник: "
                       "технические данные</th><th>Готовый файл: формат</th><th>Проверка "
                       "готового файла</th></tr>"),
        track_rows + QStringLiteral("</table>"),
        _store_section(store_findings, accepted),
        QStringLiteral("<h2>Создано файлов</h2><ul>") + created_items +
            QStringLiteral("</ul></html>"),
    };
    // The parts are joined with line breaks, which HTML treats as white space.
    return lines.join(QLatin1Char('\n'));
}

QString _partial(const QString& final_path) { return partial_path(final_path, RELEASE_PART_MARK); }

}  // namespace

QStringList write_metadata(const Project& project, const QString& directory,
                           const std::vector<Issue>& issues, const QStringList& created,
                           const std::optional<QString>& thumbnail_uri,
                           const std::vector<std::optional<OutputVerification>>& read_back,
                           const std::vector<RuledIssue>& store_findings,
                           const QSet<QString>& accepted) {
    const QDir dir(directory);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(directory)) {
        throw FileSystemError(QStringLiteral("Не удалось создать папку «%1».")
                                  .arg(QDir::toNativeSeparators(directory)));
    }
    const QString csv = dir.filePath(QStringLiteral("release_metadata.csv"));
    const QString json = dir.filePath(QStringLiteral("release_metadata.json"));
    const QString checklist = dir.filePath(QStringLiteral("release_checklist.md"));
    const QString report = dir.filePath(QStringLiteral("validation_report.html"));

    // The CSV goes out as bytes so that its byte-order mark and CR LF endings survive; the others
    // go out as text. If a write throws, the files before it are already in place and the ones
    // after it are not written.
    write_file_atomic(csv, _csv(project), _partial(csv));
    write_text_file_atomic(json, _metadata_json(project), _partial(json));
    write_text_file_atomic(checklist, _checklist(), _partial(checklist));
    write_text_file_atomic(
        report,
        _report(project, issues, created,
                thumbnail_uri ? *thumbnail_uri : report_thumbnail_uri(project), read_back,
                store_findings, accepted),
        _partial(report));
    // The paths come back in the order written, as full paths inside the folder.
    return {csv, json, checklist, report};
}

}  // namespace vornax
