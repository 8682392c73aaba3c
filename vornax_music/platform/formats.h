#pragma once

// The one table of the file kinds the program takes from the user: source audio and covers, by
// extension, and what the file dialogs, a drop onto the window and adding a folder make of them.
// Everything that looks at a file's extension asks here.

#include <QSet>
#include <QString>
#include <QStringList>

namespace vornax {

// The last extension of a path's file name, with its dot, lower-cased; empty when the name has
// none. Leading dots do not start an extension (".wav" and "..wav" have none, ".a.part.mp3" has
// ".mp3"), and neither does a final dot ("track.").
QString lower_extension(const QString& path);

// Source audio extensions, lower-cased, with the dot, in the order the dialogs list them.
inline const QStringList SOURCE_AUDIO_EXTENSIONS = {
    QStringLiteral(".wav"),  QStringLiteral(".flac"), QStringLiteral(".mp3"),
    QStringLiteral(".m4a"),  QStringLiteral(".aac"),  QStringLiteral(".aif"),
    QStringLiteral(".aiff"), QStringLiteral(".ogg"),  QStringLiteral(".opus"),
};
// The same as a set: the tracks page, a drop onto the window and the upgrade page take exactly
// these.
inline const QSet<QString> SUPPORTED(SOURCE_AUDIO_EXTENSIONS.begin(),
                                     SOURCE_AUDIO_EXTENSIONS.end());

// Cover extensions, lower-cased, with the dot.
inline const QStringList COVER_EXTENSIONS = {
    QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
    QStringLiteral(".tif"), QStringLiteral(".tiff"),
};
// The image library's names of the formats a cover may be in (its content, whatever its name).
inline const QStringList COVER_IMAGE_FORMATS = {
    QStringLiteral("JPEG"),
    QStringLiteral("PNG"),
    QStringLiteral("TIFF"),
};
// The cover formats as a message names them: "JPEG, PNG и TIFF".
QString cover_formats_text();
// The source audio formats as a message names them.
inline const QString SOURCE_AUDIO_FORMATS_TEXT =
    QStringLiteral("WAV, FLAC, MP3, M4A/AAC, AIFF, OGG и Opus");

bool is_source_audio(const QString& path);
bool is_cover_file(const QString& path);

// File dialog filters: the kind's own extensions first, then «Все файлы (*)».
QString audio_dialog_filter();
QString cover_dialog_filter();

// What a drop of local paths (in drop order) brings. Existing regular files with an audio
// extension are the audio, in drop order; when there is none, a first path with a cover
// extension is the cover. Folders are not expanded. When the drop brings neither, `refused`
// says for each path why it was not taken, one line each.
struct DroppedFiles {
    QStringList audio;
    QString cover;
    QStringList refused;
};
DroppedFiles sort_dropped(const QStringList& paths);

// The audio files directly in `folder` (no subfolders), sorted by path (without regard to case
// on Windows).
QStringList audio_files_in_folder(const QString& folder);

}  // namespace vornax
