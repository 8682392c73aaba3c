#pragma once

// Fixtures shared by the tag writer and tag reader tests: a small JPEG, and FFmpeg's own view of
// a file's tags and attached picture as an independent reader.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include "support/fixtures.h"
#include "vornax_music/platform/json_text.h"

namespace vornax::test {

// A baseline JPEG of the given size with a gradient, so its bytes are not trivial.
inline QByteArray make_jpeg(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x * 5 % 256, y * 7 % 256, 90));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPG", 90)) << "Qt cannot write JPEG";
    return bytes;
}

// ffprobe's format tags and streams as JSON.
inline Json ffprobe(const QString& path) {
    QProcess process;
    process.start(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral("format=format_name:format_tags:stream=index,codec_type:stream_tags:"
                        "stream_disposition=attached_pic"),
         QStringLiteral("-of"), QStringLiteral("json"), path});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << "ffprobe failed on " << path.toStdString() << ": "
                      << process.readAllStandardError().toStdString();
        return Json::object();
    }
    return Json::parse(process.readAllStandardOutput().toStdString());
}

// The format's tags, or for Ogg the audio stream's tags (where FFmpeg puts the comment header),
// keys lower-cased: FFmpeg keeps a Vorbis comment's key as the file spells it. Values are UTF-8.
inline std::map<std::string, std::string> ffprobe_tags(const Json& probe) {
    std::map<std::string, std::string> out;
    const auto take = [&out](const Json& tags) {
        for (const auto& [key, value] : tags.items()) {
            out[QString::fromStdString(key).toLower().toStdString()] = value.get<std::string>();
        }
    };
    if (probe.contains("format") && probe["format"].contains("tags")) take(probe["format"]["tags"]);
    if (!probe.contains("format") || probe["format"].value("format_name", "") != "ogg") return out;
    for (const Json& stream : probe.value("streams", Json::array())) {
        if (stream.value("codec_type", "") == "audio" && stream.contains("tags")) {
            take(stream["tags"]);
        }
    }
    return out;
}

inline int attached_pictures(const Json& probe) {
    int count = 0;
    if (!probe.contains("streams")) return 0;
    for (const Json& stream : probe["streams"]) {
        if (stream.contains("disposition") && stream["disposition"].value("attached_pic", 0) == 1) {
            ++count;
        }
    }
    return count;
}

// Decodes the whole audio stream (the run fails the test when the audio is damaged) and, when
// `out_jpeg` is given, copies the embedded picture out unchanged and returns its bytes.
inline QByteArray decode_and_extract_picture(const QString& audio, const QString& out_jpeg) {
    QStringList arguments{QStringLiteral("-i"), audio};
    if (!out_jpeg.isEmpty()) {
        arguments << QStringLiteral("-map") << QStringLiteral("0:v") << QStringLiteral("-c")
                  << QStringLiteral("copy") << QStringLiteral("-frames:v") << QStringLiteral("1")
                  << QStringLiteral("-f") << QStringLiteral("image2") << out_jpeg;
    }
    arguments << QStringLiteral("-map") << QStringLiteral("0:a") << QStringLiteral("-f")
              << QStringLiteral("null") << QStringLiteral("-");
    run_ffmpeg(arguments);
    return out_jpeg.isEmpty() ? QByteArray() : read_all(out_jpeg);
}

}  // namespace vornax::test
