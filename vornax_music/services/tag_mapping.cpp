#include "vornax_music/services/tag_mapping.h"

#include "vornax_music/platform/errors.h"
#include "vornax_music/services/tag_support.h"

namespace vornax::tags {

namespace {

QString _date(const Release& release) {
    if (release.release_date && release.release_date->isValid()) {
        const QDate& date = *release.release_date;
        return QStringLiteral("%1-%2-%3")
            .arg(date.year(), 4, 10, QLatin1Char('0'))
            .arg(date.month(), 2, 10, QLatin1Char('0'))
            .arg(date.day(), 2, 10, QLatin1Char('0'));
    }
    if (release.copyright_year && *release.copyright_year != 0) {
        return QString::number(*release.copyright_year);
    }
    return {};
}

}  // namespace

TagValues tag_values(const Track& track, const Release& release) {
    TagValues v;
    v.title = track.title;
    v.artist = track.artist;
    v.album = release.title;
    v.album_artist = release.album_artist.isEmpty() ? release.artist : release.album_artist;
    v.track_number = QString::number(track.number);
    v.disc_number = QString::number(release.disc_number);
    v.date = _date(release);
    v.genre = track.genre.isEmpty() ? release.genre : track.genre;
    v.composer = track.composer;
    v.lyricist = track.lyricist;
    v.isrc = track.isrc;
    v.copyright_owner = release.c_owner;
    v.label = release.label;
    return v;
}

TagFamily tag_family(const QString& extension) {
    static const std::pair<QLatin1String, TagFamily> families[] = {
        {QLatin1String(".mp3"), TagFamily::id3},     {QLatin1String(".wav"), TagFamily::id3},
        {QLatin1String(".aif"), TagFamily::id3},     {QLatin1String(".aiff"), TagFamily::id3},
        {QLatin1String(".flac"), TagFamily::vorbis}, {QLatin1String(".ogg"), TagFamily::vorbis},
        {QLatin1String(".opus"), TagFamily::vorbis}, {QLatin1String(".m4a"), TagFamily::mp4},
        {QLatin1String(".mp4"), TagFamily::mp4},
    };
    for (const auto& [family_extension, family] : families) {
        if (extension == family_extension) return family;
    }
    return TagFamily::none;
}

void throw_save_failed(const QString& path) {
    throw LibraryError(
        QStringLiteral("Не удалось сохранить теги в файл «%1».").arg(shown_path(path)));
}

void throw_not_container_for_writing(const QString& path, const QString& extension) {
    throw_not_container(path, extension, QStringLiteral("записать теги"));
}

}  // namespace vornax::tags
