#include "vornax_music/services/tags_mp4.h"

#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/tfilestream.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "vornax_music/platform/errors.h"
#include "vornax_music/services/mp4_atoms.h"
#include "vornax_music/services/tag_support.h"

namespace vornax::tags {

namespace {

enum class _Kind {
    text,      // a text atom
    number,    // a pair of numbers (n, 0): the total is not written
    freeform,  // "----:com.apple.iTunes:{name}"
};

// Each field's atom.
struct _Atom {
    const char* name;
    QString TagValues::*value;
    _Kind kind = _Kind::text;
};
const _Atom ATOMS[] = {
    {"\251nam", &TagValues::title},
    {"\251ART", &TagValues::artist},
    {"\251alb", &TagValues::album},
    {"aART", &TagValues::album_artist},
    {"trkn", &TagValues::track_number, _Kind::number},
    {"disk", &TagValues::disc_number, _Kind::number},
    {"\251day", &TagValues::date},
    // As text: "gnre" would hold a numeric ID3v1 genre.
    {"\251gen", &TagValues::genre},
    {"\251wrt", &TagValues::composer},
    {"LYRICIST", &TagValues::lyricist, _Kind::freeform},
    {"ISRC", &TagValues::isrc, _Kind::freeform},
    {"cprt", &TagValues::copyright_owner},
    {"LABEL", &TagValues::label, _Kind::freeform},
};
const char* const COVER_ATOM = "covr";

const _Atom& _atom(QString TagValues::*value) {
    return *std::find_if(std::begin(ATOMS), std::end(ATOMS),
                         [value](const _Atom& atom) { return atom.value == value; });
}

void _set(TagLib::MP4::Tag* tag, const _Atom& atom, const QString& value) {
    switch (atom.kind) {
        case _Kind::text:
            if (!value.isEmpty()) tag->setItem(atom.name, TagLib::StringList(to_taglib(value)));
            break;
        case _Kind::number:
            tag->setItem(atom.name, TagLib::MP4::Item(value.toInt(), 0));
            break;
        case _Kind::freeform:
            // Freeform atoms are named "----:{mean}:{name}"; the library writes the mean and
            // name atoms.
            if (value.isEmpty()) break;
            tag->setItem(TagLib::String("----:com.apple.iTunes:") + atom.name,
                         TagLib::StringList(to_taglib(value)));
            break;
    }
}

QString _read(const TagLib::MP4::Tag& tag, QString TagValues::*value) {
    const _Atom& atom = _atom(value);
    if (!tag.contains(atom.name)) return {};
    const TagLib::MP4::Item item = tag.item(atom.name);
    // A pair (5, 12) reads as its first number.
    if (atom.kind == _Kind::number) return QString::number(item.toIntPair().first);
    const TagLib::StringList values = item.toStringList();
    return values.isEmpty() ? QString() : from_taglib(values.front());
}

// Refuses a file whose atom tree the tag library must not be handed.
void _require_sound_atoms(const QString& path, const QString& extension) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Не удалось открыть файл «%1»: %2.")
                                  .arg(shown_path(path), file.errorString()));
    }
    const std::optional<Mp4Problem> problem = mp4_structure_problem(file);
    if (!problem) return;
    if (problem->not_mp4) throw_not_container_for_writing(path, extension);
    throw LibraryError(QStringLiteral("Не удалось записать теги: файл «%1» повреждён: %2.")
                           .arg(shown_content_path(path), problem->text));
}

// What the new item list may add at most: its texts, the cover and room for the atoms' own
// headers and the moved padding.
qint64 _growth_allowance(const TagValues& values, const std::optional<QByteArray>& cover) {
    constexpr qint64 MARGIN = 1 << 20;
    qint64 texts = 0;
    for (const _Atom& atom : ATOMS) texts += (values.*atom.value).toUtf8().size();
    return MARGIN + 4 * texts + (has_cover(cover) ? cover->size() : 0);
}

// The file as the tag library writes it, refusing any write that would make it longer than
// `limit` bytes: the library trusts the tables it finds, and the atom check cannot foresee every
// way a damaged tree makes it write on and on.
class _BoundedStream : public TagLib::FileStream {
  public:
    struct TooLong {};

    _BoundedStream(TagLib::FileName name, qint64 limit)
        : TagLib::FileStream(name, false), limit_(limit) {}

    void writeBlock(const TagLib::ByteVector& data) override {
        check(qint64(tell()) + qint64(data.size()));
        TagLib::FileStream::writeBlock(data);
    }
    void insert(const TagLib::ByteVector& data, unsigned long start = 0,
                unsigned long replace = 0) override {
        check(qint64(length()) + qint64(data.size()) - qint64(replace));
        TagLib::FileStream::insert(data, start, replace);
    }

  private:
    void check(qint64 new_length) {
        if (new_length > limit_ && new_length > qint64(length())) throw TooLong{};
    }
    qint64 limit_;
};

}  // namespace

void write_mp4(const QString& path, const QString& extension, const TagValues& values,
               const std::optional<QByteArray>& cover) {
    _require_sound_atoms(path, extension);
    const qint64 size_before = QFileInfo(path).size();
    const qint64 limit = size_before + _growth_allowance(values, cover);
    const TaglibPath name(path);
    _BoundedStream stream(name.name(), limit);
    TagLib::MP4::File file(&stream, false);
    if (!file.isValid() || !file.tag()) throw_not_container_for_writing(path, extension);
    TagLib::MP4::Tag* tag = file.tag();
    TagLib::StringList keys;
    for (const auto& item : tag->itemMap()) keys.append(item.first);
    for (const TagLib::String& key : keys) tag->removeItem(key);

    for (const _Atom& atom : ATOMS) _set(tag, atom, values.*atom.value);
    if (has_cover(cover)) {
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, to_byte_vector(*cover)));
        tag->setItem(COVER_ATOM, TagLib::MP4::Item(covers));
    }
    bool saved = false;
    try {
        // A file the library makes longer than the tags account for is refused on the spot.
        saved = file.save();
    } catch (const _BoundedStream::TooLong&) {
        throw LibraryError(QStringLiteral("Не удалось записать теги: файл «%1» повреждён: при "
                                          "записи тегов он рос больше, чем сами теги.")
                               .arg(shown_path(path)));
    }
    if (!saved) throw_save_failed(path);
    // The tree was checked, so this only guards against what the check cannot see.
    if (QFileInfo(path).size() > limit) {
        throw LibraryError(QStringLiteral("Не удалось записать теги: файл «%1» повреждён: после "
                                          "записи тегов он вырос больше, чем сами теги.")
                               .arg(shown_path(path)));
    }
}

TagLib::MP4::Tag* mp4_tag(TagLib::File* file) {
    auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file);
    return mp4 && mp4->hasMP4Tag() ? mp4->tag() : nullptr;
}

StoredTags read_mp4(const TagLib::MP4::Tag& tag) {
    const auto text = [&tag](QString TagValues::*value) { return _read(tag, value); };
    return {text(&TagValues::title),        text(&TagValues::artist), text(&TagValues::album),
            text(&TagValues::track_number), text(&TagValues::date),   text(&TagValues::genre)};
}

std::vector<StoredPicture> mp4_pictures(const TagLib::MP4::Tag& tag) {
    std::vector<StoredPicture> out;
    if (!tag.contains(COVER_ATOM)) return out;
    for (const TagLib::MP4::CoverArt& art : tag.item(COVER_ATOM).toCoverArtList()) {
        out.push_back({std::nullopt, QStringLiteral("image/jpeg"), from_byte_vector(art.data())});
    }
    return out;
}

}  // namespace vornax::tags
