#include "vornax_music/domain/naming.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vornax {

const QStringList RESERVED = [] {
    QStringList names{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                      QStringLiteral("NUL")};
    for (int digit = 1; digit <= 9; ++digit) names << QStringLiteral("COM%1").arg(digit);
    for (int digit = 1; digit <= 9; ++digit) names << QStringLiteral("LPT%1").arg(digit);
    return names;
}();

const std::vector<std::pair<QString, QString>> TEMPLATES{
    {QStringLiteral("Номер — исполнитель — название"), DEFAULT_NAMING_TEMPLATE},
    {QStringLiteral("Номер — название"),
     QStringLiteral("{track:02} - {title}{version_suffix}.{ext}")},
    {QStringLiteral("Исполнитель — название"),
     QStringLiteral("{artist} - {title}{version_suffix}.{ext}")},
};

namespace {

bool _is_forbidden(QChar c) {
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    return c.unicode() <= 0x1F || forbidden.contains(c);
}

QString _case_fold(const QString& text) {
    icu::UnicodeString folded(reinterpret_cast<const UChar*>(text.utf16()),
                              static_cast<int32_t>(text.size()));
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    return QString(reinterpret_cast<const QChar*>(folded.getBuffer()), folded.length());
}

QString _version_suffix(const QString& version) {
    if (version.trimmed().isEmpty()) return {};
    return QStringLiteral(" (") + safe_component(version) + QLatin1Char(')');
}

// Fills the placeholders in one pass, so text taken from a title ("{ext}") is never expanded.
QString _fill_template(const QString& naming_template,
                       const std::vector<std::pair<QString, QString>>& values) {
    QString out;
    qsizetype position = 0;
    while (position < naming_template.size()) {
        bool replaced = false;
        if (naming_template.at(position) == QLatin1Char('{')) {
            for (const auto& [placeholder, value] : values) {
                if (QStringView(naming_template).mid(position).startsWith(placeholder)) {
                    out += value;
                    position += placeholder.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += naming_template.at(position++);
    }
    return out;
}

}  // namespace

QString safe_component(const QString& value, const QString& fallback) {
    QString text = value.normalized(QString::NormalizationForm_C).trimmed();

    for (QChar& c : text) {
        if (_is_forbidden(c)) c = QLatin1Char('-');
    }

    QString collapsed;
    collapsed.reserve(text.size());
    bool in_space = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!in_space) collapsed += QLatin1Char(' ');
            in_space = true;
        } else {
            collapsed += c;
            in_space = false;
        }
    }

    qsizetype end = collapsed.size();
    while (end > 0 && (collapsed.at(end - 1) == QLatin1Char(' ') ||
                       collapsed.at(end - 1) == QLatin1Char('.'))) {
        --end;
    }
    collapsed.truncate(end);

    if (collapsed.isEmpty()) collapsed = fallback;
    if (RESERVED.contains(collapsed.toUpper())) collapsed.prepend(QLatin1Char('_'));
    return collapsed;
}

QString track_filename(const Track& track, const QString& naming_template,
                       const std::optional<QString>& extension) {
    const QString ext = extension && !extension->isEmpty()
                            ? *extension
                            : extension_for(OutputFormat::SOURCE, track.source);
    const QString filled = _fill_template(
        naming_template, {
                             {QStringLiteral("{track:02}"),
                              QString::number(track.number).rightJustified(2, QLatin1Char('0'))},
                             {QStringLiteral("{artist}"), safe_component(track.artist)},
                             {QStringLiteral("{title}"), safe_component(track.title)},
                             {QStringLiteral("{version_suffix}"), _version_suffix(track.version)},
                             {QStringLiteral("{ext}"), ext},
                         });
    return safe_component(filled);
}

QString release_folder_name(const QString& artist, const QString& title, std::optional<int> year) {
    QString name = artist + QStringLiteral(" - ") + title;
    if (year && *year != 0) name += QStringLiteral(" (%1)").arg(*year);
    return safe_component(name);
}

std::set<QString> duplicate_names(const std::vector<Track>& tracks, const QString& naming_template,
                                  OutputFormat output_format) {
    std::set<QString> seen;
    std::set<QString> duplicates;
    for (const Track& track : tracks) {
        const QString name = _case_fold(
            track_filename(track, naming_template, extension_for(output_format, track.source)));
        if (!seen.insert(name).second) duplicates.insert(name);
    }
    return duplicates;
}

}  // namespace vornax
