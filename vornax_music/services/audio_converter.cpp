#include "vornax_music/services/audio_converter.h"

#include <QFileInfo>
#include <QStringList>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/ffmpeg_locator.h"
#include "vornax_music/platform/files.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/package_builder.h"

namespace vornax {

namespace {

constexpr double CONVERSION_TIMEOUT_SECONDS = 600.0;

QStringList _encoder_arguments(OutputFormat output_format) {
    switch (output_format) {
        case OutputFormat::MP3:
            return {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                    QStringLiteral("320k")};
        case OutputFormat::FLAC:
            return {QStringLiteral("-c:a"), QStringLiteral("flac")};
        case OutputFormat::M4A:
            return {QStringLiteral("-c:a"),      QStringLiteral("aac"),
                    QStringLiteral("-b:a"),      QStringLiteral("256k"),
                    QStringLiteral("-movflags"), QStringLiteral("+faststart")};
        case OutputFormat::OGG:
            return {QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-q:a"),
                    QStringLiteral("6")};
        case OutputFormat::OPUS:
            return {QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-b:a"),
                    QStringLiteral("192k")};
        case OutputFormat::SOURCE:
            break;
    }
    return {};
}

}  // namespace

void convert_audio(const QString& source, const QString& destination, OutputFormat output_format,
                   const CancelCallback& cancelled) {
    if (output_format == OutputFormat::SOURCE) {
        throw InvalidInputError(
            QStringLiteral("Для исходного формата перекодирование не требуется."));
    }
    const QString ffmpeg = find_ffmpeg();
    const QString source_name = QFileInfo(source).fileName();

    // Source and destination are absolute so a name like "-y.wav" or "http:x.wav" stays a file.
    QStringList arguments{QStringLiteral("-y"),
                          QStringLiteral("-hide_banner"),
                          QStringLiteral("-loglevel"),
                          QStringLiteral("error"),
                          QStringLiteral("-i"),
                          tool_path_argument(source),
                          QStringLiteral("-map_metadata"),
                          QStringLiteral("-1"),
                          QStringLiteral("-vn")};
    arguments += _encoder_arguments(output_format);
    arguments << tool_path_argument(destination);

    const ToolResult result = run_tool_cancellable(
        ffmpeg, arguments, cancelled, [] { throw BuildCancelled(BUILD_CANCELLED_MESSAGE); },
        CONVERSION_TIMEOUT_SECONDS,
        QStringLiteral("Перекодирование файла %1 в %2 не завершилось за 600 секунд.")
            .arg(source_name, display_text(output_format)));
    // FFmpeg ends with status 0 when writing the end of the file failed ("Error writing trailer",
    // "Error closing file"): what it said decides as much as its status.
    const bool end_unwritten = result.std_err.contains(QLatin1String("Error writing trailer")) ||
                               result.std_err.contains(QLatin1String("Error closing file"));
    if (result.exit_code != 0 || end_unwritten || !QFileInfo(destination).isFile()) {
        const QString output = tool_path_argument(destination);
        if (result.std_err.contains(QLatin1String("No space left on device"))) {
            throw_write_failed(destination, QString(), true);
        }
        // A line about the file being written names it by the path FFmpeg was given, which may be
        // a partial name the user never sees: the message names it as the user knows it instead.
        if (result.last_error_line().contains(output)) {
            throw ProcessingError(QStringLiteral("Не удалось создать %1 из файла %2: FFmpeg не "
                                                 "смог записать файл «%3».")
                                      .arg(display_text(output_format), source_name,
                                           shown_path(destination)));
        }
        throw ProcessingError(
            QStringLiteral("Не удалось создать %1 из файла %2. %3")
                .arg(display_text(output_format), source_name, result.last_error_line()));
    }
}

}  // namespace vornax
