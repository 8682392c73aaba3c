#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <utility>

#include "vornax_music/domain/models.h"
#include "vornax_music/platform/callbacks.h"
#include "vornax_music/platform/json_text.h"

namespace vornax {

// What reading one delivered file back found.
struct OutputVerification {
    QString path;
    bool readable = false;
    QString probe_tool;
    bool metadata_verified = false;
    std::optional<bool> cover_embedded;  // absent: no cover expected, or a WAV file
    bool sidecar_created = false;
    QStringList warnings;
    Json checks = Json::object();
    // The file's own format as its technical read found it (for the release's HTML report); not
    // part of the dictionary form. Absent when the file could not be read.
    std::optional<AudioInfo> format;

    // Readable, tags confirmed, sidecar present, and the embedded cover not refuted.
    bool ok() const;
    // The failed conditions as Russian fragments joined by "; ".
    QString failure_summary() const;
    // The dictionary form: the fields in order, "path" in native form, then "ok".
    Json to_dict() const;

    bool operator==(const OutputVerification&) const = default;
};

// Reads delivered files back, independently of the code that wrote them. Holds no state.
class OutputVerifier {
  public:
    // Checks `path` (already under its final name): technical read with ffprobe (or a full decode
    // with ffmpeg when there is none), stream information, the six core tags against `track` and
    // `release`, the embedded cover against `cover_jpeg` and the sidecar file against it.
    // Findings go into the record. Escaping: ProcessingError "Проверка результата отменена
    // пользователем." on cancel, ToolTimeoutError when a tool run exceeds its time-out, and errors
    // starting a tool or reading the sidecar.
    OutputVerification verify(const QString& path, const Track& track, const Release& release,
                              const std::optional<QByteArray>& cover_jpeg = std::nullopt,
                              const std::optional<QString>& sidecar_path = std::nullopt,
                              const CancelCallback& cancelled = {},
                              bool require_mp3_320_cbr = false) const;
};

// The rule an MP3's stream information must meet to pass as 320 kbit/s CBR: the bit rate within
// 315000..325000 bit/s and a mode that is CBR or cannot be told (empty or containing "UNKNOWN").
struct Mp3Compatibility {
    bool bitrate_compatible = false;
    std::optional<bool> mode_confirmed_cbr;  // absent when the mode cannot be told
    bool compatible = false;
};
Mp3Compatibility mp3_320_compatibility(std::int64_t bitrate, const QString& bitrate_mode);

namespace detail {
// The bit-rate mode of the MP3 file at `path` as the verifier tells it from the first frame's
// Xing, Info or VBRI header ("CBR", "VBR" or "UNKNOWN"), and for a constant stream the rate its
// audio frames declare in kbit/s (else 0). Throws LibraryError when the file cannot be read.
std::pair<QString, int> mp3_stream_mode(const QString& path);
}  // namespace detail

}  // namespace vornax
