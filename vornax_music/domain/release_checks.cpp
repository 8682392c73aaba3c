#include "vornax_music/domain/release_checks.h"

#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "vornax_music/domain/loudness.h"

namespace vornax {

namespace {

// Hyphen-minus, hyphen, non-breaking hyphen, figure dash, en dash, minus sign.
const QString ISRC_SEPARATORS = QStringLiteral("-\u2010\u2011\u2012\u2013\u2014\u2212");
const QString ISRC_SHAPE = QStringLiteral(
    "12 знаков: 2 буквы страны, 3 буквы или цифры владельца, 2 цифры года и 5 цифр номера, "
    "например RUA122600002");
// Lossy codecs as the probe names them, with the name a message shows.
const QMap<QString, QString> LOSSY_CODECS{{QStringLiteral("MP3"), QStringLiteral("MP3")},
                                          {QStringLiteral("AAC"), QStringLiteral("AAC")},
                                          {QStringLiteral("VORBIS"), QStringLiteral("Vorbis")},
                                          {QStringLiteral("OPUS"), QStringLiteral("Opus")}};
const QSet<QString> LOSSLESS_CODECS{QStringLiteral("FLAC"), QStringLiteral("ALAC"),
                                    QStringLiteral("WAV"), QStringLiteral("AIFF"),
                                    QStringLiteral("AIF")};
const QSet<QString> LOSSY_EXTENSIONS{QStringLiteral("mp3"), QStringLiteral("aac"),
                                     QStringLiteral("m4a"), QStringLiteral("ogg"),
                                     QStringLiteral("opus")};

QString _file_name(const Track& track) { return QFileInfo(track.source).fileName(); }

QString _track_label(const Track& track) {
    return QStringLiteral("Трек № %1 («%2»)").arg(track.number).arg(_file_name(track));
}

// Every finding here names its rule (the ids of store_rules) and, when it has one, its track.
RuledIssue _error(const char* rule, const QString& message, const QString& field = QString(),
                  std::optional<int> track = std::nullopt) {
    return RuledIssue(QStringLiteral("error"), message, field, QString::fromLatin1(rule), track);
}

RuledIssue _warning(const char* rule, const QString& message, std::optional<int> track) {
    return RuledIssue(QStringLiteral("warning"), message, QString(), QString::fromLatin1(rule),
                      track);
}

bool _lossy_output(OutputFormat format) {
    return format == OutputFormat::MP3 || format == OutputFormat::M4A ||
           format == OutputFormat::OGG || format == OutputFormat::OPUS;
}

// The codec named in a message: the probed one when it is a codec, else the extension.
QString _codec_name(const Track& track) {
    const QString format = track.info.format.toUpper();
    if (LOSSY_CODECS.contains(format)) return LOSSY_CODECS.value(format);
    return extension_for(OutputFormat::SOURCE, track.source).toUpper();
}

void _check_audio(const Track& track, const AudioCheck& check, std::vector<RuledIssue>& issues) {
    if (check.damaged) {
        issues.push_back(_error("aud-damaged",
                                QStringLiteral("Файл трека № %1 «%2» повреждён. %3")
                                    .arg(track.number)
                                    .arg(_file_name(track), check.problem),
                                QStringLiteral("tracks"), track.number));
    }
}

void _check_picture(const Track& track, const AudioCheck& check, std::vector<RuledIssue>& issues) {
    if (check.picture_error.isEmpty()) return;
    issues.push_back(_warning(
        "aud-picture",
        QStringLiteral("%1: встроенная картинка файла повреждена; в готовый файл она не попадёт.")
            .arg(_track_label(track)),
        track.number));
}

void _check_peak(const Track& track, const AudioCheck& check, std::vector<RuledIssue>& issues) {
    if (check.damaged || !check.true_peak_dbtp || *check.true_peak_dbtp <= MAX_TRUE_PEAK_DBTP) {
        return;
    }
    issues.push_back(_warning(
        "aud-true-peak",
        QStringLiteral("%1: истинный пик %2 dBTP выше %3 dBTP — при сжатии на площадках звук "
                       "может исказиться. Оставьте запас: пик не выше %3 dBTP.")
            .arg(_track_label(track), db_text(*check.true_peak_dbtp), db_text(MAX_TRUE_PEAK_DBTP)),
        track.number));
}

void _check_lossy(const Project& project, const Track& track, std::vector<RuledIssue>& issues) {
    if (!project.tagged_pack || project.output_format == OutputFormat::SOURCE ||
        !is_lossy_source(track)) {
        return;
    }
    const QString target = display_text(project.output_format);
    if (_lossy_output(project.output_format)) {
        issues.push_back(_warning(
            "aud-lossless",
            QStringLiteral("%1: исходник уже сжат с потерями (%2), формат «%3» закодирует его "
                           "второй раз — качество станет хуже. Выберите «%4» или исходник без "
                           "потерь.")
                .arg(_track_label(track), _codec_name(track), target,
                     display_text(OutputFormat::SOURCE)),
            track.number));
    } else {
        issues.push_back(_warning(
            "aud-lossless",
            QStringLiteral("%1: исходник сжат с потерями (%2); перевод в «%3» не вернёт "
                           "потерянное качество, а дистрибьютор может отметить такой файл как "
                           "ненастоящий lossless.")
                .arg(_track_label(track), _codec_name(track), target),
            track.number));
    }
}

}  // namespace

QString normalize_isrc(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.isSpace() || ISRC_SEPARATORS.contains(c)) continue;
        out += c;
    }
    return out.toUpper();
}

bool is_valid_isrc(const QString& isrc) {
    static const QRegularExpression shape(
        QStringLiteral("\\A[A-Z]{2}[A-Z0-9]{3}[0-9]{2}[0-9]{5}\\z"));
    return shape.match(isrc).hasMatch();
}

std::optional<int> gs1_check_digit(const QString& body) {
    if (body.isEmpty()) return std::nullopt;
    int sum = 0;
    // Weights 3, 1, 3, … from the rightmost digit of the body leftwards.
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body.at(body.size() - 1 - i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        sum += (c.unicode() - u'0') * (i % 2 == 0 ? 3 : 1);
    }
    return (10 - sum % 10) % 10;
}

bool is_valid_upc(const QString& upc) {
    if (upc.size() != 12 && upc.size() != 13) return false;
    const std::optional<int> check = gs1_check_digit(upc.left(upc.size() - 1));
    return check && upc.back() == QLatin1Char(char('0' + *check));
}

bool is_lossy_source(const Track& track) {
    const QString format = track.info.format.toUpper();
    if (LOSSY_CODECS.contains(format)) return true;
    if (LOSSLESS_CODECS.contains(format) || format.startsWith(QLatin1String("PCM_"))) {
        return false;
    }
    return LOSSY_EXTENSIONS.contains(extension_for(OutputFormat::SOURCE, track.source));
}

std::vector<RuledIssue> ruled_release_checks(const Project& project, const AudioChecks& audio) {
    std::vector<RuledIssue> issues;
    std::map<QString, int> isrc_owner;  // code -> number of the first track that has it
    for (std::size_t i = 0; i < project.tracks.size(); ++i) {
        const Track& track = project.tracks[i];
        const auto found = audio.find(i);
        if (found != audio.end()) _check_audio(track, found->second, issues);

        if (!track.isrc.isEmpty()) {
            if (!is_valid_isrc(track.isrc)) {
                issues.push_back(
                    _error("isrc-format",
                           QStringLiteral("ISRC трека № %1 «%2» не подходит: нужен код из %3.")
                               .arg(track.number)
                               .arg(track.isrc, ISRC_SHAPE),
                           QStringLiteral("tracks"), track.number));
            }
            const QString code = normalize_isrc(track.isrc);
            if (const auto [owner, first] = isrc_owner.emplace(code, track.number); !first) {
                issues.push_back(
                    _error("isrc-duplicate",
                           QStringLiteral("ISRC %1 трека № %2 «%3» повторяется: он уже есть у "
                                          "трека № %4, а у каждого трека свой код.")
                               .arg(code)
                               .arg(track.number)
                               .arg(_file_name(track))
                               .arg(owner->second),
                           QStringLiteral("tracks"), track.number));
            }
        }
        _check_lossy(project, track, issues);
        if (found != audio.end()) {
            _check_picture(track, found->second, issues);
            _check_peak(track, found->second, issues);
        }
    }

    const QString& upc = project.release.upc;
    if (!upc.isEmpty()) {
        const bool digits_only = std::all_of(upc.begin(), upc.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        if (!digits_only || (upc.size() != 12 && upc.size() != 13)) {
            issues.push_back(_error(
                "upc-check-digit",
                QStringLiteral("UPC/EAN «%1» не подходит: нужно 12 цифр (UPC) или 13 цифр (EAN) "
                               "без пробелов и дефисов.")
                    .arg(upc)));
        } else if (!is_valid_upc(upc)) {
            const int expected = *gs1_check_digit(upc.left(upc.size() - 1));
            issues.push_back(_error(
                "upc-check-digit",
                QStringLiteral("UPC/EAN «%1» с ошибкой: последняя, контрольная цифра при этих "
                               "первых цифрах должна быть %2, а не %3.")
                    .arg(upc)
                    .arg(expected)
                    .arg(upc.back())));
        }
    }
    return issues;
}

std::vector<Issue> release_checks(const Project& project, const AudioChecks& audio) {
    const std::vector<RuledIssue> ruled = ruled_release_checks(project, audio);
    return std::vector<Issue>(ruled.begin(), ruled.end());
}

}  // namespace vornax
