#pragma once

// Small pieces shared by the tag writer and the tag reader: TagLib file names and strings, the
// extension rule, and the messages for a file that is not what its extension says.

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tfilestream.h>
#include <taglib/tstring.h>

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace vornax::tags {

// A path in the form TagLib's file classes take (UTF-16 on Windows, the local encoding elsewhere).
// Keeps the converted bytes alive as long as the object lives.
class TaglibPath {
  public:
    explicit TaglibPath(const QString& path);
#ifdef Q_OS_WIN
    const wchar_t* name() const { return reinterpret_cast<const wchar_t*>(path_.utf16()); }
#else
    const char* name() const { return encoded_.constData(); }
#endif

  private:
    QString path_;
    QByteArray encoded_;
};

// A file opened by the tag library for reading only: the library's default stream opens a file
// for writing as well, and a source must never be opened that way. The stream lives as long as
// the reference that reads from it.
class ReadOnlyFile {
  public:
    explicit ReadOnlyFile(
        const QString& path, bool read_properties = true,
        TagLib::AudioProperties::ReadStyle style = TagLib::AudioProperties::Average);
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    const TagLib::FileRef& ref() const { return *ref_; }
    const TagLib::FileStream& stream() const { return *stream_; }

  private:
    TaglibPath name_;
    std::unique_ptr<TagLib::FileStream> stream_;
    std::unique_ptr<TagLib::FileRef> ref_;  // after the stream: let go of first
};

// The bits per sample the stream information holds (WAV, AIFF, FLAC, MP4, APE, WavPack,
// TrueAudio, ASF); absent for the formats that carry none (MP3, Vorbis, Opus and the like).
std::optional<int> bits_per_sample(const TagLib::AudioProperties* properties);

inline TagLib::String to_taglib(const QString& text) {
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}
inline QString from_taglib(const TagLib::String& text) {
    return QString::fromStdString(text.to8Bit(true));
}

// The path as the user sees it.
QString shown_path(const QString& path);
// The path as a complaint about the file's contents shows it (a copy names the user's file).
QString shown_content_path(const QString& path);

// "{FORMAT}" name used in messages for an extension: ".flac" -> "FLAC".
QString format_name(const QString& extension);

// LibraryError for a file the tag library cannot take as the container `extension` names.
[[noreturn]] void throw_not_container(const QString& path, const QString& extension,
                                      const QString& action);

// One piece of a rewritten file: literal bytes, or `length` bytes of the old file from `offset`.
struct FilePiece {
    QByteArray bytes;
    qint64 offset = -1;
    qint64 length = 0;

    static FilePiece literal(QByteArray data) { return {std::move(data), -1, 0}; }
    static FilePiece range(qint64 from, qint64 count) { return {{}, from, count}; }
};

// Replaces the file at `path` by the concatenation of `pieces`: written to its partial name,
// forced to disk and renamed over the file in one step, so a failure leaves the old file intact.
// Throws FileSystemError naming what failed.
void rewrite_file(const QString& path, const std::vector<FilePiece>& pieces);

}  // namespace vornax::tags
