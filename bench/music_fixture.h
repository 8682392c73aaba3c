#pragma once

#include <QString>
#include <QStringList>

// The benchmarks' music-like source: two pink noises sharing a 110 Hz bass line, stereo, 48 kHz,
// 24-bit, `seconds` long (as FFmpeg reads a duration), written to `path`. FFmpeg's arguments.
inline QStringList music_like_source_arguments(const QString& seconds, const QString& path) {
    return {QStringLiteral("-y"),
            QStringLiteral("-hide_banner"),
            QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-f"),
            QStringLiteral("lavfi"),
            QStringLiteral("-i"),
            QStringLiteral("anoisesrc=c=pink:a=0.25:r=48000:s=1:d=") + seconds,
            QStringLiteral("-f"),
            QStringLiteral("lavfi"),
            QStringLiteral("-i"),
            QStringLiteral("anoisesrc=c=pink:a=0.25:r=48000:s=2:d=") + seconds,
            QStringLiteral("-f"),
            QStringLiteral("lavfi"),
            QStringLiteral("-i"),
            QStringLiteral("sine=f=110:r=48000:d=") + seconds,
            QStringLiteral("-filter_complex"),
            QStringLiteral("[2]asplit[b1][b2];[0][b1]amix=inputs=2[l];[1][b2]amix=inputs=2[r];"
                           "[l][r]amerge=inputs=2"),
            QStringLiteral("-c:a"),
            QStringLiteral("pcm_s24le"),
            path};
}
