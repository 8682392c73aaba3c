/*
 * Keeps the user's accepted findings as a JSON array beside the project file. load_accepted_marks
 * parses and checks it into RuledIssue values, load_accepted_findings reduces those to finding_key
 * strings, and save_accepted_findings writes back only the findings whose key the caller's set
 * holds, once per key, deleting the file when none is left.
 */
#include "vornax_music/services/accepted_findings.h"

#include <QFile>
#include <QFileInfo>

#include "vornax_music/domain/store_rules.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/files.h"
#include "vornax_music/platform/json_text.h"

namespace vornax {

namespace {

const QString SUFFIX = QStringLiteral(".accepted.json");

// Each mark needs string fields message, field and rule, and a missing or non-string one throws
// InvalidInputError naming the file and key. The track is optional: absent, null or non-integer
// all leave it unset.
RuledIssue _from_json(const Json& item, const QString& what) {
    const auto text = [&](const char* key) {
        const auto it = item.find(key);
        if (it == item.end() || !it->is_string()) {
            throw InvalidInputError(QStringLiteral("Файл отметок «%1» повреждён: нет поля «%2».")
                                        .arg(what, QString::fromLatin1(key)));
        }
        return from_std(it->get<std::string>());
    };
    std::optional<int> track;
    if (const auto it = item.find("track"); it != item.end() && it->is_number_integer()) {
        track = it->get<int>();
    }
    return RuledIssue(QString(), text("message"), text("field"), text("rule"), track);
}

}  // namespace

QString accepted_findings_path(const QString& project_file) {
    QString base = project_file;
    // Example: "album.json" and "album.JSON" both become "album.accepted.json", while "album.proj"
    // becomes "album.proj.accepted.json".
    if (base.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive)) base.chop(5);
    return base + SUFFIX;
}

QSet<QString> load_accepted_findings(const QString& project_file) {
    QSet<QString> keys;
    for (const RuledIssue& mark : load_accepted_marks(project_file)) keys.insert(finding_key(mark));
    return keys;
}

std::vector<RuledIssue> load_accepted_marks(const QString& project_file) {
    const QString path = accepted_findings_path(project_file);
    QFile file(path);
    // A missing file means no marks. Once the file exists, a document that is not an array, or any
    // item that is not an object, throws rather than being skipped.
    if (!file.exists()) return {};
    const QString what = QFileInfo(path).fileName();
    if (!file.open(QIODevice::ReadOnly)) {
        throw InvalidInputError(
            QStringLiteral("Файл отметок «%1» не открывается: %2").arg(what, file.errorString()));
    }
    const Json document = parse_json_strict(read_capped(file, MAX_JSON_FILE_BYTES, what), what);
    if (!document.is_array()) {
        throw InvalidInputError(
            QStringLiteral("Файл отметок «%1» повреждён: нужен список отметок.").arg(what));
    }
    std::vector<RuledIssue> marks;
    for (const Json& item : document) {
        if (!item.is_object()) {
            throw InvalidInputError(
                QStringLiteral("Файл отметок «%1» повреждён: отметка не объект.").arg(what));
        }
        marks.push_back(_from_json(item, what));
    }
    return marks;
}

void save_accepted_findings(const QString& project_file, const std::vector<RuledIssue>& findings,
                            const QSet<QString>& accepted) {
    Json document = Json::array();
    QSet<QString> written;
    for (const RuledIssue& issue : findings) {
        const QString key = finding_key(issue);
        // A finding whose key was already written is skipped, so duplicates give one mark.
        // Accepted keys with no finding in `findings` are dropped.
        if (!accepted.contains(key) || written.contains(key)) continue;
        written.insert(key);
        Json item = Json::object();
        item["rule"] = to_std(issue.rule);
        item["track"] = issue.track ? Json(*issue.track) : Json(nullptr);
        item["field"] = to_std(issue.field);
        item["message"] = to_std(issue.message);
        document.push_back(std::move(item));
    }
    const QString path = accepted_findings_path(project_file);
    // An empty array is never written: the file is removed, so the next load finds no file and
    // returns no marks.
    if (document.empty()) {
        remove_file_quietly(path);
        return;
    }
    write_text_file_atomic(path, json_text(document));
}

}  // namespace vornax
