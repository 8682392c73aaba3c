#include "vornax_music/services/output_verifier.h"

#include <taglib/fileref.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegheader.h>
#include <taglib/mpegproperties.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <tuple>
#include <vector>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/ffmpeg_locator.h"
#include "vornax_music/platform/formats.h"
#include "vornax_music/platform/image.h"
#include "vornax_music/platform/shared_runs.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/audio_probe.h"
#include "vornax_music/services/tag_mapping.h"
#include "vornax_music/services/tag_reader.h"
#include "vornax_music/services/tag_support.h"
#include "vornax_music/services/tags_id3.h"
#include "vornax_music/services/tags_mp4.h"
#include "vornax_music/services/tags_vorbis.h"

namespace vornax {

namespace {

const QString TAG_LIBRARY = QStringLiteral("TagLib");
const QString CANCELLED_MESSAGE = QStringLiteral("Проверка результата отменена пользователем.");
const QString TIMEOUT_MESSAGE = QStringLiteral("Проверка результата превысила допустимое время.");
constexpr double FFPROBE_TIMEOUT_SECONDS = 120.0;
constexpr double DECODE_TIMEOUT_SECONDS = 600.0;
const char* const METADATA_KEYS[] = {"title", "artist", "album", "tracknumber", "date", "genre"};

// The six tags read back and their expected values, in METADATA_KEYS order.
using Six = std::array<QString, 6>;

bool _is_regular_file(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

ToolResult _run_probe_command(const QString& program, const QStringList& arguments,
                              double timeout_seconds, const CancelCallback& cancelled) {
    return run_tool_cancellable(
        program, arguments, cancelled, [] { throw ProcessingError(CANCELLED_MESSAGE); },
        timeout_seconds, TIMEOUT_MESSAGE);
}

struct TechnicalRead {
    bool readable = false;
    QString tool;
    QString warning;
};

TechnicalRead _technical_read(const QString& path, const CancelCallback& cancelled) {
    const QString file = tool_path_argument(path);
    if (const std::optional<QString> ffprobe = find_ffprobe()) {
        const ToolResult result =
            ffprobe_audio(*ffprobe, path, cancelled, [] { throw ProcessingError(CANCELLED_MESSAGE); },
                          FFPROBE_TIMEOUT_SECONDS, TIMEOUT_MESSAGE);
        std::size_t streams = 0;
        try {
            const Json parsed = Json::parse(result.std_out.toStdString());
            if (parsed.is_object() && parsed.contains("streams") && parsed["streams"].is_array()) {
                streams = parsed["streams"].size();
            }
        } catch (const Json::exception&) {
            streams = 0;
        }
        return {result.exit_code == 0 && streams > 0, QStringLiteral("ffprobe"), QString()};
    }
    const ToolResult result =
        _run_probe_command(find_ffmpeg(),
                           {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                            file, QStringLiteral("-map"), QStringLiteral("0:a:0"),
                            QStringLiteral("-f"), QStringLiteral("null"), null_device()},
                           DECODE_TIMEOUT_SECONDS, cancelled);
    return {result.exit_code == 0, QStringLiteral("ffmpeg-decode-fallback"),
            QStringLiteral("ffprobe не найден; выполнена полная проверка декодированием через "
                           "FFmpeg.")};
}

struct Mp3Stream {
    QString mode = QStringLiteral("UNKNOWN");
    int cbr_kbps = 0;  // the frame headers' rate of a stream marked constant, else 0
};

// The mode of an MP3 stream told by the header in its first frame: LAME marks a constant bit rate
// with "Info" and a variable one with "Xing"; "VBRI" is always variable. TagLib parses both Xing
// forms as one kind, so the frame is looked at here. No header: the mode cannot be told.
Mp3Stream _mp3_stream(TagLib::MPEG::File& file) {
    Mp3Stream out;
    const long offset = file.firstFrameOffset();
    if (offset < 0) return out;
    const TagLib::MPEG::Header header(&file, offset, false);
    if (!header.isValid() || header.frameLength() <= 0) return out;
    file.seek(offset);
    const TagLib::ByteVector frame =
        file.readBlock(static_cast<unsigned long>(header.frameLength()));
    const bool mono = header.channelMode() == TagLib::MPEG::Header::SingleChannel;
    const unsigned xing =
        header.version() == TagLib::MPEG::Header::Version1 ? (mono ? 21 : 36) : (mono ? 13 : 21);
    const TagLib::ByteVector tag = frame.mid(xing, 4);
    if (tag == "Xing" || frame.mid(36, 4) == "VBRI") out.mode = QStringLiteral("VBR");
    if (tag != "Info") return out;
    out.mode = QStringLiteral("CBR");
    // TagLib averages the Info header's byte count, which counts the header frame too, over the
    // audio frames only: a one-second 320 kbit/s file comes out at 328. A constant stream's rate
    // is the one its audio frames declare.
    const TagLib::MPEG::Header audio(&file, offset + header.frameLength(), false);
    if (audio.isValid()) out.cbr_kbps = audio.bitrate();
    return out;
}

// The file's own format: the probe's answer (the same ffprobe question as the technical read's,
// so it is asked once), with the bit depth from the tag library's stream information where
// ffprobe gives none (FLAC). Absent when the file cannot be read.
std::optional<AudioInfo> _own_format(const QString& path) {
    std::optional<AudioInfo> info;
    try {
        info = probe(path);
    } catch (const KrtError&) {
        return std::nullopt;
    }
    if (!info->bit_depth) {
        const tags::ReadOnlyFile source(path);
        if (!source.ref().isNull()) info->bit_depth = tags::bits_per_sample(source.ref().audioProperties());
    }
    return info;
}

// Stream information from the tag library; throws LibraryError when the file cannot be read.
void _stream_information(const QString& path, Json& technical) {
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly)) {
        throw LibraryError(QStringLiteral("Не удалось открыть готовый файл «%1» для проверки: %2.")
                               .arg(QDir::toNativeSeparators(path), probe.errorString()));
    }
    probe.close();
    technical["bitrate"] = nullptr;
    technical["bitrate_mode"] = "";
    technical["sample_rate"] = nullptr;
    technical["channels"] = nullptr;
    const tags::ReadOnlyFile source(path, true, TagLib::AudioProperties::Average);
    const TagLib::FileRef& ref = source.ref();
    if (ref.isNull() || !ref.audioProperties()) return;
    const TagLib::AudioProperties* properties = ref.audioProperties();
    std::int64_t kbps = properties->bitrate();
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(ref.file())) {
        const Mp3Stream stream = _mp3_stream(*mpeg);
        technical["bitrate_mode"] = to_std(stream.mode);
        if (stream.cbr_kbps > 0) kbps = stream.cbr_kbps;
    }
    technical["bitrate"] = kbps * 1000;
    technical["sample_rate"] = properties->sampleRate();
    technical["channels"] = properties->channels();
}

// The six tags the writer was given, as it writes them.
Six _expected(const Track& track, const Release& release) {
    const tags::TagValues v = tags::tag_values(track, release);
    return {v.title, v.artist, v.album, v.track_number, v.date, v.genre};
}

std::unique_ptr<tags::ReadOnlyFile> _open(const QString& path) {
    auto ref = std::make_unique<tags::ReadOnlyFile>(path, false);
    if (ref->ref().isNull()) {
        throw InvalidInputError(TAG_LIBRARY +
                                QStringLiteral(" не смог прочитать контейнер или теги."));
    }
    return ref;
}

Six _read_metadata(const QString& path) {
    const auto ref = _open(path);
    const InvalidInputError no_tags(TAG_LIBRARY +
                                    QStringLiteral(" не смог прочитать контейнер или теги."));
    tags::StoredTags stored;
    switch (tags::tag_family(lower_extension(path))) {
        case tags::TagFamily::vorbis: {
            const TagLib::Ogg::XiphComment* comments = tags::vorbis_comments(ref->ref().file());
            if (!comments) throw no_tags;
            stored = tags::read_vorbis(comments);
            break;
        }
        case tags::TagFamily::mp4: {
            const TagLib::MP4::Tag* tag = tags::mp4_tag(ref->ref().file());
            if (!tag) throw no_tags;
            stored = tags::read_mp4(*tag);
            break;
        }
        case tags::TagFamily::id3:
        case tags::TagFamily::none: {
            const TagLib::ID3v2::Tag* tag = tags::id3v2_tag(ref->ref().file());
            if (!tag) throw no_tags;
            stored = tags::read_id3(*tag);
            break;
        }
    }
    return {stored.title,        stored.artist, stored.album,
            stored.track_number, stored.date,   stored.genre};
}

std::vector<tags::StoredPicture> _extract_covers(const QString& path) {
    const QString extension = lower_extension(path);
    if (tags::tag_family(extension) == tags::TagFamily::none) return {};
    const auto ref = _open(path);
    return tags::stored_pictures(ref->ref().file(), extension);
}

QString _sha256(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Format name, width and height of image bytes whose SHA-256 is `sha`, decoding them whole. Bytes
// that have decoded once are not decoded again: a build embeds the same cover in every file, and
// the digest proves the bytes read back are those.
std::tuple<QString, int, int> _image_details(const QByteArray& data, const QString& sha) {
    static SharedRuns<std::tuple<QString, int, int>> decoded(16);  // a few covers, not a collection
    return decoded.get(
        sha,
        [&] {
            const ImageDetails image = decode_image_details(data);
            return std::tuple<QString, int, int>{image.format, image.width, image.height};
        },
        {}, {}, CANCELLED_MESSAGE);
}

// Runs a reading step. A failure to read the file, its tags or a picture comes back as its message;
// cancellation, time-outs and anything unexpected escape.
template <typename Step>
std::optional<QString> _read_failure(Step&& step) {
    try {
        step();
        return std::nullopt;
    } catch (const InvalidInputError& error) {
        return error.message();
    } catch (const LibraryError& error) {
        return error.message();
    } catch (const FileSystemError& error) {
        return error.message();
    }
}

// Step 2: the stream information and, for an MP3, the 320 kbit/s CBR rules.
void _check_stream(const QString& path, bool require_mp3_320_cbr, OutputVerification& result,
                   Json& technical) {
    const std::optional<QString> failure = _read_failure([&] {
        _stream_information(path, technical);
        if (lower_extension(path) != u".mp3") return;
        const std::int64_t bitrate =
            technical["bitrate"].is_number() ? technical["bitrate"].get<std::int64_t>() : 0;
        const Mp3Compatibility mp3 =
            mp3_320_compatibility(bitrate, from_std(technical["bitrate_mode"].get<std::string>()));
        technical["mp3_320_cbr_required"] = require_mp3_320_cbr;
        technical["mp3_320_bitrate_compatible"] = mp3.bitrate_compatible;
        technical["mp3_bitrate_mode_confirmed_cbr"] =
            mp3.mode_confirmed_cbr ? Json(*mp3.mode_confirmed_cbr) : Json(nullptr);
        technical["mp3_320_cbr_compatible"] = mp3.compatible;
        if (mp3.compatible) return;
        if (require_mp3_320_cbr) {
            result.readable = false;
            result.warnings << QStringLiteral("MP3 не подтверждён как CBR-совместимый 320 кбит/с.");
        } else {
            // A source MP3 delivered as it is keeps its own bit rate.
            result.warnings << QStringLiteral(
                "Режим битрейта исходного MP3 сохранён без изменений; CBR 320 для этого варианта "
                "не требуется.");
        }
    });
    if (failure) {
        result.readable = false;
        result.warnings << TAG_LIBRARY + QStringLiteral(" не прочитал технические параметры: ") +
                               *failure;
    }
}

// Steps 3-5: the six tags read back and compared with what the writer was given.
void _check_metadata(const QString& path, const Track& track, const Release& release,
                     OutputVerification& result, Json& checks) {
    const Six expected = _expected(track, release);
    Json expected_map = Json::object();
    QStringList missing;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        expected_map[METADATA_KEYS[i]] = to_std(expected[i]);
        if (expected[i].isEmpty()) missing << QString::fromLatin1(METADATA_KEYS[i]);
    }
    Json actual_map = Json::object();
    Json fields = Json::object();
    const std::optional<QString> failure = _read_failure([&] {
        const Six actual = _read_metadata(path);
        for (std::size_t i = 0; i < actual.size(); ++i) {
            actual_map[METADATA_KEYS[i]] = to_std(actual[i]);
        }
        bool all_match = true;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (expected[i].isEmpty()) continue;
            // A track number may be stored with its total after a slash ("3/12"); every other value
            // is compared whole, so a title that itself contains "/" still matches.
            const QString compared = std::string_view(METADATA_KEYS[i]) == "tracknumber"
                                         ? actual[i].section(QLatin1Char('/'), 0, 0)
                                         : actual[i];
            fields[METADATA_KEYS[i]] = compared == expected[i];
            all_match = all_match && compared == expected[i];
        }
        result.metadata_verified = all_match;
        if (!missing.isEmpty()) {
            result.warnings << QStringLiteral("Не заполнены поля: %1. Их нельзя сверить.")
                                   .arg(missing.join(QStringLiteral(", ")));
        }
    });
    if (failure) {
        actual_map = Json::object();
        fields = Json::object();
        result.metadata_verified = false;
        result.warnings << *failure;
    }
    checks["expected_metadata"] = std::move(expected_map);
    checks["actual_metadata"] = std::move(actual_map);
    checks["metadata_fields"] = std::move(fields);
}

// Step 6: the sidecar must hold exactly the expected cover bytes.
bool _sidecar_matches(const std::optional<QByteArray>& cover_jpeg,
                      const std::optional<QString>& sidecar_path) {
    if (!cover_jpeg) return true;
    if (!sidecar_path || !_is_regular_file(*sidecar_path)) return false;
    QFile sidecar(*sidecar_path);
    if (!sidecar.open(QIODevice::ReadOnly)) {
        throw FileSystemError(
            QStringLiteral("Не удалось прочитать файл «%1»: %2.")
                .arg(QDir::toNativeSeparators(*sidecar_path), sidecar.errorString()));
    }
    return sidecar.readAll() == *cover_jpeg;
}

// Step 7: exactly one embedded picture, and it is the expected cover.
Json _check_cover(const QString& path, const QByteArray& cover_jpeg, OutputVerification& result) {
    const QString suffix = lower_extension(path);
    if (suffix == u".wav") {
        result.warnings << QStringLiteral(
            "Для WAV используется cover.jpg: отображение встроенной обложки зависит от плеера.");
        return Json::object();
    }
    Json cover = Json::object();
    const std::optional<QString> failure = _read_failure([&] {
        const std::vector<tags::StoredPicture> pictures = _extract_covers(path);
        const QString expected_sha = _sha256(cover_jpeg);
        const bool mp4 = suffix == u".m4a" || suffix == u".mp4";  // MP4 stores no picture type
        Json listed = Json::array();
        bool confirmed = pictures.size() == 1;
        for (const tags::StoredPicture& picture : pictures) {
            const QString sha = _sha256(picture.data);
            const auto [format, width, height] = _image_details(picture.data, sha);
            Json entry = Json::object();
            entry["type"] = picture.type ? Json(*picture.type) : Json(nullptr);
            entry["mime"] = to_std(picture.mime);
            entry["sha256"] = to_std(sha);
            entry["image"] = Json::array({to_std(format), width, height});
            listed.push_back(std::move(entry));
            confirmed = confirmed && picture.mime == u"image/jpeg" && sha == expected_sha &&
                        format == u"JPEG" && width == 3000 && height == 3000 &&
                        (mp4 || picture.type == 3);
        }
        cover["count"] = pictures.size();
        cover["pictures"] = std::move(listed);
        result.cover_embedded = confirmed;
        if (pictures.size() != 1) {
            result.warnings << QStringLiteral("Найдены конфликтующие или дублирующиеся обложки.");
        }
    });
    if (failure) {
        result.cover_embedded = false;
        result.warnings << QStringLiteral("Не удалось проверить встроенную обложку: ") + *failure;
        return Json::object();
    }
    return cover;
}

}  // namespace

Mp3Compatibility mp3_320_compatibility(std::int64_t bitrate, const QString& bitrate_mode) {
    const QString mode = bitrate_mode.toUpper();
    Mp3Compatibility out;
    out.bitrate_compatible = bitrate >= 315000 && bitrate <= 325000;
    const bool undetermined = mode.isEmpty() || mode.contains(QStringLiteral("UNKNOWN"));
    const bool cbr = mode.contains(QStringLiteral("CBR"));
    if (!undetermined) out.mode_confirmed_cbr = cbr;
    out.compatible = out.bitrate_compatible && (cbr || undetermined);
    return out;
}

bool OutputVerification::ok() const {
    return readable && metadata_verified && sidecar_created && cover_embedded != false;
}

QString OutputVerification::failure_summary() const {
    QStringList parts;
    if (!readable) parts << QStringLiteral("аудиофайл не прошёл техническую проверку");
    if (!metadata_verified) parts << QStringLiteral("новые данные трека не подтвердились");
    if (cover_embedded == false) parts << QStringLiteral("встроенная обложка не подтвердилась");
    if (!sidecar_created) parts << QStringLiteral("не создан файл cover.jpg");
    if (parts.isEmpty()) return QStringLiteral("неизвестная ошибка проверки");
    return parts.join(QStringLiteral("; "));
}

Json OutputVerification::to_dict() const {
    Json warning_list = Json::array();
    for (const QString& warning : warnings) warning_list.push_back(to_std(warning));
    Json out = Json::object();
    out["path"] = to_std(QDir::toNativeSeparators(path));
    out["readable"] = readable;
    out["probe_tool"] = to_std(probe_tool);
    out["metadata_verified"] = metadata_verified;
    out["cover_embedded"] = cover_embedded ? Json(*cover_embedded) : Json(nullptr);
    out["sidecar_created"] = sidecar_created;
    out["warnings"] = std::move(warning_list);
    out["checks"] = checks;
    out["ok"] = ok();
    return out;
}

OutputVerification OutputVerifier::verify(const QString& path, const Track& track,
                                          const Release& release,
                                          const std::optional<QByteArray>& cover_jpeg,
                                          const std::optional<QString>& sidecar_path,
                                          const CancelCallback& cancelled,
                                          bool require_mp3_320_cbr) const {
    OutputVerification result;
    result.path = path;

    // An unreadable file still goes through every later step, so its record shows all findings.
    const TechnicalRead technical_read = _technical_read(path, cancelled);
    result.readable = technical_read.readable;
    result.probe_tool = technical_read.tool;
    if (!technical_read.warning.isEmpty()) result.warnings << technical_read.warning;
    result.format = _own_format(path);

    Json technical = Json::object();
    _check_stream(path, require_mp3_320_cbr, result, technical);

    result.checks = Json::object();
    _check_metadata(path, track, release, result, result.checks);

    result.sidecar_created = _sidecar_matches(cover_jpeg, sidecar_path);

    Json cover = cover_jpeg ? _check_cover(path, *cover_jpeg, result) : Json::object();

    result.checks["cover_expected"] = cover_jpeg.has_value();
    result.checks["cover"] = std::move(cover);
    result.checks["technical"] = std::move(technical);
    return result;
}

namespace detail {

std::pair<QString, int> mp3_stream_mode(const QString& path) {
    const tags::ReadOnlyFile source(path, false);
    auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(source.ref().file());
    if (!mpeg || !mpeg->isValid()) {
        throw LibraryError(TAG_LIBRARY + QStringLiteral(" не смог прочитать файл MP3."));
    }
    const Mp3Stream stream = _mp3_stream(*mpeg);
    return {stream.mode, stream.cbr_kbps};
}

}  // namespace detail

}  // namespace vornax
