/*
 * Checks a project against store and distributor rules and turns each problem into a RuledIssue
 * tagged with a rule id from the table that store_rules returns. store_findings runs the metadata,
 * probe and cover rules in a fixed order, and each rule appends to one shared vector.
 * extra_findings puts unreadable tracks first, then adds the basic release checks, the store
 * findings and the decoded-audio facts, and stable-sorts the result by category. Most text
 * comparisons go through norm, which folds case, compatibility forms and punctuation; skel also
 * maps Cyrillic look-alike capitals to Latin for recognised cover text. Four rules can be fixed
 * automatically: _fixed edits a copy of the project, and fix_label and apply_fix build on it.
 */
#include "vornax_music/domain/store_rules.h"

#include <QDir>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <map>
#include <set>

#include "vornax_music/platform/number_format.h"

namespace vornax {

namespace {

// Severity strings stored in each finding; ADVICE, the third level the rules use, is not defined
// in this file.
const QString ERROR = QStringLiteral("error");
const QString WARNING = QStringLiteral("warning");

// Short names used in the rule table.
const QString APPLE = QStringLiteral("Apple Music");
const QString SPOTIFY = QStringLiteral("Spotify");
const QString YOUTUBE = QStringLiteral("YouTube Music");
const QString DEEZER = QStringLiteral("Deezer");
const QString ZVUK = QStringLiteral("Звук");
const QString BELIEVE = QStringLiteral("Believe");
const QString TUNECORE = QStringLiteral("TuneCore");
const QString CDBABY = QStringLiteral("CD Baby");
const QString SYMPHONIC = QStringLiteral("Symphonic");
const QString ROUTENOTE = QStringLiteral("RouteNote");
const QString CATAPULT = QStringLiteral("Catapult");
const QString UNITED = QStringLiteral("UnitedMasters");
const QString SUNDESIRE = QStringLiteral("Sun Desire");
const QString FRESHTUNES = QStringLiteral("FreshTunes");

// Builds every pattern in this file. UseUnicodePropertiesOption makes \w, \b and \d treat Cyrillic
// letters as word characters, so patterns such as \bинструментал can match at all. Matching
// ignores case unless the caller passes false, which the letter-class and casing patterns do.
QRegularExpression _rx(const QString& pattern, bool caseless = true) {
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (caseless) options |= QRegularExpression::CaseInsensitiveOption;
    return QRegularExpression(pattern, options);
}

// Counts a field made only of white space as empty, so "  " is treated like "" in every blank
// check.
bool _blank(const QString& text) { return text.trimmed().isEmpty(); }

// Only reorders the arguments into RuledIssue's constructor order (severity, message, field, rule,
// track), so each rule can name its id first. A finding without a track concerns the release as a
// whole.
RuledIssue _finding(const QString& rule, const QString& severity, const QString& message,
                    const QString& field, std::optional<int> track = std::nullopt) {
    return RuledIssue(severity, message, field, rule, track);
}

// Builds the "Трек № N: " prefix used by messages about one track, or an empty string for
// release-wide fields.
QString _track_prefix(std::optional<int> track) {
    return track ? QStringLiteral("Трек № %1: ").arg(*track) : QString();
}

// Upper-cases the first letter of a sentence that follows a track prefix or none.
QString _sentence(std::optional<int> track, const QString& rest) {
    // After a track prefix the rest of the message starts lower-case, because it continues the
    // prefix. Without a prefix the first letter is raised, so the same message text serves both
    // cases.
    if (track) return _track_prefix(track) + rest;
    QString out = rest;
    if (!out.isEmpty()) out[0] = out[0].toUpper();
    return out;
}

// One text field of the project as the rules see it.
struct TextField {
    // Field key that _field_of later resolves back to a member of the Release or Track, so it has
    // to use the same spellings that function accepts.
    QString key;    // the finding's field
    // Russian label shown in messages so the user can find the field in the window.
    QString label;  // as the window labels it
    QString value;
    // Track number for track fields; empty for release fields, which also makes _sentence drop the
    // track prefix.
    std::optional<int> track;
};

// Release-level fields with no track number. The keys match the release branch of _field_of, so
// findings on these fields can be fixed.
std::vector<TextField> _release_text_fields(const Release& release) {
    return {
        {QStringLiteral("artist"), QStringLiteral("Основной исполнитель"), release.artist, {}},
        {QStringLiteral("release_title"), QStringLiteral("Название релиза"), release.title, {}},
        {QStringLiteral("album_artist"), QStringLiteral("Album artist"), release.album_artist, {}},
        {QStringLiteral("genre"), QStringLiteral("Жанр"), release.genre, {}},
        {QStringLiteral("label"), QStringLiteral("Лейбл"), release.label, {}},
        {QStringLiteral("p_owner"), QStringLiteral("Владелец ℗"), release.p_owner, {}},
        {QStringLiteral("c_owner"), QStringLiteral("Владелец ©"), release.c_owner, {}},
    };
}

// Per-track fields, each carrying track.number so findings point at that track and _field_of can
// find it again by number.
std::vector<TextField> _track_text_fields(const Track& track) {
    return {
        {QStringLiteral("title"), QStringLiteral("Название"), track.title, track.number},
        {QStringLiteral("artist"), QStringLiteral("Исполнитель"), track.artist, track.number},
        {QStringLiteral("version"), QStringLiteral("Версия"), track.version, track.number},
        {QStringLiteral("featuring"), QStringLiteral("Featuring"), track.featuring, track.number},
        {QStringLiteral("composer"), QStringLiteral("Композитор"), track.composer, track.number},
        {QStringLiteral("lyricist"), QStringLiteral("Автор текста"), track.lyricist, track.number},
        {QStringLiteral("genre"), QStringLiteral("Жанр"), track.genre, track.number},
    };
}

// Release fields first, then each track's fields in track order. Rules that scan every text field
// (URLs, spacing, emoji) report in this order.
std::vector<TextField> _all_text_fields(const Project& project) {
    std::vector<TextField> fields = _release_text_fields(project.release);
    for (const Track& track : project.tracks) {
        for (TextField& field : _track_text_fields(track)) fields.push_back(std::move(field));
    }
    return fields;
}

// The titles the title rules read: every track's, then the release's unless it is a one-track
// release whose title is the track's (one finding is enough then).
std::vector<TextField> _titles(const Project& project) {
    // Track titles come first, in track order, each with its track number.
    std::vector<TextField> titles;
    for (const Track& track : project.tracks) {
        titles.push_back(
            {QStringLiteral("title"), QStringLiteral("Название"), track.title, track.number});
    }
    // Example: one track titled "Rain " on a release titled "Rain" gives trimmed titles that are
    // equal, so only the track title is checked and a problem in it is reported once instead of
    // twice.
    const bool same_as_single =
        project.tracks.size() == 1 &&
        project.tracks.front().title.trimmed() == project.release.title.trimmed();
    if (!same_as_single) {
        titles.push_back({QStringLiteral("release_title"),
                          QStringLiteral("Название релиза"),
                          project.release.title,
                          {}});
    }
    return titles;
}

// The artist fields: the release's main and album artist, every track's artist.
std::vector<TextField> _artists(const Project& project) {
    // Main artist and album artist are always listed, even when they are equal or empty; the rules
    // skip blank values themselves.
    std::vector<TextField> artists{
        {QStringLiteral("artist"),
         QStringLiteral("Основной исполнитель"),
         project.release.artist,
         {}},
        {QStringLiteral("album_artist"),
         QStringLiteral("Album artist"),
         project.release.album_artist,
         {}},
    };
    // Starts with the release artist so a track credited to the same artist adds nothing. The
    // comparison is on trimmed but not normalised text, so "Anna" and "anna" count as different
    // entries.
    std::set<QString> seen{project.release.artist.trimmed()};
    for (const Track& track : project.tracks) {
        // A track that only repeats the release artist would repeat its findings.
        if (seen.contains(track.artist.trimmed())) continue;
        seen.insert(track.artist.trimmed());
        artists.push_back(
            {QStringLiteral("artist"), QStringLiteral("Исполнитель"), track.artist, track.number});
    }
    return artists;
}

// ---- language -----------------------------------------------------------------------------

enum class Language { UNKNOWN, RUSSIAN, ENGLISH, INSTRUMENTAL, OTHER };

// Maps a free-text language field to the few languages the rules care about. Everything that is
// not recognised becomes OTHER, and only empty text becomes UNKNOWN, so callers can fall back to
// the release's language in that case.
Language _language_named(const QString& text) {
    // norm turns "ru-RU" and "en_US" into "ru ru" and "en us", which is why the sets hold
    // space-separated forms.
    const QString n = norm(text);
    if (n.isEmpty()) return Language::UNKNOWN;
    // Ukrainian, Belarusian and Bulgarian are grouped with Russian, so titles in those languages
    // fall under the Russian sentence-case rule.
    static const QSet<QString> russian{
        QStringLiteral("ru"),          QStringLiteral("rus"),        QStringLiteral("russian"),
        QStringLiteral("русский"),     QStringLiteral("рус"),        QStringLiteral("ru ru"),
        QStringLiteral("uk"),          QStringLiteral("украинский"), QStringLiteral("be"),
        QStringLiteral("белорусский"), QStringLiteral("bg"),         QStringLiteral("болгарский")};
    static const QSet<QString> english{QStringLiteral("en"),      QStringLiteral("eng"),
                                       QStringLiteral("english"), QStringLiteral("английский"),
                                       QStringLiteral("англ"),    QStringLiteral("en us"),
                                       QStringLiteral("en gb")};
    static const QSet<QString> instrumental{
        QStringLiteral("instrumental"), QStringLiteral("инструментал"),
        QStringLiteral("инструментальная"), QStringLiteral("без слов"), QStringLiteral("zxx")};
    // Checked in this order, but the sets are disjoint, so the order does not change the result.
    if (russian.contains(n)) return Language::RUSSIAN;
    if (english.contains(n)) return Language::ENGLISH;
    if (instrumental.contains(n)) return Language::INSTRUMENTAL;
    return Language::OTHER;
}

bool _has_latin(const QString& s) {
    // Case-sensitive build; the script property does not depend on case anyway, and the pattern is
    // compiled once because it is a static.
    static const QRegularExpression rx = _rx(QStringLiteral("\\p{Latin}"), false);
    return rx.match(s).hasMatch();
}

bool _has_cyrillic(const QString& s) {
    static const QRegularExpression rx = _rx(QStringLiteral("\\p{Cyrillic}"), false);
    return rx.match(s).hasMatch();
}

// The language a title is written in: the track's, else the release's, else told by the script
// when the title uses only one of Latin and Cyrillic.
Language _title_language(const Project& project, const TextField& title) {
    // A track number that matches no track leaves this UNKNOWN and falls through to the release
    // language.
    Language language = Language::UNKNOWN;
    // Release titles carry no track number, so only the release language and the script decide for
    // them.
    if (title.track) {
        for (const Track& track : project.tracks) {
            // Without a break, the last track with that number decides; numbers are expected to be
            // unique.
            if (track.number == *title.track) language = _language_named(track.language);
        }
    }
    // A track with no usable language name takes the release's. A track that names a language
    // outside the known sets (OTHER) keeps it and does not fall back.
    if (language == Language::UNKNOWN) language = _language_named(project.release.language);
    if (language != Language::UNKNOWN) return language;
    // Script fallback: "Summer Night" is ENGLISH, "Летняя ночь" is RUSSIAN. A title that mixes
    // both scripts, or has neither (digits only), stays UNKNOWN, and the language-specific case
    // rules then skip it.
    const bool latin = _has_latin(title.value);
    const bool cyrillic = _has_cyrillic(title.value);
    if (latin && !cyrillic) return Language::ENGLISH;
    if (cyrillic && !latin) return Language::RUSSIAN;
    return Language::UNKNOWN;
}

// A track counts as instrumental when its language, or the release's when the track names none, is
// an instrumental marker, or when its version names an instrumental or backing-track cut.
bool _instrumental(const Project& project, const Track& track) {
    // \w* lets "инструментальная" and "минусовка" match the Cyrillic stems. \b works on Cyrillic
    // only because _rx sets Unicode properties.
    static const QRegularExpression word =
        _rx(QStringLiteral("\\b(?:instrumental|инструментал\\w*|минус\\w*)\\b"));
    Language language = _language_named(track.language);
    if (language == Language::UNKNOWN) language = _language_named(project.release.language);
    // Example: language "ru" with version "Минус" is instrumental through the version word, even
    // though the language is Russian.
    return language == Language::INSTRUMENTAL || word.match(track.version).hasMatch();
}

// ---- names --------------------------------------------------------------------------------

// The single names of a credit field: split on commas, semicolons, slashes, ampersands and
// the words "and", «и», "feat.", "x".
QStringList _names(const QString& field) {
    // Separator words need white space on both sides, so "Andrea" or "Xavier" are not split on
    // "and" or "x". Symbols such as "&" and "/" split with or without spaces around them.
    static const QRegularExpression separators = _rx(QStringLiteral(
        "\\s*(?:[,;/&×]|\\s(?:and|и|x|feat\\.?|ft\\.?|featuring|vs\\.?|with)\\s)\\s*"));
    QStringList out;
    // Example: "Anna & Bob feat. Carl" gives "Anna", "Bob" and "Carl". Empty pieces from doubled
    // separators are dropped, and each name is trimmed.
    for (const QString& part : field.split(separators, Qt::SkipEmptyParts)) {
        if (!_blank(part)) out.append(part.trimmed());
    }
    return out;
}

// Every artist and guest name the project credits, as written.
QStringList _credited_names(const Project& project) {
    // Names are returned as written, not normalised, and duplicates are kept. _art_consistency
    // relies on that to compare spellings of the same name.
    QStringList names = _names(project.release.artist);
    for (const Track& track : project.tracks) {
        names += _names(track.artist);
        names += _names(track.featuring);
    }
    return names;
}

// True when `text`, normalised, starts with one of the names (normalised, whole words).
std::optional<QString> _starts_with_name(const QString& text, const QStringList& names) {
    // A trailing space is added so that a name that fills the whole text still matches the "name
    // followed by a space" test.
    const QString n = norm(text) + QLatin1Char(' ');
    for (const QString& name : names) {
        const QString key = norm(name);
        // Keys shorter than two characters are ignored, so a one-letter name such as "X" cannot
        // turn every "x" into a guest marker. The name is returned as written, for use in
        // messages.
        if (key.size() >= 2 && n.startsWith(key + QLatin1Char(' '))) return name;
    }
    return std::nullopt;
}

// Whole-word containment of two already normalised strings. Both sides are padded with spaces, so
// "new song" matches "my new song" but "new" does not match "news". An empty needle never matches.
bool _contains_words(const QString& haystack_normed, const QString& needle_normed) {
    if (needle_normed.isEmpty()) return false;
    return (QLatin1Char(' ') + haystack_normed + QLatin1Char(' '))
        .contains(QLatin1Char(' ') + needle_normed + QLatin1Char(' '));
}

// ---- word lists ---------------------------------------------------------------------------

const QStringList& _version_words() {
    // Compared against norm output, so every entry has to be lower-case and hyphen-free ("re
    // edit", not "re-edit"). Single words such as "mix" also match as the last word of a longer
    // label, so "Sunset Mix" counts as a version.
    static const QStringList words{
        // remixes and edits
        QStringLiteral("remix"), QStringLiteral("rmx"), QStringLiteral("mix"),
        QStringLiteral("edit"), QStringLiteral("radio edit"), QStringLiteral("radio version"),
        QStringLiteral("radio mix"), QStringLiteral("extended"), QStringLiteral("extended mix"),
        QStringLiteral("extended version"), QStringLiteral("club mix"), QStringLiteral("club edit"),
        QStringLiteral("dub"), QStringLiteral("dub mix"), QStringLiteral("vip"),
        QStringLiteral("vip mix"), QStringLiteral("rework"), QStringLiteral("re edit"),
        QStringLiteral("bootleg"), QStringLiteral("flip"), QStringLiteral("cover"),
        QStringLiteral("version"), QStringLiteral("alt version"),
        QStringLiteral("alternate version"), QStringLiteral("short version"),
        QStringLiteral("single version"),
        // performances
        QStringLiteral("live"), QStringLiteral("session"), QStringLiteral("sessions"),
        QStringLiteral("unplugged"), QStringLiteral("acoustic"), QStringLiteral("acoustic version"),
        QStringLiteral("stripped"), QStringLiteral("piano version"),
        QStringLiteral("orchestral version"), QStringLiteral("symphonic version"),
        QStringLiteral("a cappella"), QStringLiteral("acapella"), QStringLiteral("instrumental"),
        QStringLiteral("karaoke version"), QStringLiteral("backing track"),
        // recording state
        QStringLiteral("demo"), QStringLiteral("rough mix"), QStringLiteral("remastered"),
        QStringLiteral("remaster"), QStringLiteral("rerecorded"), QStringLiteral("re recorded"),
        QStringLiteral("mono"), QStringLiteral("stereo mix"), QStringLiteral("bonus track"),
        QStringLiteral("bonus track version"), QStringLiteral("deluxe edition"),
        QStringLiteral("anniversary edition"), QStringLiteral("reprise"),
        // Russian
        QStringLiteral("ремикс"), QStringLiteral("микс"), QStringLiteral("радио версия"),
        QStringLiteral("радиоверсия"), QStringLiteral("радио эдит"),
        QStringLiteral("расширенная версия"), QStringLiteral("клубная версия"),
        QStringLiteral("клубный микс"), QStringLiteral("ремейк"), QStringLiteral("кавер"),
        QStringLiteral("кавер версия"), QStringLiteral("лайв"), QStringLiteral("концертная версия"),
        QStringLiteral("концертная запись"), QStringLiteral("живое исполнение"),
        QStringLiteral("акустика"), QStringLiteral("акустическая версия"),
        QStringLiteral("фортепианная версия"), QStringLiteral("оркестровая версия"),
        QStringLiteral("инструментал"), QStringLiteral("инструментальная версия"),
        QStringLiteral("минус"), QStringLiteral("минусовка"), QStringLiteral("а капелла"),
        QStringLiteral("акапелла"), QStringLiteral("караоке"), QStringLiteral("караоке версия"),
        QStringLiteral("демо"), QStringLiteral("демоверсия"), QStringLiteral("ремастер"),
        QStringLiteral("ремастеринг"), QStringLiteral("перезапись"), QStringLiteral("новая версия"),
        QStringLiteral("бонус трек"), QStringLiteral("делюкс"), QStringLiteral("делюкс версия"),
        QStringLiteral("юбилейное издание"), QStringLiteral("моно")};
    return words;
}

// Labels that only say "this is the main version"; matched whole after norm, never as a suffix.
const QSet<QString>& _original_words() {
    static const QSet<QString> words{
        QStringLiteral("original"),          QStringLiteral("original mix"),
        QStringLiteral("original version"),  QStringLiteral("original edit"),
        QStringLiteral("unreleased"),        QStringLiteral("previously unreleased"),
        QStringLiteral("album version"),     QStringLiteral("main version"),
        QStringLiteral("оригинал"),          QStringLiteral("оригинальная версия"),
        QStringLiteral("оригинальный микс"), QStringLiteral("основная версия"),
        QStringLiteral("альбомная версия")};
    return words;
}

// True when a bracket's text names a version: the whole text or its last words are a version
// word, or it is a live recording ("Live at …"), or a remaster with its year.
bool _is_version_text(const QString& text) {
    // Example: "Remastered 2011" becomes "remastered 2011", then "remastered" once the year is
    // removed, which equals a version word. A bare year becomes empty and is rejected.
    QString n = norm(text);
    // Only a year at the end, after white space, is removed: "2011 Remaster" keeps its year and
    // still matches through its last word.
    static const QRegularExpression year = _rx(QStringLiteral("\\s+(?:19|20)\\d\\d$"));
    n.remove(year);
    if (n.isEmpty()) return false;
    // Live recordings are recognised by the "live at / from / in" shape, because a venue name
    // would never be a version word.
    static const QRegularExpression live =
        _rx(QStringLiteral("^(?:live|лайв)\\s+(?:at|from|in|в|на)\\s"));
    if (live.match(n).hasMatch()) return true;
    for (const QString& word : _version_words()) {
        // Either the whole label or its last word or words: "Club Mix" matches as the whole entry
        // "club mix", "Sunset Mix" through the ending " mix".
        if (n == word || n.endsWith(QLatin1Char(' ') + word)) return true;
    }
    return false;
}

// The trailing bracket group of a title: its text without the brackets, and where it starts.
struct Bracket {
    // Bracket contents, trimmed, without the brackets.
    QString text;
    // Index where the match begins, including the white space before the bracket, so left(start)
    // gives the bare title.
    qsizetype start = -1;
};

// Only a group that ends the title is returned, and only its last one: "Song (Live) (2020)" gives
// "2020". Nested brackets do not match, because the inner class excludes both kinds of bracket.
std::optional<Bracket> _trailing_bracket(const QString& title) {
    static const QRegularExpression rx =
        _rx(QStringLiteral("\\s*(?:\\(([^()]*)\\)|\\[([^\\[\\]]*)\\])\\s*$"));
    const QRegularExpressionMatch m = rx.match(title);
    if (!m.hasMatch()) return std::nullopt;
    // Only one of the two alternatives takes part in a match, so whichever capture is null belongs
    // to the other bracket style.
    const QString text = m.captured(1).isNull() ? m.captured(2) : m.captured(1);
    // Example: "Night (Remix) " gives text "Remix" and start 5, the index of the space before "(".
    return Bracket{text.trimmed(), m.capturedStart(0)};
}

// Texts inside brackets and after a spaced dash: where a common word is a label, not a title.
QStringList _annotations(const QString& text) {
    // Collects every bracket group and the tail after a spaced dash, so "Summer (New) - Official
    // Audio" yields "New" and "Official Audio".
    QStringList out;
    // Mixed pairs such as "(text]" also match, because the opening and closing classes each accept
    // both bracket styles.
    static const QRegularExpression bracket = _rx(QStringLiteral("[(\\[]([^()\\[\\]]*)[)\\]]"));
    for (auto it = bracket.globalMatch(text); it.hasNext();) out.append(it.next().captured(1));
    // The dash has to have white space on both sides, so hyphenated words such as "Hip-Hop" are
    // not split.
    static const QRegularExpression dash = _rx(QStringLiteral("\\s[-–—]\\s+(.*)$"));
    if (const auto m = dash.match(text); m.hasMatch()) out.append(m.captured(1));
    return out;
}

// Store and distributor names that cannot be ordinary words of a title.
const QStringList& _store_names() {
    // Normalised forms, so "Apple-Music" or "APPLE MUSIC" in a field also match through
    // _contains_words.
    static const QStringList names{QStringLiteral("apple music"),   QStringLiteral("itunes"),
                                   QStringLiteral("spotify"),       QStringLiteral("youtube"),
                                   QStringLiteral("youtube music"), QStringLiteral("deezer"),
                                   QStringLiteral("amazon music"),  QStringLiteral("soundcloud"),
                                   QStringLiteral("bandcamp"),      QStringLiteral("tiktok"),
                                   QStringLiteral("qobuz"),         QStringLiteral("audiomack"),
                                   QStringLiteral("anghami"),       QStringLiteral("beatport"),
                                   QStringLiteral("instagram"),     QStringLiteral("facebook"),
                                   QStringLiteral("telegram"),      QStringLiteral("yandex music"),
                                   QStringLiteral("яндекс музыка"), QStringLiteral("vk music"),
                                   QStringLiteral("vk музыка"),     QStringLiteral("вконтакте"),
                                   QStringLiteral("сберзвук"),      QStringLiteral("zvuk"),
                                   QStringLiteral("мтс музыка"),    QStringLiteral("mts music"),
                                   QStringLiteral("одноклассники"), QStringLiteral("distrokid"),
                                   QStringLiteral("cd baby"),       QStringLiteral("tunecore"),
                                   QStringLiteral("onerpm"),        QStringLiteral("freshtunes"),
                                   QStringLiteral("zvonko"),        QStringLiteral("звонко"),
                                   QStringLiteral("routenote"),     QStringLiteral("the orchard"),
                                   QStringLiteral("unitedmasters")};
    return names;
}

// Returns the first store name, in list order, that occurs as whole words in the text. Both
// _rel_label and _promo_in use it.
std::optional<QString> _store_name_in(const QString& text) {
    const QString n = norm(text);
    for (const QString& name : _store_names()) {
        if (_contains_words(n, name)) return name;
    }
    return std::nullopt;
}

// Promotional, temporary, format and rights words; matched as whole words anywhere.
const QStringList& _promo_phrases() {
    // Built once. Each raw phrase goes through norm so it is in the same form as the text it is
    // compared with: "pre-save" becomes "pre save" and "24-bit" becomes "24 bit", and both then
    // still match hyphenated input.
    static const QStringList phrases = [] {
        const char* raw[] = {"exclusive",
                             "exclusively",
                             "limited edition",
                             "new song",
                             "new single",
                             "brand new",
                             "latest single",
                             "premiere",
                             "first time ever",
                             "out now",
                             "now streaming",
                             "available now",
                             "coming soon",
                             "pre-save",
                             "presave",
                             "эксклюзив",
                             "эксклюзивно",
                             "лимитированное издание",
                             "новинка",
                             "новый трек",
                             "новая песня",
                             "новый сингл",
                             "премьера",
                             "уже везде",
                             "уже на всех площадках",
                             "скоро на всех площадках",
                             "official",
                             "official audio",
                             "official video",
                             "official music video",
                             "lyric video",
                             "with lyrics",
                             "music video",
                             "visualizer",
                             "4k",
                             "1080p",
                             "320 kbps",
                             "full version",
                             "full song",
                             "radio rip",
                             "официальный",
                             "официальное аудио",
                             "официальный клип",
                             "текст песни",
                             "с текстом",
                             "полная версия",
                             "cd",
                             "dvd",
                             "vinyl",
                             "cassette",
                             "digital version",
                             "digital edition",
                             "digital download",
                             "digital exclusive",
                             "free download",
                             "mp3",
                             "wav",
                             "flac",
                             "dolby atmos",
                             "spatial audio",
                             "lossless",
                             "hi-res",
                             "high resolution",
                             "24-bit",
                             "24 bit",
                             "192 khz",
                             "цифровая версия",
                             "скачать",
                             "скачать бесплатно",
                             "винил",
                             "кассета",
                             "copyright free",
                             "no copyright",
                             "royalty free",
                             "public domain",
                             "creative commons",
                             "non-profit",
                             "free to use",
                             "без авторских прав",
                             "свободная лицензия",
                             "общественное достояние",
                             "subscribe",
                             "follow me",
                             "like and share",
                             "link in bio",
                             "listen on",
                             "подписывайся",
                             "подпишись",
                             "ставь лайк",
                             "ссылка в описании",
                             "слушай на",
                             "слушайте на"};
        QStringList out;
        // fromUtf8 is needed because the Cyrillic entries are UTF-8 byte strings.
        for (const char* phrase : raw) out.append(norm(QString::fromUtf8(phrase)));
        return out;
    }();
    return phrases;
}

// Common words that are promotional only as a label: in brackets or after a spaced dash.
const QStringList& _promo_label_words() {
    // Not passed through norm, so every entry has to be in norm's form already: lower-case, single
    // words, no punctuation.
    static const QStringList words = [] {
        const char* raw[] = {"new",       "limited",  "trending", "viral",   "скоро",
                             "тренд",     "вирусный", "lyrics",   "audio",   "video",
                             "clip",      "клип",     "tape",     "hd",      "hq",
                             "бесплатно", "диск",     "atmos",    "download"};
        QStringList out;
        for (const char* word : raw) out.append(QString::fromUtf8(word));
        return out;
    }();
    return words;
}

// The order decides which word is reported: fixed phrases anywhere, then "hits 20xx", then label
// words that count only inside brackets or after a dash, then store names. For example "Summer
// (Lyrics)" reports "lyrics", while "Lyrics of Love" reports nothing.
std::optional<QString> _promo_in(const QString& text) {
    const QString n = norm(text);
    for (const QString& phrase : _promo_phrases()) {
        if (_contains_words(n, phrase)) return phrase;
    }
    // Run on the normalised text, so "Hits-2024" and "ХИТЫ 2024" match as "hits 2024" and "хиты
    // 2024".
    static const QRegularExpression hit = _rx(QStringLiteral("\\b(?:hits?|хиты?)\\s+20\\d\\d\\b"));
    if (const auto m = hit.match(n); m.hasMatch()) return m.captured(0);
    // The annotations are taken from the raw text, because norm would remove the brackets and
    // dashes that mark them.
    for (const QString& annotation : _annotations(text)) {
        const QString a = norm(annotation);
        for (const QString& word : _promo_label_words()) {
            if (_contains_words(a, word)) return word;
        }
    }
    // Checked last, so a title that holds both a promo phrase and a store name reports the phrase.
    if (const auto store = _store_name_in(text)) return store;
    return std::nullopt;
}

// ---- casing -------------------------------------------------------------------------------

QString _cased_letters(const QString& s) {
    // Keeps only letters that have distinct upper and lower forms. Digits, punctuation and
    // caseless scripts are ignored by the case tests.
    QString out;
    for (const QChar c : s) {
        // Example: "ABC 12!" gives "ABC".
        if (c.isLetter() && c.toUpper() != c.toLower()) out += c;
    }
    return out;
}

bool _exempt_from_case(const QString& s) {
    // Case-sensitive, so only upper-case numerals such as "XIV" count as Roman numerals; "mix"
    // does not.
    static const QRegularExpression roman = _rx(QStringLiteral("^[IVXLCDM]+$"), false);
    const QString t = s.trimmed();
    // The whole trimmed value has to be numerals; "XIV Part" is not exempt.
    if (roman.match(t).hasMatch()) return true;
    // One word of at most five letters is an acronym ("DNA", «ЛСП»).
    return !t.contains(QLatin1Char(' ')) && _cased_letters(t).size() <= 5;
}

// Needs at least four cased letters. Example: "LOVE ME" has six letters and a space, so it is not
// exempt, and every letter is upper-case, so the result is true. "HELLO" is one word of five
// letters and is exempt as a possible acronym.
bool _all_caps(const QString& s) {
    const QString letters = _cased_letters(s);
    // A value with fewer than four cased letters, or an exempt one, is never all capitals, even
    // when it has no lower-case letter.
    if (letters.size() < 4 || _exempt_from_case(s)) return false;
    return std::all_of(letters.begin(), letters.end(), [](QChar c) { return c.isUpper(); });
}

// Same thresholds as _all_caps, so "ok" or "hey" pass and "my song" is reported.
bool _all_lower(const QString& s) {
    const QString letters = _cased_letters(s);
    if (letters.size() < 4 || _exempt_from_case(s)) return false;
    return std::all_of(letters.begin(), letters.end(), [](QChar c) { return c.isLower(); });
}

// Words whose capitals stand where no word shape puts them ("TIMe", «ЛюбоВь»); iPhone,
// McCartney, LaToya, MCs and DeJong are shapes.
QStringList _random_case_words(const QString& s) {
    // Runs of letters only: digits and apostrophes end a word, so "don't" is checked as "don" and
    // "t".
    static const QRegularExpression word = _rx(QStringLiteral("[\\p{L}]+"), false);
    // The joined shapes (McCartney, iPhone, DeJong) are Latin names only: «ЛюбоВь» is random.
    static const QRegularExpression shape =
        _rx(QStringLiteral("^(?:\\p{Lu}\\p{Ll}+|\\p{Lu}+|\\p{Ll}+|(?:Mc|Mac|O)[A-Z][a-z]+|"
                           "[a-z][A-Z][a-z]+|\\p{Lu}{2,}s|[A-Z][a-z]+[A-Z][a-z]+)$"),
            false);
    QStringList out;
    for (auto it = word.globalMatch(s); it.hasNext();) {
        const QString w = it.next().captured(0);
        // One-letter runs and words that mix Latin and Cyrillic letters are skipped; the
        // script-mixing words are left to other checks.
        if (w.size() < 2 || (_has_latin(w) && _has_cyrillic(w))) continue;
        // Example: "TIMe" fits none of the shapes and is reported. "iPhone" fits [a-z][A-Z][a-z]+,
        // "MCs" fits \p{Lu}{2,}s, and "McCartney" fits the Mc prefix.
        if (!shape.match(w).hasMatch()) out.append(w);
    }
    return out;
}

// Lower-case English function words that suggest_title_case keeps lower-case unless they are
// forced to a capital.
const QSet<QString>& _small_words() {
    static const QSet<QString> words{
        QStringLiteral("a"),    QStringLiteral("an"),   QStringLiteral("and"),
        QStringLiteral("as"),   QStringLiteral("at"),   QStringLiteral("but"),
        QStringLiteral("by"),   QStringLiteral("for"),  QStringLiteral("from"),
        QStringLiteral("in"),   QStringLiteral("into"), QStringLiteral("nor"),
        QStringLiteral("of"),   QStringLiteral("off"),  QStringLiteral("on"),
        QStringLiteral("onto"), QStringLiteral("or"),   QStringLiteral("out"),
        QStringLiteral("over"), QStringLiteral("so"),   QStringLiteral("the"),
        QStringLiteral("to"),   QStringLiteral("up"),   QStringLiteral("with"),
        QStringLiteral("yet")};
    return words;
}

// ---- patterns -----------------------------------------------------------------------------

const QRegularExpression& _feat_hard() {
    // Markers that always announce a guest, whatever follows. They must start the text or follow
    // white space, an opening bracket or brace, or a comma, so "Left." or "soft/" do not trigger.
    // Group 1 is the marker and group 2 the rest of the text up to the end.
    static const QRegularExpression rx = _rx(QStringLiteral(
        "(?:^|[\\s(\\[{,])(feat\\.|featuring\\b|ft\\.|f/|w/|при\\s+уч(?:астии\\b|\\.)|"
        "с\\s+участием\\b|совм(?:\\.|естно\\s+с\\b)|фит\\.|фит\\b|фт\\.)\\s*(\\S.*)$"));
    return rx;
}

// Markers that name a guest only when a credited name follows them.
const QRegularExpression& _feat_soft() {
    // Ordinary words ("x", "&", "with", Russian «и» and «с») that can also be part of a title; a
    // credited name has to follow them, and at least one space has to come after the marker.
    static const QRegularExpression rx = _rx(QStringLiteral(
        "(?:^|[\\s(\\[{,])(feat\\b|ft\\b|x|×|&|и|vs\\.?|versus|with|с)\\s+(\\S.*)$"));
    return rx;
}

// The guest marker and the name after it in `text`, when there is one (hard markers always,
// soft ones only before a credited name).
std::optional<QString> _guest_marker(const QString& text, const QStringList& names) {
    // A hard marker wins over soft ones. The returned text includes everything after the marker,
    // for example "feat. Anna)" from "Song (feat. Anna)"; callers trim it.
    if (const auto m = _feat_hard().match(text); m.hasMatch()) {
        return m.captured(1) + QLatin1Char(' ') + m.captured(2);
    }
    // Every soft-marker match is tried in turn, so "Love & War with Anna" still finds "with Anna"
    // when "War" is not credited.
    for (auto it = _feat_soft().globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        // Only the credited name is reported, not the rest of the text after it.
        if (const auto name = _starts_with_name(m.captured(2), names)) {
            return m.captured(1) + QLatin1Char(' ') + *name;
        }
    }
    return std::nullopt;
}

// Detects placeholder titles on the normalised text: a stock word, an optional number, then any
// run of export words. Example: "Beat v2 final" becomes "beat v2 final", which is "beat" followed
// by "v2" and "final", so it matches.
bool _generic_title(const QString& title) {
    // The pattern is anchored at both ends, so "Track of My Life" is not generic, while "Track 01"
    // and "Demo 3 master" are.
    static const QRegularExpression generic = _rx(QStringLiteral(
        "^(?:track|трек|song|песня|composition|композиция|untitled|без\\s+названия|"
        "безымянн\\w*|instrumental|инструментал|beat|бит|demo|демо|audio|аудио|title|название|"
        "no\\s+name|noname|test|тест|new\\s+song|новая\\s+песня|new\\s+track|новый\\s+трек|"
        "new\\s+recording|новая\\s+запись|запись|record|mix|микс|master|мастер|final|финал|"
        "bounce|mixdown|export|project|проект)"
        "(?:\\s*(?:no|номер)?\\s*\\d{1,3})?"
        "(?:\\s*(?:final|финал|master|мастер|mix|микс|v\\d+|версия\\s*\\d+|\\d+))*$"));
    // A title made only of digits ("01") counts as generic; one that normalises to empty does not.
    static const QRegularExpression digits = _rx(QStringLiteral("^\\d+$"));
    // Tested on the raw title because norm would turn ".wav" into " wav". This catches titles that
    // are still a file name.
    static const QRegularExpression file = _rx(QStringLiteral("\\.(?:wav|mp3|flac|aiff?)\\s*$"));
    const QString n = norm(title);
    if (n.isEmpty()) return false;
    // Example: "mix.wav" is caught by the file pattern, and "Song 12" by nothing, because "song"
    // has to be followed only by a number and export words.
    return generic.match(n).hasMatch() || digits.match(n).hasMatch() ||
           file.match(title).hasMatch();
}

// Short-piece titles that are legitimate names in an album. They exempt a track from the
// generic-title rule and from the short-duration warning.
bool _ok_short_title(const QString& title) {
    static const QSet<QString> ok{
        QStringLiteral("intro"),      QStringLiteral("outro"),      QStringLiteral("interlude"),
        QStringLiteral("skit"),       QStringLiteral("prelude"),    QStringLiteral("prologue"),
        QStringLiteral("epilogue"),   QStringLiteral("reprise"),    QStringLiteral("overture"),
        QStringLiteral("coda"),       QStringLiteral("интро"),      QStringLiteral("аутро"),
        QStringLiteral("интерлюдия"), QStringLiteral("скит"),       QStringLiteral("прелюдия"),
        QStringLiteral("пролог"),     QStringLiteral("эпилог"),     QStringLiteral("реприза"),
        QStringLiteral("увертюра"),   QStringLiteral("вступление"), QStringLiteral("кода")};
    QString n = norm(title);
    // A trailing number is removed, so "Interlude 2" and "Интро 3" are accepted too.
    static const QRegularExpression number = _rx(QStringLiteral("\\s*\\d+$"));
    n.remove(number);
    return ok.contains(n);
}

// ---- the rules ----------------------------------------------------------------------------

using Findings = std::vector<RuledIssue>;

// Only for a release typed as a single with exactly one track. Both titles have to be filled in,
// because empty titles are left to the basic checks.
void _rel_single_title(const Project& project, Findings& out) {
    if (project.tracks.size() != 1 || project.release.release_type != ReleaseType::SINGLE) return;
    const Track& track = project.tracks.front();
    if (_blank(project.release.title) || _blank(track.title)) return;
    QString full = track.title.trimmed();
    // Builds the title the stores will show, "Title (Version)", so that release title "Rain
    // (Acoustic)" matches track "Rain" with version "Acoustic".
    if (!_blank(track.version)) full += QStringLiteral(" (%1)").arg(track.version.trimmed());
    // Compared after norm, so differences in case and punctuation alone, such as "Rain - Acoustic"
    // against "Rain (Acoustic)", give no finding.
    if (norm(project.release.title) == norm(full)) return;
    out.push_back(_finding(
        QStringLiteral("rel-single-title"), WARNING,
        QStringLiteral("Это сингл, поэтому название релиза должно совпадать с названием трека № "
                       "%1 вместе с версией: сейчас «%2» и «%3». Исправьте одно из полей.")
            .arg(track.number)
            .arg(project.release.title.trimmed(), full),
        QStringLiteral("release_title")));
}

// Live releases are exempt from the inferred type. The rule also stops without a finding when any
// track lacks a probed duration.
void _rel_type_vs_tracks(const Project& project, Findings& out) {
    // An empty track list gives no finding, because there is nothing to infer a type from.
    if (project.tracks.empty() || project.release.release_type == ReleaseType::LIVE) return;
    double total = 0;
    double longest = 0;
    for (const Track& track : project.tracks) {
        // One unknown duration would make the total wrong, so the whole rule is skipped rather
        // than guessing.
        if (!track.info.duration) return;
        total += *track.info.duration;
        longest = std::max(longest, *track.info.duration);
    }
    const std::size_t count = project.tracks.size();
    ReleaseType shown = ReleaseType::ALBUM;
    // Example: two tracks of 200 s and 250 s give longest 250 and total 450, so SINGLE. Three
    // tracks of 700, 200 and 100 s fail the 600-second limit and become EP. Five tracks totalling
    // 1500 s are EP; seven tracks are ALBUM.
    if (count <= 3 && longest < 600 && total <= 1800) {
        shown = ReleaseType::SINGLE;
    } else if ((count <= 3 && total < 1800) || (count <= 6 && total < 1800)) {
        shown = ReleaseType::EP;
    }
    // Only a mismatch with the type the user chose is reported, and only as advice.
    if (shown == project.release.release_type) return;
    out.push_back(_finding(
        QStringLiteral("rel-type-vs-tracks"), ADVICE,
        QStringLiteral("По числу треков и длительности площадки покажут этот релиз как «%1», а "
                       "не «%2». Если это не то, что вы хотели, измените состав релиза или тип.")
            .arg(display_text(shown), display_text(project.release.release_type)),
        QStringLiteral("release_type")));
}

// Flags a release-type word at the end of any title the title rules read, optionally inside
// brackets or after a dash: "Summer EP" and "Summer (Single)" both match. Cyrillic «ер» and «еп»
// cover the type word typed with Cyrillic letters.
void _rel_title_type_word(const Project& project, Findings& out) {
    // The type word must start the title or follow white space, a bracket or a dash, so "Deep"
    // does not match "ep".
    static const QRegularExpression rx = _rx(QStringLiteral(
        "(?:^|[\\s(\\[–—-])(single|ep|e\\.p\\.|album|lp|сингл|альбом|ер|еп)\\s*[)\\]]?\\s*$"));
    // Titles are those from _titles, so a single whose title repeats the release title is reported
    // only once.
    for (const TextField& title : _titles(project)) {
        const auto m = rx.match(title.value);
        // A title that is nothing but the word is a placeholder, told by the generic rules.
        if (!m.hasMatch() || norm(title.value) == norm(m.captured(1))) continue;
        out.push_back(_finding(
            QStringLiteral("rel-title-type-word"), WARNING,
            _sentence(title.track,
                      QStringLiteral("в названии «%1» есть слово «%2». Тип релиза площадки "
                                     "добавят сами — уберите его из названия, если это не часть "
                                     "настоящего названия.")
                          .arg(title.value.trimmed(), m.captured(1))),
            title.key, title.track));
    }
}

// Exact placeholder titles for a release ("Album", "Сборник") are checked first, then the
// track-style placeholder patterns; the set entries must be in norm's form.
void _rel_generic_title(const Project& project, Findings& out) {
    static const QSet<QString> generic{QStringLiteral("album"),
                                       QStringLiteral("альбом"),
                                       QStringLiteral("ep"),
                                       QStringLiteral("ер"),
                                       QStringLiteral("еp"),
                                       QStringLiteral("single"),
                                       QStringLiteral("сингл"),
                                       QStringLiteral("mixtape"),
                                       QStringLiteral("микстейп"),
                                       QStringLiteral("new album"),
                                       QStringLiteral("новый альбом"),
                                       QStringLiteral("debut album"),
                                       QStringLiteral("дебютный альбом"),
                                       QStringLiteral("untitled"),
                                       QStringLiteral("без названия"),
                                       QStringLiteral("demo"),
                                       QStringLiteral("демо"),
                                       QStringLiteral("сборник"),
                                       QStringLiteral("collection"),
                                       QStringLiteral("playlist"),
                                       QStringLiteral("плейлист")};
    const QString& title = project.release.title;
    // Blank release titles are left to the basic checks.
    if (_blank(title) || (!generic.contains(norm(title)) && !_generic_title(title))) return;
    out.push_back(_finding(QStringLiteral("rel-generic-title"), WARNING,
                           QStringLiteral("Название релиза «%1» выглядит как заготовка. Площадки "
                                          "отклоняют общие названия — придумайте настоящее.")
                               .arg(title.trimmed()),
                           QStringLiteral("release_title")));
}

// True when the normalised name is a various-artists marker; "V.A." normalises to "v a" and
// matches.
bool _various(const QString& name) {
    static const QSet<QString> va{QStringLiteral("various artists"),
                                  QStringLiteral("various"),
                                  QStringLiteral("va"),
                                  QStringLiteral("v a"),
                                  QStringLiteral("varios artistas"),
                                  QStringLiteral("сборник"),
                                  QStringLiteral("разные исполнители"),
                                  QStringLiteral("разные артисты")};
    return va.contains(norm(name));
}

// Two checks in one rule: a various-artists marker on a track, and four or more distinct main
// artists without one on the release.
void _rel_various_artists(const Project& project, Findings& out) {
    std::set<QString> distinct;
    for (const Track& track : project.tracks) {
        // A track artist that is itself a various-artists marker is reported, and its name is kept
        // out of the distinct count.
        if (_various(track.artist)) {
            out.push_back(_finding(
                QStringLiteral("rel-various-artists"), WARNING,
                QStringLiteral("Трек № %1: «%2» нельзя указывать исполнителем трека — укажите "
                               "настоящее имя.")
                    .arg(track.number)
                    .arg(track.artist.trimmed()),
                QStringLiteral("artist"), track.number));
            continue;
        }
        // Each name of a combined credit counts separately, so three tracks by "A", "B" and "C &
        // D" give four distinct names.
        for (const QString& name : _names(track.artist)) distinct.insert(norm(name));
    }
    // Example: with four distinct names and release artist "Anna", a finding suggests "Various
    // Artists"; with release artist "VA" there is none.
    if (distinct.size() >= 4 && !_various(project.release.artist)) {
        out.push_back(
            _finding(QStringLiteral("rel-various-artists"), WARNING,
                     QStringLiteral("В релизе %1 разных основных исполнителей. Для сборника в поле "
                                    "«Основной исполнитель» укажите «Various Artists», а у треков "
                                    "оставьте настоящие имена.")
                         .arg(distinct.size()),
                     QStringLiteral("artist")));
    }
}

// Needs a valid today and a valid release date, otherwise nothing is reported. today comes in
// through StoreFacts, which keeps the rule a pure function of its inputs.
void _rel_lead_time(const Project& project, const StoreFacts& facts, Findings& out) {
    if (!facts.today.isValid() || !project.release.release_date ||
        !project.release.release_date->isValid()) {
        return;
    }
    // Positive when the release date is in the future. Example: today the 1st and release on the
    // 10th gives 9 days, which means a warning.
    const qint64 days = facts.today.daysTo(*project.release.release_date);
    const QString rule = QStringLiteral("rel-lead-time");
    const QString field = QStringLiteral("release_date");
    // Today is the date a new project starts with, not a plan the user made: nothing is said
    // until a date is chosen (a day ahead is a choice, and the warning says it is too close).
    if (days == 0) return;
    // A date in the past is only advice, because for a re-release it is correct.
    if (days < 0) {
        out.push_back(_finding(
            rule, ADVICE,
            QStringLiteral("Дата релиза %1 уже прошла. Для переиздания это верно (площадки "
                           "покажут исходную дату), а для нового релиза выберите дату не раньше "
                           "чем через неделю.")
                .arg(project.release.release_date->toString(QStringLiteral("dd.MM.yyyy"))),
            field));
    } else if (days < 14) {
        // 1 to 6 days ahead is a warning and 7 to 13 days is advice; 14 days or more gives no
        // finding.
        out.push_back(_finding(
            rule, days < 7 ? WARNING : ADVICE,
            QStringLiteral("До даты релиза осталось %1 дн. Модерация и доставка на площадки "
                           "обычно занимают 1–2 недели, а заявку редакторам Spotify можно подать "
                           "только за 7+ дней. Сдвиньте дату или будьте готовы к задержке.")
                .arg(days),
            field));
    }
}

void _rel_original_date(const Project& project, const StoreFacts& facts, Findings& out) {
    const Release& release = project.release;
    const QString rule = QStringLiteral("rel-original-date");
    // The release year is known only for a present and valid date, and the comparisons against it
    // are skipped otherwise.
    const std::optional<int> release_year = release.release_date && release.release_date->isValid()
                                                ? std::optional<int>(release.release_date->year())
                                                : std::nullopt;
    // A recording year after today's year is reported first. The comparison with the release date
    // is made only when that does not apply, so one bad year does not give two findings.
    if (release.recording_year && facts.today.isValid() &&
        *release.recording_year > facts.today.year()) {
        out.push_back(_finding(rule, WARNING,
                               QStringLiteral("Год записи (%1) ещё не наступил. Проверьте год "
                                              "записи.")
                                   .arg(*release.recording_year),
                               QStringLiteral("recording_year")));
    } else if (release.recording_year && release_year && *release.recording_year > *release_year) {
        out.push_back(
            _finding(rule, WARNING,
                     QStringLiteral("Год записи (%1) позже даты релиза (%2). Проверьте "
                                    "год записи и дату выхода.")
                         .arg(*release.recording_year)
                         .arg(release.release_date->toString(QStringLiteral("dd.MM.yyyy"))),
                     QStringLiteral("recording_year")));
    }
    if (release.copyright_year && release_year && *release.copyright_year > *release_year) {
        out.push_back(
            _finding(rule, WARNING,
                     QStringLiteral("Год в строках ℗ и © (%1) позже даты релиза (%2). "
                                    "Укажите год первого выпуска.")
                         .arg(*release.copyright_year)
                         .arg(release.release_date->toString(QStringLiteral("dd.MM.yyyy"))),
                     QStringLiteral("copyright_year")));
    } else if (release.copyright_year && release.recording_year &&
               *release.copyright_year < *release.recording_year) {
        out.push_back(_finding(rule, WARNING,
                               QStringLiteral("Год в строках ℗ и © (%1) раньше года записи (%2). "
                                              "Фонограмма не может выйти раньше, чем записана.")
                                   .arg(*release.copyright_year)
                                   .arg(*release.recording_year),
                               QStringLiteral("copyright_year")));
    }
}

// A rights owner that is a placeholder phrase rather than a name. Entries are in norm form, so
// "All Rights Reserved." and "N/A" match as "all rights reserved" and "n a".
bool _rights_junk(const QString& text) {
    static const QSet<QString> junk{QStringLiteral("all rights reserved"),
                                    QStringLiteral("все права защищены"),
                                    QStringLiteral("права защищены"),
                                    QStringLiteral("r r"),
                                    QStringLiteral("rr"),
                                    QStringLiteral("p d"),
                                    QStringLiteral("pd"),
                                    QStringLiteral("public domain"),
                                    QStringLiteral("общественное достояние"),
                                    QStringLiteral("copyright free"),
                                    QStringLiteral("no copyright"),
                                    QStringLiteral("unknown"),
                                    QStringLiteral("неизвестен"),
                                    QStringLiteral("неизвестно"),
                                    QStringLiteral("n a"),
                                    QStringLiteral("na"),
                                    QStringLiteral("none"),
                                    QStringLiteral("нет"),
                                    QStringLiteral("автор"),
                                    QStringLiteral("author"),
                                    QStringLiteral("artist")};
    const QString n = norm(text);
    return junk.contains(n) || (n.isEmpty() && !_blank(text));
}

// Missing owners first, then per filled owner either a year or symbol prefix, or a placeholder
// name.
void _rel_pline_cline(const Project& project, Findings& out) {
    const QString rule = QStringLiteral("rel-pline-cline");
    const Release& release = project.release;
    // One finding covers both fields, and it points at p_owner when that one is blank, otherwise
    // at c_owner.
    if (_blank(release.p_owner) || _blank(release.c_owner)) {
        out.push_back(_finding(
            rule, WARNING,
            QStringLiteral("Заполните «Владелец ℗» (фонограмма) и «Владелец ©» (произведение и "
                           "обложка). Пишите только имя владельца — год и значок мы подставим "
                           "сами."),
            _blank(release.p_owner) ? QStringLiteral("p_owner") : QStringLiteral("c_owner")));
    }
    // Caseless, so "(P)", "(c)", a bare "p " or "C " and a leading year such as "2024 Label" all
    // count as a prefix that the program adds itself.
    static const QRegularExpression prefix =
        _rx(QStringLiteral("^\\s*(?:℗|©|\\(p\\)|\\(c\\)|[pc]\\s|(?:19|20)\\d\\d\\b)"));
    // Each filled owner is checked on its own, so both can produce a finding.
    const std::pair<QString, QString> owners[] = {{QStringLiteral("p_owner"), release.p_owner},
                                                  {QStringLiteral("c_owner"), release.c_owner}};
    for (const auto& [key, owner] : owners) {
        if (_blank(owner)) continue;
        const QString label = key == QLatin1String("p_owner") ? QStringLiteral("Владелец ℗")
                                                              : QStringLiteral("Владелец ©");
        // The prefix check comes first; an owner written as "© 2024" reports only the prefix.
        if (prefix.match(owner).hasMatch()) {
            out.push_back(_finding(rule, WARNING,
                                   QStringLiteral("В поле «%1» указано «%2». Пишите только имя "
                                                  "владельца — год и значок мы подставим сами.")
                                       .arg(label, owner.trimmed()),
                                   key));
        } else if (_rights_junk(owner)) {
            out.push_back(_finding(rule, WARNING,
                                   QStringLiteral("В поле «%1» указано «%2» — это не имя "
                                                  "владельца. Укажите человека или компанию, "
                                                  "которым принадлежат права.")
                                       .arg(label, owner.trimmed()),
                                   key));
        }
    }
}

// A blank label is a warning. Otherwise a store or distributor name anywhere in it, as whole
// words, is reported with the name that matched.
void _rel_label(const Project& project, Findings& out) {
    const QString rule = QStringLiteral("rel-label");
    const QString& label = project.release.label;
    if (_blank(label)) {
        out.push_back(_finding(rule, WARNING,
                               QStringLiteral("Укажите лейбл. Если вы выпускаетесь "
                                              "самостоятельно, напишите своё сценическое или "
                                              "настоящее имя."),
                               QStringLiteral("label")));
    } else if (const auto store = _store_name_in(label)) {
        out.push_back(_finding(rule, WARNING,
                               QStringLiteral("В лейбле «%1» есть название площадки или "
                                              "дистрибьютора («%2»). Так указывать нельзя — "
                                              "напишите название своего лейбла или своё имя.")
                                   .arg(label.trimmed(), *store),
                               QStringLiteral("label")));
    }
}

// Looks at each track's title and version for a guest marker. Soft markers count only before a
// name credited anywhere in the project, so "Salt & Pepper" stays a title unless "Pepper" is
// credited.
void _tt_feat_in_title(const Project& project, Findings& out) {
    const QStringList names = _credited_names(project);
    for (const Track& track : project.tracks) {
        for (const TextField& field : _track_text_fields(track)) {
            // Only title and version are checked; the artist field is left to _tt_compound_artist.
            if (field.key != QLatin1String("title") && field.key != QLatin1String("version")) {
                continue;
            }
            // The credited-name list includes the featuring fields, so a guest already in
            // Featuring is still found in the title and reported there.
            const auto guest = _guest_marker(field.value, names);
            if (!guest) continue;
            out.push_back(_finding(
                QStringLiteral("tt-feat-in-title"), WARNING,
                QStringLiteral("Трек № %1: в поле «%2» («%3») указан приглашённый исполнитель "
                               "(«%4»). Перенесите его в поле «Featuring» — площадки сами "
                               "добавят «feat.» в нужном виде.")
                    .arg(track.number)
                    .arg(field.label, field.value.trimmed(), guest->trimmed()),
                field.key, track.number));
        }
    }
}

// Flags artist fields that hold more than one artist. A hard marker such as "feat." always counts;
// a list made with soft separators counts only when one of its parts is also credited on its own
// somewhere.
void _tt_compound_artist(const Project& project, Findings& out) {
    // A soft marker ("A & B", "A, B") counts only when a part is also credited on its own.
    QSet<QString> alone;
    // Every featuring name counts as credited alone, and so does a track artist that is a single
    // name.
    for (const Track& track : project.tracks) {
        for (const QString& name : _names(track.featuring)) alone.insert(norm(name));
        // The whole field is normalised here, not a split part, which is correct because it holds
        // only one name.
        if (_names(track.artist).size() == 1) alone.insert(norm(track.artist));
    }
    // The release artist counts only when it is a single name, so "Simon & Garfunkel" as release
    // artist does not make each half count as a solo credit.
    if (_names(project.release.artist).size() == 1) alone.insert(norm(project.release.artist));
    for (const TextField& artist : _artists(project)) {
        if (_blank(artist.value)) continue;
        // A hard marker in the field is reported whatever the names are, for example "Anna feat.
        // Bob".
        const bool hard = _feat_hard().match(artist.value).hasMatch();
        bool soft = false;
        const QStringList parts = _names(artist.value);
        // Example: release artist "Anna" and track artist "Anna & Bob" give parts "Anna" and
        // "Bob"; "Anna" is credited alone, so a finding is made. A band name made of uncredited
        // parts is left alone.
        if (!hard && parts.size() > 1) {
            soft = std::any_of(parts.begin(), parts.end(),
                               [&](const QString& part) { return alone.contains(norm(part)); });
        }
        if (!hard && !soft) continue;
        out.push_back(_finding(
            QStringLiteral("tt-compound-artist"), WARNING,
            _sentence(artist.track,
                      QStringLiteral("в поле «%1» указано «%2». Если это разные артисты, "
                                     "оставьте здесь основного, а гостя перенесите в «Featuring»; "
                                     "если это название группы — оставьте как есть.")
                          .arg(artist.label, artist.value.trimmed())),
            artist.key, artist.track));
    }
}

// Finds a version label at the end of a track title. When the version field already says the same
// thing it reports the duplication, otherwise it asks for the label to be moved, including when a
// different version is already filled in.
void _tt_version_in_title(const Project& project, Findings& out) {
    for (const Track& track : project.tracks) {
        // Only the last bracket group is examined, so "Song (Remix) (Clean)" is judged on "Clean".
        const auto bracket = _trailing_bracket(track.title);
        if (!bracket || !_is_version_text(bracket->text)) continue;
        // Example: title "Song (Live)" with version "live" is reported as appearing twice. The
        // user-facing message is the only difference, since both findings point at the title.
        if (!_blank(track.version) && norm(bracket->text) == norm(track.version)) {
            out.push_back(_finding(
                QStringLiteral("tt-version-in-title"), WARNING,
                QStringLiteral("Трек № %1: версия «%2» указана и в названии, и в поле «Версия» — "
                               "на площадках она появится дважды. Уберите её из названия.")
                    .arg(track.number)
                    .arg(bracket->text),
                QStringLiteral("title"), track.number));
            continue;
        }
        // The field is "title" in both branches, which is what lets _fixed apply the move for this
        // rule.
        out.push_back(_finding(
            QStringLiteral("tt-version-in-title"), WARNING,
            QStringLiteral("Трек № %1: пометка «%2» в названии — это версия трека. Перенесите её "
                           "в поле «Версия», иначе площадки покажут её неправильно или дважды.")
                .arg(track.number)
                .arg(bracket->text),
            QStringLiteral("title"), track.number));
    }
}

// Reports labels that only mark the main version. The version field is checked first, then the
// title's trailing bracket.
void _tt_original_version(const Project& project, Findings& out) {
    for (const Track& track : project.tracks) {
        QString found;
        // A blank version normalises to empty, which is not in the set, so only filled versions
        // can match here.
        if (_original_words().contains(norm(track.version))) {
            found = track.version.trimmed();
        } else if (const auto bracket = _trailing_bracket(track.title);
                   bracket && _original_words().contains(norm(bracket->text))) {
            found = bracket->text;
        }
        // found is empty only when neither source matched, because the matched text has at least
        // the set's words.
        if (found.isEmpty()) continue;
        // The field is "version" when the label came from the version field and "title" when it
        // came from the bracket, since the normalised comparison tells the two sources apart.
        out.push_back(_finding(QStringLiteral("tt-original-version"), WARNING,
                               QStringLiteral("Трек № %1: пометка «%2» для основной версии не "
                                              "нужна — удалите её.")
                                   .arg(track.number)
                                   .arg(found),
                               norm(track.version) == norm(found) ? QStringLiteral("version")
                                                                  : QStringLiteral("title"),
                               track.number));
    }
}

// Flags producer credits in a track's title, version or artist, each field separately.
void _tt_producer_in_title(const Project& project, Findings& out) {
    // Example: "Night (prod. by Max)" captures "prod. by Max". Bare "prod" or «прод» counts only
    // when white space follows it, and the capture stops at a closing bracket.
    static const QRegularExpression rx = _rx(QStringLiteral(
        "(?:^|[\\s(\\[])((?:prod\\.|prod\\s+by|produced\\s+by|prod(?=\\s)|прод\\.|прод(?=\\s)|"
        "бит\\s+от|beat\\s+by)\\s*[^\\s)\\]][^)\\]]*)"));
    for (const Track& track : project.tracks) {
        // All seven track fields are built, then all but three are skipped.
        for (const TextField& field : _track_text_fields(track)) {
            if (field.key != QLatin1String("title") && field.key != QLatin1String("version") &&
                field.key != QLatin1String("artist")) {
                continue;
            }
            // The first match per field is reported; the captured text may include trailing words
            // up to a bracket.
            const auto m = rx.match(field.value);
            if (!m.hasMatch()) continue;
            out.push_back(_finding(
                QStringLiteral("tt-producer-in-title"), WARNING,
                QStringLiteral("Трек № %1: «%2» в поле «%3» не допускается. Продюсера указывают "
                               "в данных об авторах и участниках, а не в названии или имени.")
                    .arg(track.number)
                    .arg(m.captured(1).trimmed(), field.label),
                field.key, track.number));
        }
    }
}

// Flags an artist name inside a title. "Name - Title" with a separator is a warning; the name
// merely occurring as words is advice, because a name may be an ordinary word.
void _tt_artist_in_title(const Project& project, Findings& out) {
    for (const TextField& title : _titles(project)) {
        if (_blank(title.value)) continue;
        // Built again for each title: the release artist's names, plus the artists of every track
        // for the release title, or of only the matching track for a track title.
        QStringList names = _names(project.release.artist);
        for (const Track& track : project.tracks) {
            if (!title.track || track.number == *title.track) names += _names(track.artist);
        }
        // Duplicates are removed so the same name is not tested twice.
        names.removeDuplicates();
        std::optional<QString> found;
        QString severity = WARNING;
        for (const QString& name : names) {
            // Names shorter than two characters after norm are skipped, so an artist "X" does not
            // match every title containing "x".
            if (norm(name).size() < 2) continue;
            // Title examples: "Anna - Summer", "Anna: Summer" and "Anna | Summer" are warnings
            // when the title begins with the name followed by one of these separators.
            static const QRegularExpression sep = _rx(QStringLiteral("^\\s*[-–—:|/]"));
            const QString t = title.value.trimmed();
            // The prefix test ignores case. mid(name.size()) then starts right after the name,
            // because the prefix has the same length whatever its case.
            if (t.startsWith(name, Qt::CaseInsensitive) &&
                sep.match(t.mid(name.size())).hasMatch()) {
                found = name;
                severity = WARNING;
                break;
            }
            // The name as words of the title may be an ordinary word ("Луна"): only advice.
            if (_contains_words(norm(title.value), norm(name)) && !found) {
                // Only the first name found as words is kept, but the loop goes on, because a
                // later name may still start the title with a separator and raise the finding to a
                // warning.
                found = name;
                severity = ADVICE;
            }
        }
        if (!found) continue;
        out.push_back(_finding(
            QStringLiteral("tt-artist-in-title"), severity,
            _sentence(title.track,
                      QStringLiteral("в названии «%1» есть имя исполнителя «%2». Имя артиста "
                                     "площадки показывают отдельно — уберите его из названия, "
                                     "если это не часть настоящего названия.")
                          .arg(title.value.trimmed(), *found)),
            title.key, title.track));
    }
}

// Reports placeholder track titles, skipping blank ones and legitimate short pieces such as
// "Intro".
void _tt_generic(const Project& project, Findings& out) {
    for (const Track& track : project.tracks) {
        // The _ok_short_title test comes before the generic patterns, so "Interlude 2" never
        // reaches them.
        if (_blank(track.title) || _ok_short_title(track.title) || !_generic_title(track.title)) {
            continue;
        }
        out.push_back(_finding(QStringLiteral("tt-generic"), WARNING,
                               QStringLiteral("Трек № %1: «%2» похоже на временное название. "
                                              "Если это не задумка, придумайте настоящее — общие "
                                              "названия площадки отклоняют.")
                                   .arg(track.number)
                                   .arg(track.title.trimmed()),
                               QStringLiteral("title"), track.number));
    }
}

// Scans the titles (via _titles), every track's version and the artist fields, with the phrase
// lists and store names of _promo_in.
void _tt_promo_words(const Project& project, Findings& out) {
    std::vector<TextField> fields = _titles(project);
    for (const Track& track : project.tracks) {
        fields.push_back(
            {QStringLiteral("version"), QStringLiteral("Версия"), track.version, track.number});
    }
    // _artists leaves out track artists that repeat the release artist, so such a field is
    // reported once.
    for (const TextField& artist : _artists(project)) fields.push_back(artist);
    for (const TextField& field : fields) {
        if (_blank(field.value)) continue;
        const auto found = _promo_in(field.value);
        if (!found) continue;
        out.push_back(_finding(
            QStringLiteral("tt-promo-words"), WARNING,
            _sentence(field.track,
                      QStringLiteral("в поле «%1» есть «%2». Площадки не принимают рекламные и "
                                     "временные пометки, названия сервисов и форматов — уберите "
                                     "это.")
                          .arg(field.label, *found)),
            field.key, field.track));
    }
}

// Scans every text field of the project. Only the first contact-like item per field is reported,
// with errors for links, e-mail and handles and warnings for hashtags and phone numbers.
void _tt_url_contact(const Project& project, Findings& out) {
    // Certain forms are errors: an address with a scheme or www, a bare domain with a common
    // lower-case ending, an e-mail and an @handle. Hashtags and phone numbers are warnings.
    static const QRegularExpression url =
        _rx(QStringLiteral("(?:\\b(?:https?://|www\\.)\\S+|"
                           "\\b[\\w-]{2,}\\.(?:com|ru|рф|su|net|org|io|fm|info|online|site|club|"
                           "music)\\b(?:/\\S*)?)"),
            false);
    static const QRegularExpression email =
        _rx(QStringLiteral("\\b[\\w.+-]+@[\\w-]+\\.[\\w.-]+\\b"), false);
    // An @handle must start the text or follow white space; mid-word "@" as in an e-mail is left
    // to the e-mail pattern.
    static const QRegularExpression handle = _rx(QStringLiteral("(?:^|\\s)(@[\\w.]{2,})"), false);
    // A hashtag's first character after "#" cannot be a digit, so "#1 Hit" is not a hashtag.
    static const QRegularExpression hashtag =
        _rx(QStringLiteral("(?:^|\\s)(#[^\\s#\\d]\\w*)"), false);
    // Ten or more digits, optionally separated by spaces, brackets or hyphens: "+7 (999)
    // 123-45-67" has eleven digits and matches.
    static const QRegularExpression phone = _rx(QStringLiteral("(?:\\+?\\d[\\s()-]*){10,}"), false);
    for (const TextField& field : _all_text_fields(project)) {
        if (_blank(field.value)) continue;
        QString found;
        QString severity = ERROR;
        // This chain of checks decides which single item a field reports when several are present.
        if (const auto m = email.match(field.value); m.hasMatch()) {
            found = m.captured(0);
        } else if (const auto u = url.match(field.value); u.hasMatch()) {
            found = u.captured(0);
        } else if (const auto h = handle.match(field.value); h.hasMatch()) {
            found = h.captured(1);
        } else if (const auto t = hashtag.match(field.value); t.hasMatch()) {
            found = t.captured(1);
            severity = WARNING;
        } else if (const auto p = phone.match(field.value); p.hasMatch()) {
            found = p.captured(0).trimmed();
            severity = WARNING;
        }
        // An empty found means none of the patterns matched.
        if (found.isEmpty()) continue;
        out.push_back(_finding(
            QStringLiteral("tt-url-contact"), severity,
            _sentence(field.track, QStringLiteral("в поле «%1» найдено «%2». Ссылки, почту, "
                                                  "телефоны, @ники и #хэштеги указывать нельзя.")
                                       .arg(field.label, found)),
            field.key, field.track));
    }
}

// Each title gets at most one of all caps, all lower-case, or random case, checked in that order.
// Artist names get only advice, and only for all caps or all lower-case.
void _tt_case(const Project& project, Findings& out) {
    for (const TextField& title : _titles(project)) {
        if (_blank(title.value)) continue;
        // A title that is all capitals is not examined for random case, since every word would
        // fail the shape test.
        if (_all_caps(title.value)) {
            out.push_back(_finding(
                QStringLiteral("tt-all-caps"), WARNING,
                _sentence(title.track,
                          QStringLiteral("«%1» написано заглавными буквами целиком. Площадки "
                                         "(особенно Apple Music) исправят регистр или отклонят "
                                         "релиз. Заглавными можно писать только аббревиатуры.")
                              .arg(title.value.trimmed())),
                title.key, title.track));
        } else if (_all_lower(title.value)) {
            out.push_back(_finding(
                QStringLiteral("tt-all-lower"), WARNING,
                _sentence(title.track, QStringLiteral("«%1» написано только строчными буквами. "
                                                      "Начните хотя бы с заглавной.")
                                           .arg(title.value.trimmed())),
                title.key, title.track));
        } else if (const QStringList words = _random_case_words(title.value); !words.isEmpty()) {
            out.push_back(_finding(
                QStringLiteral("tt-random-case"), WARNING,
                _sentence(title.track, QStringLiteral("в словах «%1» заглавные буквы стоят "
                                                      "вперемешку. Исправьте регистр.")
                                           .arg(words.join(QStringLiteral(", ")))),
                title.key, title.track));
        }
    }
    // An artist's capitals may be a registered styling: a reminder only.
    for (const TextField& artist : _artists(project)) {
        if (_blank(artist.value)) continue;
        // The rule id depends on which test applied; _all_caps is evaluated a second time to
        // choose it.
        if (_all_caps(artist.value) || _all_lower(artist.value)) {
            out.push_back(_finding(
                _all_caps(artist.value) ? QStringLiteral("tt-all-caps")
                                        : QStringLiteral("tt-all-lower"),
                ADVICE,
                _sentence(artist.track,
                          QStringLiteral("имя «%1» в поле «%2» написано в одном регистре. Если "
                                         "это не фирменное написание артиста, площадки могут "
                                         "его исправить.")
                              .arg(artist.value.trimmed(), artist.label)),
                artist.key, artist.track));
        }
    }
}

// Suggests English Title Case for titles judged English. All-caps titles are left to the casing
// rule, and titles with any Cyrillic letter are skipped even when the language field says English.
void _tt_en_title_case(const Project& project, Findings& out) {
    for (const TextField& title : _titles(project)) {
        // _title_language is reached only for titles without Cyrillic, so its script fallback here
        // can only answer ENGLISH or UNKNOWN.
        if (_blank(title.value) || _all_caps(title.value) || _has_cyrillic(title.value) ||
            _title_language(project, title) != Language::ENGLISH) {
            continue;
        }
        // No finding when the suggestion equals the trimmed title. The same suggest_title_case
        // call backs the automatic fix and its label.
        const QString suggested = suggest_title_case(title.value.trimmed());
        if (suggested == title.value.trimmed()) continue;
        out.push_back(_finding(
            QStringLiteral("tt-en-title-case"), ADVICE,
            _sentence(title.track,
                      QStringLiteral("для английских названий принят Title Case. Предлагаем: "
                                     "«%1». Apple Music всё равно приведёт название к такому "
                                     "виду.")
                          .arg(suggested)),
            title.key, title.track));
    }
}

// Reports Russian titles written in Title Case, ignoring the words of credited names and the
// label, which may rightly be capitalised.
void _tt_ru_sentence_case(const Project& project, Findings& out) {
    // Every single word of every credited name and of the label goes in, so "Город" is not counted
    // when the artist is "Город 312".
    QSet<QString> proper;
    for (const QString& name : _credited_names(project)) {
        for (const QString& word : norm(name).split(QLatin1Char(' '))) proper.insert(word);
    }
    for (const QString& word : norm(project.release.label).split(QLatin1Char(' '))) {
        proper.insert(word);
    }
    // Group 1 catches punctuation right before a word (an opening bracket, dash, colon, slash,
    // full stop, "!" or "?", optionally followed by spaces). Such a word starts a new phrase and
    // may be capitalised.
    static const QRegularExpression token =
        _rx(QStringLiteral("([(\\-–—:/.!?]\\s*)?(\\p{Cyrillic}+)"), false);
    for (const TextField& title : _titles(project)) {
        if (_blank(title.value) || _title_language(project, title) != Language::RUSSIAN) continue;
        int words = 0;
        int caps = 0;
        bool first = true;
        // Only Cyrillic words are tokens. Latin words and digits are not counted.
        for (auto it = token.globalMatch(title.value); it.hasNext();) {
            const auto m = it.next();
            const QString w = m.captured(2);
            // The first Cyrillic word and any word after phrase punctuation are skipped: "Город:
            // Ночь" counts neither word.
            if (first || !m.captured(1).isEmpty()) {
                first = false;
                continue;
            }
            // One-letter words and proper-name words are left out of both counts.
            if (w.size() < 2 || proper.contains(norm(w))) continue;
            ++words;
            // Only a capital followed by all lower-case letters counts; "СССР" or "ЛюбоВь" do not.
            if (w[0].isUpper() && w.mid(1) == w.mid(1).toLower()) ++caps;
        }
        // Example: "Мой Белый Город" skips "Мой", then counts words 2 and caps 2. That is at least
        // two capitals and at least half the words, so advice is given. "Мой белый Город" has caps
        // 1 and gives nothing.
        if (caps < 2 || caps * 2 < words) continue;
        out.push_back(_finding(
            QStringLiteral("tt-ru-sentence-case"), ADVICE,
            _sentence(title.track,
                      QStringLiteral("в русских названиях с заглавной пишут только первое слово "
                                     "и имена собственные. Сейчас: «%1». Проверьте, так ли "
                                     "задумано.")
                          .arg(title.value.trimmed())),
            title.key, title.track));
    }
}

// Checks every text field for one spacing or punctuation problem, in order: spaces at the edges,
// double white space, a comma or semicolon directly followed by text, then three or more "!" or
// "?".
void _tt_spacing_punct(const Project& project, Findings& out) {
    // A comma or semicolon directly followed by a digit is allowed, so "1,5" is not reported; the
    // lookahead means only the mark itself is captured.
    static const QRegularExpression comma = _rx(QStringLiteral("[,;](?=[^\\s\\d])"), false);
    // Mixed runs such as "?!?" count too, and the run is quoted in the message.
    static const QRegularExpression repeats = _rx(QStringLiteral("[!?]{3,}"), false);
    static const QRegularExpression doubles = _rx(QStringLiteral("\\s{2,}"), false);
    for (const TextField& field : _all_text_fields(project)) {
        if (field.value.isEmpty()) continue;
        QString found;
        // A field of only white space is not reported here, since it is treated as empty
        // elsewhere.
        if (field.value != field.value.trimmed() && !_blank(field.value)) {
            found = QStringLiteral("пробел в начале или в конце");
        } else if (doubles.match(field.value).hasMatch()) {
            found = QStringLiteral("двойной пробел");
        } else if (const auto m = comma.match(field.value); m.hasMatch()) {
            found = QStringLiteral("нет пробела после «%1»").arg(m.captured(0));
        } else if (const auto r = repeats.match(field.value); r.hasMatch()) {
            found = r.captured(0);
        }
        if (found.isEmpty()) continue;
        out.push_back(_finding(
            QStringLiteral("tt-spacing-punct"), WARNING,
            _sentence(field.track, QStringLiteral("в поле «%1» лишние пробелы или знаки: %2 "
                                                  "(«%3»). Уберите лишнее.")
                                       .arg(field.label, found, field.value)),
            field.key, field.track));
    }
}

// The decorative characters of `text`: emoji and other symbols, private-use characters, styled
// alphabets and stacked combining marks; the signs rights lines and numbering use are allowed.
QString _decorative(const QString& text) {
    // Rights, trademark, degree and numero signs are symbols too, but they are allowed because
    // rights lines and numbering use them.
    static const QSet<char32_t> allowed{U'©', U'®', U'™', U'℗', U'°', U'№'};
    QString found;
    // Works on full code points, so characters outside the basic plane, including most emoji, are
    // seen whole and not as surrogate halves.
    const QList<uint> codes = text.toUcs4();
    for (const uint code : codes) {
        const auto c = char32_t(code);
        const QChar::Category category = QChar::category(c);
        // Four code-point ranges count as styled letters whatever their Unicode category.
        const bool styled = (c >= 0x1D400 && c <= 0x1D7FF) || (c >= 0xFF01 && c <= 0xFF5E) ||
                            (c >= 0x24B6 && c <= 0x24E9) || (c >= 0x1F130 && c <= 0x1F189);
        // Other symbols (the category of most emoji) and private-use characters count, and so do
        // two single code points listed by value.
        const bool symbol = category == QChar::Symbol_Other ||
                            category == QChar::Other_PrivateUse || c == 0xFE0F || c == 0x200D;
        // Every offending character is collected in order, so the message shows the characters
        // themselves.
        if ((styled || symbol) && !allowed.contains(c)) found += QString::fromUcs4(&c, 1);
    }
    // Symbols are reported before stacked marks; a field with both mentions only the symbols.
    if (!found.isEmpty()) return found;
    // Decomposition splits precomposed letters into base and marks, so stacked accents can be
    // counted.
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    int run = 0;
    for (const QChar c : decomposed) {
        // Counts consecutive combining marks in the combining diacritical range. A letter with one
        // accent gives a run of one and passes; two marks in a row on one base are reported.
        run = (c.unicode() >= 0x300 && c.unicode() <= 0x36F) ? run + 1 : 0;
        if (run >= 2) return QStringLiteral("надстрочные знаки");
    }
    return {};
}

// Reports decorative characters in any text field, quoting what _decorative found; an empty field
// finds nothing.
void _tt_emoji_special(const Project& project, Findings& out) {
    for (const TextField& field : _all_text_fields(project)) {
        const QString found = _decorative(field.value);
        if (found.isEmpty()) continue;
        out.push_back(_finding(
            QStringLiteral("tt-emoji-special"), WARNING,
            _sentence(field.track, QStringLiteral("в поле «%1» есть эмодзи или декоративные "
                                                  "символы («%2»). Площадки их не принимают — "
                                                  "замените обычным текстом.")
                                       .arg(field.label, found)),
            field.key, field.track));
    }
}

// Reports tracks that share normalised artist, title and version, with one error per group, naming
// every track number in it.
void _tt_duplicate(const Project& project, Findings& out) {
    std::map<QString, std::vector<const Track*>> groups;
    std::vector<QString> order;
    for (const Track& track : project.tracks) {
        if (_blank(track.title)) continue;
        // The newline separator keeps the parts apart, so different splits of artist and title
        // cannot make the same key, because norm never produces a newline.
        const QString key = norm(track.artist) + QLatin1Char('\n') + norm(track.title) +
                            QLatin1Char('\n') + norm(track.version);
        auto& group = groups[key];
        // The std::map sorts keys, so order keeps the groups in the order of their first track for
        // stable output.
        if (group.empty()) order.push_back(key);
        group.push_back(&track);
    }
    for (const QString& key : order) {
        const auto& group = groups[key];
        if (group.size() < 2) continue;
        QStringList numbers;
        for (const Track* track : group) numbers.append(QString::number(track->number));
        // Example: a group of tracks 2, 5 and 7 gives "Треки № 2, 5 и 7". The finding is attached
        // to the group's last track.
        const QString last = numbers.takeLast();
        out.push_back(_finding(
            QStringLiteral("tt-duplicate"), ERROR,
            QStringLiteral("Треки № %1 и %2 называются одинаково («%3»). Если это разные версии, "
                           "укажите версию (например, «Acoustic»); если это повтор — удалите "
                           "лишний.")
                .arg(numbers.join(QStringLiteral(", ")), last, group.front()->title.trimmed()),
            QStringLiteral("title"), group.back()->number));
    }
}

// Flags clean/explicit labels: in a title only as a trailing bracket or spaced-dash label, in the
// version only as the whole field. The title is checked first.
void _tt_clean_explicit_words(const Project& project, Findings& out) {
    // A plain string, not a pattern, shared by both regexes; capture group 1 holds the label word
    // without a trailing "version".
    const QString words = QStringLiteral(
        "(clean|explicit|censored|uncensored|dirty|radio\\s+clean|18\\+|16\\+|без\\s+мата|"
        "с\\s+матом|цензур\\w*|нецензур\\w*)(?:\\s*(?:version|версия))?");
    // In a title only as a label, so that "Clean" or "Dirty Dancing" stay titles.
    static const QRegularExpression in_title = _rx(QStringLiteral("(?:[(\\[]\\s*|\\s[-–—]\\s*)") +
                                                   words + QStringLiteral("\\s*[)\\]]?\\s*$"));
    // Anchored at both ends, so a version such as "Clean Bandit Remix" is not reported.
    static const QRegularExpression in_version =
        _rx(QStringLiteral("^\\s*") + words + QStringLiteral("\\s*$"));
    // At most one finding per track; a match in the title hides one in the version.
    for (const Track& track : project.tracks) {
        QString found;
        QString field = QStringLiteral("title");
        // Example: "Song (Explicit Version)" captures "Explicit"; "Dirty Dancing" does not match,
        // because the word is not a label.
        if (const auto m = in_title.match(track.title); m.hasMatch()) {
            found = m.captured(1);
        } else if (const auto v = in_version.match(track.version); v.hasMatch()) {
            found = v.captured(1);
            field = QStringLiteral("version");
        }
        if (found.isEmpty()) continue;
        out.push_back(_finding(QStringLiteral("tt-clean-explicit-words"), WARNING,
                               QStringLiteral("Трек № %1: пометку «%2» не пишут в названии и "
                                              "версии. Отметьте флажок «Explicit» (или оставьте "
                                              "его пустым для чистой версии).")
                                   .arg(track.number)
                                   .arg(found),
                               field, track.number));
    }
}

// Flags words hidden with asterisks in titles and versions.
void _tt_self_censor(const Project& project, Findings& out) {
    // Example: "F**k" matches the first alternative, and "sh**" followed by a space or the end
    // matches the second. A lone "*" or "**" between spaces does not match.
    static const QRegularExpression rx = _rx(QStringLiteral("\\w\\*+\\w|\\w\\*+(?=\\s|$)"), false);
    std::vector<TextField> fields = _titles(project);
    for (const Track& track : project.tracks) {
        fields.push_back(
            {QStringLiteral("version"), QStringLiteral("Версия"), track.version, track.number});
    }
    for (const TextField& field : fields) {
        if (!rx.match(field.value).hasMatch()) continue;
        out.push_back(_finding(
            QStringLiteral("tt-self-censor"), WARNING,
            _sentence(field.track,
                      QStringLiteral("в поле «%1» («%2») слово скрыто звёздочками. Так делать "
                                     "нельзя: напишите слово полностью и отметьте трек как "
                                     "«Explicit».")
                          .arg(field.label, field.value.trimmed())),
            field.key, field.track));
    }
}

// Two passes. Tracks without the explicit flag are searched for swear words, with Russian checked
// before English and each track reported under its own rule id. Then explicit tracks that are
// instrumental are advised to drop the flag.
void _profanity(const Project& project, Findings& out) {
    // The lookbehind stops a match inside a longer Cyrillic word, and the stems are listed so that
    // prefixed and inflected forms match. Only the matched word is quoted back.
    static const QRegularExpression russian = _rx(QStringLiteral(
        "(?<![\\p{Cyrillic}])(ху[йеёяи]\\p{Cyrillic}*|пизд\\p{Cyrillic}*|"
        "(?:за|вы|у|по|на|от|раз|съ|до|из|пере|при|про)?[её]б(?:а|ан|ат|ал|ну|л|у|и|ош)"
        "\\p{Cyrillic}*|бля(?:д|т|)\\p{Cyrillic}*|су(?:ка|ки|чк)\\p{Cyrillic}*|"
        "муд[аои]\\p{Cyrillic}*|пид[оа]р\\p{Cyrillic}*|залуп\\p{Cyrillic}*|"
        "манд(?:а|ы|у|е)(?!\\p{Cyrillic})|шлюх\\p{Cyrillic}*|гондон\\p{Cyrillic}*)"));
    // \b bounds the English words, so longer words that merely contain one of them do not match.
    static const QRegularExpression english =
        _rx(QStringLiteral("\\b(fuck\\w*|motherf\\w*|shit\\w*|bitch\\w*|cunt\\w*|asshole\\w*|dick|"
                           "pussy|nigg\\w*)\\b"));
    for (const Track& track : project.tracks) {
        // Tracks already marked explicit need no flag advice in this pass.
        if (track.explicit_content) continue;
        // The release title is joined to each track's text, so swearing in the release title is
        // reported on every unflagged track.
        const QString text = track.title + QStringLiteral(" / ") + track.version +
                             QStringLiteral(" / ") + project.release.title;
        if (const auto m = russian.match(text); m.hasMatch()) {
            out.push_back(_finding(QStringLiteral("ru-profanity"), WARNING,
                                   QStringLiteral("Трек № %1: в названии есть мат («%2»). "
                                                  "Отметьте трек как «Explicit» — на российских "
                                                  "площадках он получит маркировку 18+.")
                                       .arg(track.number)
                                       .arg(m.captured(1)),
                                   QStringLiteral("explicit"), track.number));
        } else if (const auto e = english.match(text); e.hasMatch()) {
            out.push_back(_finding(QStringLiteral("tt-explicit-flag"), WARNING,
                                   QStringLiteral("Трек № %1: в названии есть ненормативная "
                                                  "лексика («%2»), но трек не отмечен как "
                                                  "«Explicit». Отметьте флажок, иначе площадки "
                                                  "могут скрыть или снять релиз.")
                                       .arg(track.number)
                                       .arg(e.captured(1)),
                                   QStringLiteral("explicit"), track.number));
        }
    }
    // The instrumental test looks at the language fields and the version, as in _instrumental.
    for (const Track& track : project.tracks) {
        if (!track.explicit_content || !_instrumental(project, track)) continue;
        out.push_back(_finding(QStringLiteral("tt-explicit-flag"), ADVICE,
                               QStringLiteral("Трек № %1 инструментальный, но отмечен как "
                                              "«Explicit». Без слов трек не может содержать "
                                              "ненормативную лексику — снимите флажок.")
                                   .arg(track.number),
                               QStringLiteral("explicit"), track.number));
    }
}

// Advice for sped-up or slowed edits, looked for as whole words in the normalised title and
// version together; only the first word found per track is reported.
void _tt_sped_slowed(const Project& project, Findings& out) {
    static const QStringList altered{
        QStringLiteral("sped up"),      QStringLiteral("speed up"),
        QStringLiteral("spedup"),       QStringLiteral("slowed"),
        QStringLiteral("slowed down"),  QStringLiteral("nightcore"),
        QStringLiteral("daycore"),      QStringLiteral("8d audio"),
        QStringLiteral("bass boosted"), QStringLiteral("ускоренная версия"),
        QStringLiteral("ускоренная"),   QStringLiteral("спид ап"),
        QStringLiteral("замедленная"),  QStringLiteral("замедленная версия"),
        QStringLiteral("слоувед"),      QStringLiteral("с реверберацией"),
        QStringLiteral("бас буст")};
    for (const Track& track : project.tracks) {
        // The space keeps the title's last word and the version's first word apart.
        const QString text = norm(track.title + QLatin1Char(' ') + track.version);
        for (const QString& word : altered) {
            if (!_contains_words(text, word)) continue;
            out.push_back(_finding(QStringLiteral("tt-sped-slowed"), ADVICE,
                                   QStringLiteral("Трек № %1: ускоренные и замедленные версии "
                                                  "(«%2») Deezer удаляет, а в Content ID YouTube "
                                                  "их не принимают. Убедитесь, что оригинал ваш, "
                                                  "и укажите это как версию.")
                                       .arg(track.number)
                                       .arg(word),
                                   QStringLiteral("version"), track.number));
            // One finding per track is enough; the loop stops at the first matching word.
            break;
        }
    }
}

// Flags artist names that read like a genre or search phrase: either the whole normalised name is
// a listed phrase, or every word of it is a mood word.
void _art_generic(const Project& project, Findings& out) {
    static const QStringList generic_list{"white noise",
                                          "brown noise",
                                          "pink noise",
                                          "rain sounds",
                                          "nature sounds",
                                          "sleep",
                                          "sleep music",
                                          "sleep sounds",
                                          "relax",
                                          "relaxing music",
                                          "relaxing jazz",
                                          "study music",
                                          "focus music",
                                          "lofi",
                                          "lo fi beats",
                                          "chill",
                                          "chillout",
                                          "meditation",
                                          "meditation music",
                                          "yoga",
                                          "workout",
                                          "cardio",
                                          "motivational",
                                          "fitness",
                                          "baby",
                                          "lullaby",
                                          "lullabies",
                                          "christmas",
                                          "christmas hits",
                                          "xmas",
                                          "top hits",
                                          "hits",
                                          "party hits",
                                          "orchestra",
                                          "chorus",
                                          "choir",
                                          "singer",
                                          "piano",
                                          "guitar",
                                          "hip hop",
                                          "rap",
                                          "pop",
                                          "jazz",
                                          "classical",
                                          "karaoke",
                                          "белый шум",
                                          "звуки природы",
                                          "звуки дождя",
                                          "музыка для сна",
                                          "сон",
                                          "релакс",
                                          "медитация",
                                          "йога",
                                          "фитнес",
                                          "колыбельная",
                                          "колыбельные",
                                          "новый год",
                                          "новогодние песни",
                                          "хиты",
                                          "топ хиты",
                                          "оркестр",
                                          "хор",
                                          "певец",
                                          "певица",
                                          "рэп",
                                          "поп",
                                          "джаз",
                                          "караоке"};
    // Built once from the list. These entries have to be in norm's form to match the normalised
    // names.
    static const QSet<QString> whole = [] {
        QSet<QString> out;
        for (const QString& item : generic_list) out.insert(item);
        return out;
    }();
    // Every word of every listed phrase, plus filler words such as "music", "for" and "and". A
    // name made only of these is reported even when it is not a listed phrase.
    static const QSet<QString> mood_words = [] {
        QSet<QString> out;
        for (const QString& item : generic_list) {
            for (const QString& word : item.split(QLatin1Char(' '))) out.insert(word);
        }
        for (const char* word :
             {"music", "sounds", "beats", "vibes", "mood", "hits", "songs", "музыка", "звуки",
              "биты", "вайб", "настроение", "песни", "for", "для", "and", "и"}) {
            out.insert(QString::fromUtf8(word));
        }
        return out;
    }();
    // Uses _artists, so a track artist equal to the release artist is judged once.
    for (const TextField& artist : _artists(project)) {
        const QString n = norm(artist.value);
        if (n.isEmpty()) continue;
        // norm has collapsed white space, so splitting on single spaces gives the words.
        const QStringList words = n.split(QLatin1Char(' '));
        const bool all_mood = std::all_of(words.begin(), words.end(),
                                          [](const QString& w) { return mood_words.contains(w); });
        // Example: "Relaxing Piano Music" has only mood words and is reported. "Deep Sleep Vibes"
        // is not, because "deep" is not a mood word.
        if (!whole.contains(n) && !all_mood) continue;
        out.push_back(_finding(
            QStringLiteral("art-generic"), WARNING,
            _sentence(artist.track,
                      QStringLiteral("имя исполнителя «%1» звучит как жанр или поисковый запрос. "
                                     "Площадки не принимают такие имена — нужен уникальный "
                                     "псевдоним.")
                          .arg(artist.value.trimmed())),
            artist.key, artist.track));
    }
}

// Flags extra information in artist names: "and friends" first, then role or channel words or any
// bracketed text.
void _art_extra_info(const Project& project, Findings& out) {
    // (?!\w) ends a word without \b, so "prod." with its dot still matches; "Official" matches,
    // "Officially" does not.
    static const QRegularExpression extra = _rx(QStringLiteral(
        "(\\b(?:official|офиц\\w*|music|records|рекордс|tv|тв|channel|канал|beats|rapper|рэпер|"
        "singer|певец|певица|prod\\.?)(?!\\w)|[(\\[][^)\\]]*[)\\]])"));
    // Matches "& Friends" and «и друзья» too. The full match is quoted, for example "and Friends".
    static const QRegularExpression friends =
        _rx(QStringLiteral("\\b(?:and|&|и)\\s+(?:friends|друзья)\\b"));
    for (const TextField& artist : _artists(project)) {
        if (_blank(artist.value)) continue;
        QString found;
        // The friends phrase is checked first, so "Anna & Friends (Official)" reports the phrase,
        // not the bracket.
        if (const auto f = friends.match(artist.value); f.hasMatch()) {
            found = f.captured(0);
        } else if (const auto m = extra.match(artist.value); m.hasMatch()) {
            found = m.captured(1);
        }
        if (found.isEmpty()) continue;
        out.push_back(_finding(
            QStringLiteral("art-extra-info"), WARNING,
            _sentence(artist.track, QStringLiteral("в имени исполнителя «%1» есть лишнее: «%2». "
                                                   "Оставьте только само имя.")
                                        .arg(artist.value.trimmed(), found)),
            artist.key, artist.track));
    }
}

// An error when a track's guest list names its own main artist, compared after normalisation. At
// most one finding per track.
void _art_featured_eq_main(const Project& project, Findings& out) {
    for (const Track& track : project.tracks) {
        const QString main = norm(track.artist);
        if (main.isEmpty()) continue;
        for (const QString& guest : _names(track.featuring)) {
            // The main artist field is compared whole, so a guest "Anna" against main "Anna & Bob"
            // is not reported.
            if (norm(guest) != main) continue;
            out.push_back(_finding(QStringLiteral("art-featured-eq-main"), ERROR,
                                   QStringLiteral("Трек № %1: «%2» указан и основным, и "
                                                  "приглашённым исполнителем. Оставьте его в "
                                                  "одном поле.")
                                       .arg(track.number)
                                       .arg(guest),
                                   QStringLiteral("featuring"), track.number));
            break;
        }
    }
}

// Groups every credited name by its normalised form and reports each group written in more than
// one way, quoting the first two spellings met.
void _art_consistency(const Project& project, Findings& out) {
    std::map<QString, QStringList> spellings;  // normalised name -> spellings in order met
    std::vector<QString> order;
    for (const QString& name : _credited_names(project)) {
        const QString key = norm(name);
        if (key.isEmpty()) continue;
        QStringList& list = spellings[key];
        if (list.isEmpty()) order.push_back(key);
        // Exact spellings are compared, so "Anna Ray" and "ANNA RAY" form two spellings of one
        // key.
        if (!list.contains(name)) list.append(name);
    }
    for (const QString& key : order) {
        const QStringList& list = spellings[key];
        // A name always written the same way, however often, gives nothing.
        if (list.size() < 2) continue;
        out.push_back(_finding(QStringLiteral("art-consistency"), WARNING,
                               QStringLiteral("Исполнитель записан по-разному: «%1» и «%2». "
                                              "Выберите один вариант — иначе площадки создадут "
                                              "две разные страницы артиста.")
                                   .arg(list[0], list[1]),
                               QStringLiteral("artist")));
    }
}

// A full legal name in form: two or more words, each a capitalised name part, initials or a
// particle; no digits or handles; not one of the project's artist names.
bool _legal_name(const QString& name, const QSet<QString>& artist_names) {
    // One name part: a capitalised word with optional apostrophe or hyphen parts ("Jean-Luc",
    // "O'Neil"), a Mc/Mac/O' form, or initials such as "И." or "И.И.".
    static const QRegularExpression part =
        _rx(QStringLiteral(
                "^(?:\\p{Lu}\\p{Ll}*(?:['’-]\\p{Lu}?\\p{Ll}+)*|(?:Mc|Mac|O['’])\\p{Lu}\\p{Ll}+|"
                "(?:\\p{Lu}\\.)+)$"),
            false);
    // Lower-case particles accepted between name parts, for "Ludwig van Beethoven" or "Ахмед
    // оглы".
    static const QSet<QString> particles{
        QStringLiteral("de"),  QStringLiteral("da"),   QStringLiteral("di"),
        QStringLiteral("van"), QStringLiteral("von"),  QStringLiteral("der"),
        QStringLiteral("la"),  QStringLiteral("le"),   QStringLiteral("фон"),
        QStringLiteral("де"),  QStringLiteral("ван"),  QStringLiteral("дер"),
        QStringLiteral("ибн"), QStringLiteral("оглы"), QStringLiteral("кызы"),
        QStringLiteral("del"), QStringLiteral("dos"),  QStringLiteral("du")};
    // Digits, "@", "_" and "$" mark a handle or a nickname, never a legal name.
    static const QRegularExpression bad = _rx(QStringLiteral("[\\d@_$]"), false);
    if (bad.match(name).hasMatch() || artist_names.contains(norm(name)) || _rights_junk(name)) {
        return false;
    }
    // simplified collapses inner white space first, so splitting on single spaces gives the words.
    const QStringList words = name.simplified().split(QLatin1Char(' '));
    // One word is never enough: "Иван" alone is rejected.
    if (words.size() < 2) return false;
    // "Иванов И.И." is two words whose second is initials; "И. Иванов" likewise.
    return std::all_of(words.begin(), words.end(), [](const QString& w) {
        return particles.contains(w) || part.match(w).hasMatch();
    });
}

// For every track, asks for a composer, asks for a lyricist unless the track is instrumental, and
// checks that named authors look like real full names.
void _art_authors(const Project& project, Findings& out) {
    QSet<QString> artist_names;
    for (const QString& name : _credited_names(project)) artist_names.insert(norm(name));
    for (const Track& track : project.tracks) {
        // Computed once per track and used for both fields.
        const bool instrumental = _instrumental(project, track);
        const std::pair<QString, QString> authors[] = {
            {QStringLiteral("composer"), track.composer},
            {QStringLiteral("lyricist"), track.lyricist}};
        for (const auto& [key, value] : authors) {
            const QString label = key == QLatin1String("composer") ? QStringLiteral("Композитор")
                                                                   : QStringLiteral("Автор текста");
            const bool lyricist = key == QLatin1String("lyricist");
            // A blank composer is always reported. A blank lyricist is reported only on tracks
            // with words. Both use the rule id art-composer-missing.
            if (_blank(value)) {
                if (lyricist && instrumental) continue;
                out.push_back(_finding(QStringLiteral("art-composer-missing"), WARNING,
                                       QStringLiteral("Трек № %1: не заполнено поле «%2». Без "
                                                      "авторов площадки релиз не примут.")
                                           .arg(track.number)
                                           .arg(label),
                                       key, track.number));
                continue;
            }
            // An instrumental track with a lyricist gets only advice, and its names are not
            // checked.
            if (lyricist && instrumental) {
                out.push_back(_finding(QStringLiteral("art-composer-missing"), ADVICE,
                                       QStringLiteral("Трек № %1 инструментальный, но в поле «%2» "
                                                      "указан автор. Если слов нет, очистите "
                                                      "поле.")
                                           .arg(track.number)
                                           .arg(label),
                                       key, track.number));
                continue;
            }
            // Only the first name per field that fails the legal-name test is reported, followed
            // by break.
            for (const QString& name : _names(value)) {
                if (_legal_name(name, artist_names)) continue;
                out.push_back(_finding(QStringLiteral("art-authors-legal"), WARNING,
                                       QStringLiteral("Трек № %1: в поле «%2» нужно указать "
                                                      "настоящие имя и фамилию автора (например, "
                                                      "«Иван Петров»), а не «%3».")
                                           .arg(track.number)
                                           .arg(label, name),
                                       key, track.number));
                // One finding per field is enough to point the user at it.
                break;
            }
        }
    }
}

// ---- audio facts the probe already gave ----------------------------------------------------

const QString SAME_FORMAT_FIELD = QStringLiteral("tracks");

// Rules on facts already in the probe result: sample rate, bit depth, channels, duration, and one
// format for the whole release. Tracks whose probe failed are skipped; extra_findings reports them
// separately.
void _aud_probe_facts(const Project& project, Findings& out) {
    for (const Track& track : project.tracks) {
        if (probe_failed(track)) continue;
        const AudioInfo& info = track.info;
        // Rates below 44.1 kHz are a warning and rates above 96 kHz only advice; a zero rate is
        // treated as unknown.
        if (info.sample_rate && *info.sample_rate > 0 && *info.sample_rate < 44100) {
            out.push_back(_finding(QStringLiteral("aud-sample-rate"), WARNING,
                                   QStringLiteral("Трек № %1: частота дискретизации %2 Гц ниже "
                                                  "44,1 кГц. Площадкам нужно 44,1 кГц или выше "
                                                  "(44,1 / 48 / 88,2 / 96 кГц).")
                                       .arg(track.number)
                                       .arg(*info.sample_rate),
                                   SAME_FORMAT_FIELD, track.number));
        } else if (info.sample_rate && *info.sample_rate > 96000) {
            out.push_back(_finding(QStringLiteral("aud-sample-rate"), ADVICE,
                                   QStringLiteral("Трек № %1: частота дискретизации %2 Гц. "
                                                  "Некоторые дистрибьюторы (Believe) принимают "
                                                  "Hi-Res только до 96 кГц.")
                                       .arg(track.number)
                                       .arg(*info.sample_rate),
                                   SAME_FORMAT_FIELD, track.number));
        }
        // A format string starting "PCM_F" means floating-point samples, which are reported
        // whatever depth the probe gave.
        const bool is_float = info.format.startsWith(QLatin1String("PCM_F"));
        // Example: 32-bit float is shown as "32 (с плавающей точкой)", and an integer depth of 8
        // as "8"; 16 and 24 bit integer formats pass.
        if (is_float || (info.bit_depth && *info.bit_depth != 16 && *info.bit_depth != 24)) {
            const QString depth =
                is_float
                    ? QStringLiteral("%1 (с плавающей точкой)").arg(info.bit_depth.value_or(32))
                    : QString::number(*info.bit_depth);
            out.push_back(_finding(QStringLiteral("aud-bit-depth"), WARNING,
                                   QStringLiteral("Трек № %1: разрядность %2 бит не подходит. "
                                                  "Экспортируйте 24 или 16 бит (целые числа, не "
                                                  "float).")
                                       .arg(track.number)
                                       .arg(depth),
                                   SAME_FORMAT_FIELD, track.number));
        }
        if (info.channels && *info.channels > 2) {
            out.push_back(_finding(QStringLiteral("aud-channels"), WARNING,
                                   QStringLiteral("Трек № %1: файл многоканальный (%2 кан.). "
                                                  "Площадкам нужен стерео-файл (2 канала).")
                                       .arg(track.number)
                                       .arg(*info.channels),
                                   SAME_FORMAT_FIELD, track.number));
        }
        // Short legitimate pieces such as "Intro" are exempt. The severity is a warning for a
        // one-track release and advice inside a larger one.
        if (info.duration && *info.duration < 30.0 && !_ok_short_title(track.title)) {
            // For a single the short track is the whole release, which is why the severity is
            // higher.
            const bool single = project.tracks.size() == 1;
            out.push_back(_finding(QStringLiteral("aud-min-duration"), single ? WARNING : ADVICE,
                                   QStringLiteral("Трек № %1 длится %2 с. Треки короче 30 секунд "
                                                  "площадки считают спамом и не оплачивают "
                                                  "(исключение — интро и интерлюдии внутри "
                                                  "альбома).")
                                       .arg(track.number)
                                       .arg(int(*info.duration)),
                                   SAME_FORMAT_FIELD, track.number));
        }
    }
    // One format for the whole release: container and codec, rate and depth.
    QStringList formats;
    // Builds one text per track from format, rate and depth, keeping first-seen order without
    // duplicates.
    for (const Track& track : project.tracks) {
        if (probe_failed(track) || track.info.format.isEmpty()) continue;
        // Example: two tracks with the same format text, one at 44100 Гц and one at 48000 Гц, give
        // two distinct texts, so the release gets one finding listing both.
        QString format = track.info.format;
        if (track.info.sample_rate) format += QStringLiteral(" %1 Гц").arg(*track.info.sample_rate);
        if (track.info.bit_depth) format += QStringLiteral(" %1 бит").arg(*track.info.bit_depth);
        if (!formats.contains(format)) formats.append(format);
    }
    // A single format, or none at all, gives no finding.
    if (formats.size() > 1) {
        out.push_back(_finding(QStringLiteral("aud-same-format"), WARNING,
                               QStringLiteral("В релизе файлы разных форматов (%1). Приведите все "
                                              "треки к одному формату, например WAV 24 бит / "
                                              "48 кГц.")
                                   .arg(formats.join(QStringLiteral("; "))),
                               SAME_FORMAT_FIELD));
    }
}

// ---- audio facts of the decode -----------------------------------------------------------

// Thresholds: 10 s of silence at an edge is what distributors refuse, 5 s what the stricter
// ones do; ten runs or more of clipped samples (three in a row at full scale) are clipping,
// while a limiter that stops just short of full scale makes none.
constexpr double EDGE_SILENCE_LIMIT = 10.0;
constexpr double EDGE_SILENCE_STRICT = 5.0;
constexpr double INNER_SILENCE_LIMIT = 10.0;
constexpr int CLIPPED_RUNS = 10;
// Sample-peak limit used only when there is no clipping warning, turning a hot but unclipped
// master into advice.
constexpr double HOT_SAMPLE_PEAK_DBFS = -0.3;

// Rules on the facts of a full decode. Tracks are matched by their index in project.tracks, as
// AudioChecks requires. Unchecked tracks and damaged ones, which get their own finding, are
// skipped.
void _aud_decode_facts(const Project& project, const AudioChecks& audio, Findings& out) {
    for (std::size_t i = 0; i < project.tracks.size(); ++i) {
        // A missing entry means the track has not been decoded yet, so no audio finding is made
        // for it.
        const auto found = audio.find(i);
        if (found == audio.end() || found->second.damaged) continue;
        const Track& track = project.tracks[i];
        const AudioCheck& check = found->second;
        const int n = track.number;
        // Length prefers the decoded seconds, then the probed duration, then 0. A length of 0
        // turns off the silence and dual-mono tests, which depend on proportions.
        const double length = check.decoded_seconds.value_or(track.info.duration.value_or(0.0));

        // Example: for a 200-second track, 190 s of silence (95 %) marks it as silent. An
        // integrated loudness below −60 LUFS also counts, whatever the silence total.
        if (length > 0 && (check.silent_seconds >= 0.95 * length ||
                           (check.integrated_lufs && *check.integrated_lufs < -60.0))) {
            out.push_back(_finding(QStringLiteral("aud-silent-noise"), WARNING,
                                   QStringLiteral("Трек № %1 почти полностью тихий. Такие треки "
                                                  "площадки считают мошенничеством и удаляют.")
                                       .arg(n),
                                   SAME_FORMAT_FIELD, n));
        } else {
            // Edge silence is checked only for tracks that are not almost wholly silent, to avoid
            // several findings for one problem.
            const std::pair<std::optional<double>, const char*> edges[] = {
                {check.leading_silence, "в начале"}, {check.trailing_silence, "в конце"}};
            for (const auto& [seconds, where] : edges) {
                // Exactly 5.0 s passes. Over 5 s is advice, and over 10 s a warning.
                if (!seconds || *seconds <= EDGE_SILENCE_STRICT) continue;
                out.push_back(_finding(
                    QStringLiteral("aud-edge-silence"),
                    *seconds > EDGE_SILENCE_LIMIT ? WARNING : ADVICE,
                    QStringLiteral("Трек № %1: %2 %3 с тишины. Площадки принимают не больше 10 "
                                   "секунд, строгие дистрибьюторы — 5; обрежьте тишину.")
                        .arg(n)
                        .arg(QString::fromUtf8(where), fixed(*seconds, 1)),
                    SAME_FORMAT_FIELD, n));
            }
            // Inner silence of 10 s or more is a warning under the same rule id as the edge
            // silence.
            if (check.longest_inner_silence &&
                *check.longest_inner_silence >= INNER_SILENCE_LIMIT) {
                out.push_back(
                    _finding(QStringLiteral("aud-edge-silence"), WARNING,
                             QStringLiteral("Трек № %1: внутри трека %2 с тишины. Длинные паузы и "
                                            "«скрытые треки» после тишины площадки не принимают.")
                                 .arg(n)
                                 .arg(fixed(*check.longest_inner_silence, 1)),
                             SAME_FORMAT_FIELD, n));
            }
        }
        // Needs two channels and a known length. Example: 198 identical seconds in a 200-second
        // track reaches 99 % and is reported.
        if (track.info.channels == 2 && check.mono_seconds && length > 0 &&
            *check.mono_seconds >= 0.99 * length) {
            out.push_back(_finding(QStringLiteral("aud-dual-mono"), WARNING,
                                   QStringLiteral("Трек № %1: левый и правый каналы одинаковые — "
                                                  "по сути это моно. Если есть стерео-микс, "
                                                  "загрузите его; если запись изначально моно — "
                                                  "так можно, но площадка может спросить.")
                                       .arg(n),
                                   SAME_FORMAT_FIELD, n));
        }
        // Ten or more clipped runs are a warning, and the sample-peak advice is then not given.
        if (check.clipped_runs && *check.clipped_runs >= CLIPPED_RUNS) {
            out.push_back(_finding(
                QStringLiteral("aud-clipping"), WARNING,
                QStringLiteral("Трек № %1: найдено %2 участков с цифровым клиппингом (сигнал "
                               "упирается в 0 dBFS). Попросите звукорежиссёра переделать мастер "
                               "с запасом по уровню.")
                    .arg(n)
                    .arg(*check.clipped_runs),
                SAME_FORMAT_FIELD, n));
        } else if (check.sample_peak_dbfs && *check.sample_peak_dbfs > HOT_SAMPLE_PEAK_DBFS) {
            out.push_back(_finding(QStringLiteral("aud-clipping"), ADVICE,
                                   QStringLiteral("Трек № %1: пик %2 dBFS выше −0,3 dBFS. "
                                                  "Некоторые дистрибьюторы (Sun Desire) просят "
                                                  "запас по уровню.")
                                       .arg(n)
                                       .arg(fixed(*check.sample_peak_dbfs, 2)),
                                   SAME_FORMAT_FIELD, n));
        }
        // A 24-bit integer file whose samples use 16 bits or fewer is advice; float formats are
        // excluded, since their bit count means something else.
        if (track.info.bit_depth == 24 && check.effective_bits && *check.effective_bits <= 16 &&
            !track.info.format.startsWith(QLatin1String("PCM_F"))) {
            out.push_back(_finding(QStringLiteral("aud-bit-depth"), ADVICE,
                                   QStringLiteral("Трек № %1 записан в 24 бит, но младшие разряды "
                                                  "всегда нулевые — на деле это 16 бит. Загрузите "
                                                  "исходный мастер, а не дополненный нулями.")
                                       .arg(n),
                                   SAME_FORMAT_FIELD, n));
        }
        // Either the format tag that the message calls WAVE_FORMAT_EXTENSIBLE or a chunk after the
        // audio data gives the same advice.
        if ((check.wav_format_tag && *check.wav_format_tag == 0xFFFE) ||
            check.wav_chunks_after_data) {
            out.push_back(_finding(QStringLiteral("aud-wav-header"), ADVICE,
                                   QStringLiteral("Трек № %1: WAV-файл записан в формате "
                                                  "WAVE_FORMAT_EXTENSIBLE или содержит данные "
                                                  "после звука. Spotify такие файлы не принимает "
                                                  "— дистрибьютору лучше отдать FLAC или обычный "
                                                  "WAV (PCM).")
                                       .arg(n),
                                   SAME_FORMAT_FIELD, n));
        }
    }
}

// ---- the cover's printed text ---------------------------------------------------------------

// Words the recogniser is sure of: 70 % or more and three letters or more (a QR pattern reads
// as short junk).
QStringList _sure_words(const PictureReading& reading) {
    // Only words the recogniser is sure of feed the promo and text-match rules; the contact rule
    // reads every word.
    QStringList out;
    static const QRegularExpression letters = _rx(QStringLiteral("\\p{L}"), false);
    for (const ReadWord& word : reading.words) {
        int count = 0;
        for (auto it = letters.globalMatch(word.text); it.hasNext(); it.next()) ++count;
        // Counts letters, not characters, so "12:30" has none and "A1" has one. Both thresholds
        // have to hold.
        if (word.confidence >= 70.0 && count >= 3) out.append(word.text);
    }
    return out;
}

// Rules on the cover's recognised text and picture facts: codes, a blank or framed picture,
// contacts, promo text, a parental-advisory badge without any explicit track, and text that
// matches nothing the release credits.
void _cover_rules(const Project& project, const PictureReading& reading, Findings& out) {
    const QString field = QStringLiteral("cover");
    // Every code the recogniser found is listed in one finding.
    if (!reading.codes.isEmpty()) {
        out.push_back(_finding(QStringLiteral("cov-qr-barcode"), WARNING,
                               QStringLiteral("На обложке найден QR-код или штрихкод («%1»). "
                                              "Площадки такие обложки не принимают — уберите "
                                              "его.")
                                   .arg(reading.codes.join(QStringLiteral("; "))),
                               field));
    }
    // A grey deviation below 2.0 counts as a blank cover. The border check runs only when the
    // cover is not blank, since a blank cover would also look framed.
    if (reading.grey_deviation < 2.0) {
        out.push_back(_finding(QStringLiteral("cov-blank"), WARNING,
                               QStringLiteral("Обложка почти однотонная. Площадки принимают такую "
                                              "картинку за ошибку — добавьте изображение или "
                                              "надпись."),
                               field));
    } else if (reading.flat_sides >= 2) {
        out.push_back(_finding(QStringLiteral("cov-border"), WARNING,
                               QStringLiteral("Похоже, у обложки есть рамка или пустые поля. "
                                              "Картинка должна заполнять весь квадрат."),
                               field));
    }
    // All words, sure or not, are joined for the contact search, so a low-confidence URL is still
    // caught.
    QStringList all;
    for (const ReadWord& word : reading.words) all.append(word.text);
    const QString text = all.join(QLatin1Char(' '));
    // Like the field contact patterns but all in one, caseless, and with ".me" and ".tv" added for
    // social links.
    static const QRegularExpression contact = _rx(QStringLiteral(
        "(?:\\b(?:https?://|www\\.)\\S+|\\b[\\w-]{2,}\\.(?:com|ru|рф|su|net|org|io|fm|info|"
        "online|site|club|music|me|tv)\\b\\S*|\\b[\\w.+-]+@[\\w-]+\\.[\\w.-]+\\b|"
        "(?:^|\\s)@[\\w.]{2,}|(?:\\+?\\d[\\s()-]*){10,})"));
    if (const auto m = contact.match(text); m.hasMatch()) {
        out.push_back(_finding(QStringLiteral("cov-url-contact"), WARNING,
                               QStringLiteral("На обложке распознан адрес или контакт: «%1». "
                                              "Ссылки, почта, телефоны и соцсети на обложке "
                                              "запрещены.")
                                   .arg(m.captured(0).trimmed()),
                               field));
    }
    // Promo detection uses only sure words, so misread fragments do not look like promotion.
    const QStringList sure = _sure_words(reading);
    const QString sure_text = sure.join(QLatin1Char(' '));
    if (const auto promo = _promo_in(sure_text)) {
        out.push_back(_finding(QStringLiteral("cov-promo-text"), WARNING,
                               QStringLiteral("На обложке распознана надпись «%1». Рекламные и "
                                              "временные надписи, цены, названия площадок и "
                                              "форматов на обложке запрещены.")
                                   .arg(*promo),
                               field));
    }
    // skel maps Cyrillic look-alike capitals to Latin, so "PARENTAL" read with some Cyrillic
    // letters still matches.
    const QString shape = skel(text);
    // Either both PARENTAL and ADVISORY anywhere, or EXPLICIT CONTENT as a phrase, counts as the
    // badge.
    const bool advisory = (_contains_words(shape, QStringLiteral("PARENTAL")) &&
                           _contains_words(shape, QStringLiteral("ADVISORY"))) ||
                          _contains_words(shape, QStringLiteral("EXPLICIT CONTENT"));
    // A single explicit track anywhere in the release allows the badge.
    const bool any_explicit = std::any_of(project.tracks.begin(), project.tracks.end(),
                                          [](const Track& t) { return t.explicit_content; });
    if (advisory && !any_explicit) {
        out.push_back(_finding(QStringLiteral("cov-pa-logo"), WARNING,
                               QStringLiteral("На обложке стоит значок Parental Advisory, но ни "
                                              "один трек не отмечен как «Explicit». Уберите "
                                              "значок или отметьте треки."),
                               field));
    }
    // Every sure word must be a word of the names and titles the release credits.
    QStringList credited = _credited_names(project);
    // Besides names, the words of the release title, album artist and label count as known, and so
    // do each track's title and version.
    credited << project.release.title << project.release.album_artist << project.release.label;
    for (const Track& track : project.tracks) credited << track.title << track.version;
    QSet<QString> known;
    for (const QString& item : credited) {
        for (const QString& word : skel(item).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            known.insert(word);
        }
    }
    // Words of the advisory badge are never reported as unknown text.
    static const QSet<QString> badge{QStringLiteral("PARENTAL"), QStringLiteral("ADVISORY"),
                                     QStringLiteral("EXPLICIT"), QStringLiteral("CONTENT")};
    QStringList unknown;
    for (const QString& word : sure) {
        for (const QString& part : skel(word).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // Parts shorter than three characters are skipped. A sure word is reported once if any
            // of its parts is unknown. Example: credits "Anna" and title "Summer" with a cover
            // reading "ANNA SUMMER SALE" report "SALE".
            if (part.size() < 3 || known.contains(part) || badge.contains(part)) continue;
            if (!unknown.contains(word)) unknown.append(word);
        }
    }
    if (!unknown.isEmpty()) {
        out.push_back(_finding(QStringLiteral("cov-text-match"), WARNING,
                               QStringLiteral("На обложке есть текст, которого нет в данных "
                                              "релиза: «%1». Надписи на обложке должны в "
                                              "точности совпадать с именем исполнителя и "
                                              "названием релиза.")
                                   .arg(unknown.join(QLatin1Char(' '))),
                               field));
    }
}

// ---- the table ----------------------------------------------------------------------------

StoreRule _rule(const char* id, RuleCategory category, QStringList stores, const char* why) {
    // Ids are plain ASCII, so Latin-1 is enough; the reason text is Russian and is read as UTF-8.
    return StoreRule{QString::fromLatin1(id), category, std::move(stores), QString::fromUtf8(why)};
}

}  // namespace

// The rule table, built once on first call. Each id here has to match the id a rule puts in its
// findings, since finding_category and find_store_rule look rules up by id. It also holds the ids
// of the basic checks, whose findings come from ruled_release_checks.
const std::vector<StoreRule>& store_rules() {
    using C = RuleCategory;
    // The category set here decides where extra_findings sorts a rule's findings.
    static const std::vector<StoreRule> rules{
        // Checks that came before the store rules: identifiers, then the audio.
        _rule("isrc-format", C::METADATA, {APPLE, SPOTIFY, YOUTUBE},
              "У каждого трека свой ISRC из 12 знаков; по нему площадки считают прослушивания и "
              "платят. Формат задан стандартом DDEX, YouTube требует его у каждой записи."),
        _rule("isrc-duplicate", C::METADATA, {APPLE, SPOTIFY, YOUTUBE},
              "Один ISRC — одна запись: два трека с одним кодом площадки склеят или отклонят."),
        _rule("upc-check-digit", C::METADATA, {APPLE, SPOTIFY},
              "UPC/EAN релиза проверяется по контрольной цифре GS1; после доставки в Apple Music "
              "его уже не изменить."),
        // Release metadata.
        _rule("rel-single-title", C::METADATA, {APPLE, SPOTIFY, QStringLiteral("Rdale")},
              "У релиза из одного трека название должно совпадать с названием трека вместе с "
              "версией; приписку «- Single» площадки добавят сами. Так пишут руководства Apple "
              "Music и Spotify."),
        _rule("rel-type-vs-tracks", C::METADATA, {APPLE, SPOTIFY, CDBABY, TUNECORE},
              "Apple Music и Spotify сами определяют тип релиза по числу треков и длительности "
              "(до 3 треков и 30 минут — сингл, 4–6 треков — EP, дальше — альбом)."),
        _rule("rel-title-type-word", C::METADATA, {SPOTIFY},
              "Слова Single, EP, Album в названии не пишут: площадки добавляют тип релиза сами. "
              "Так сказано в руководстве Spotify по метаданным."),
        _rule("rel-generic-title", C::METADATA, {APPLE},
              "Название-заготовка («Album», «Без названия») — частая причина отказа: Apple Music и "
              "дистрибьюторы требуют настоящее название."),
        _rule("rel-various-artists", C::METADATA, {BELIEVE, CATAPULT, SPOTIFY},
              "Если у треков четыре и больше разных основных исполнителей, релиз — сборник: его "
              "исполнитель «Various Artists», а у треков настоящие имена (Believe, Catapult)."),
        _rule("rel-lead-time", C::METADATA, {SPOTIFY, ZVUK, TUNECORE},
              "Модерация и доставка занимают дни: в Звуке 3–5 рабочих дней и ещё около 5 на "
              "отгрузку; заявку редакторам Spotify подают не позже чем за 7 дней."),
        _rule("rel-original-date", C::METADATA, {BELIEVE, APPLE},
              "Дата релиза — дата первого выхода; годы записи и ℗/© должны ей не противоречить "
              "(Believe отклоняет такие релизы)."),
        _rule("rel-pline-cline", C::METADATA, {BELIEVE},
              "Строки ℗ (фонограмма) и © (произведение) обязательны и состоят из года и имени "
              "владельца (стандарт DDEX, Believe)."),
        _rule("rel-label", C::METADATA, {BELIEVE, ROUTENOTE},
              "Лейбл обязателен; если вы выпускаетесь сами, это ваше имя. Названия площадок и "
              "дистрибьюторов в метаданных запрещены (RouteNote)."),
        // Titles.
        _rule("tt-feat-in-title", C::METADATA, {APPLE, SPOTIFY, QStringLiteral("DistroKid")},
              "Гостей указывают в отдельном поле: Apple Music сама добавляет «(feat. …)» в "
              "нужном виде, Spotify просит каждого артиста в своём поле."),
        _rule("tt-compound-artist", C::METADATA, {APPLE, SPOTIFY, UNITED, BELIEVE},
              "Один артист — одно поле: «A & B» или «A feat. B» в одном поле площадки считают "
              "ошибкой, если это не название группы."),
        _rule("tt-version-in-title", C::METADATA, {SYMPHONIC, BELIEVE},
              "Версия (Remix, Live, Acoustic…) пишется в поле «Версия»; площадки покажут её как "
              "«Название (Версия)»."),
        _rule("tt-original-version", C::METADATA, {APPLE, CATAPULT},
              "Основная версия трека пишется без пометок «Original Mix», «Оригинальная версия» "
              "(Apple Music через дистрибьюторов, Catapult)."),
        _rule("tt-producer-in-title", C::METADATA, {APPLE, SPOTIFY, UNITED, SUNDESIRE},
              "«prod. by» и «бит от» в названии и имени запрещены: продюсер указывается ролью."),
        _rule("tt-artist-in-title", C::METADATA, {SPOTIFY, UNITED},
              "Имя исполнителя не пишут в названии: площадки показывают его отдельно."),
        _rule("tt-generic", C::METADATA, {APPLE},
              "Временные названия вроде «Track 1» или «Instrumental» Apple Music и дистрибьюторы "
              "отклоняют, если это не настоящее название."),
        _rule("tt-promo-words", C::METADATA, {APPLE, ROUTENOTE, QStringLiteral("FUGA")},
              "В названиях, именах и лейбле нельзя писать рекламу и временные пометки "
              "(«Exclusive», «Новинка»), форматы и названия площадок."),
        _rule("tt-url-contact", C::METADATA, {ROUTENOTE, APPLE, SPOTIFY},
              "Ссылки, почта, телефоны, @ники и #хэштеги в метаданных не принимает ни одна "
              "площадка."),
        _rule("tt-all-caps", C::METADATA, {APPLE, SYMPHONIC},
              "Названия целиком заглавными буквами Apple Music исправляет сама, а часть "
              "дистрибьюторов отклоняет."),
        _rule("tt-all-lower", C::METADATA, {APPLE, SYMPHONIC},
              "Названия целиком строчными буквами Apple Music исправляет, часть дистрибьюторов "
              "отклоняет."),
        _rule("tt-random-case", C::METADATA, {APPLE, QStringLiteral("Spinnup")},
              "Случайные заглавные внутри слов («ЛюбоВь») считаются ошибкой регистра."),
        _rule("tt-en-title-case", C::METADATA, {APPLE, TUNECORE},
              "Английские названия пишут в Title Case: с заглавной все слова, кроме коротких "
              "служебных. Apple Music приводит названия к этому виду сама."),
        _rule("tt-ru-sentence-case", C::METADATA, {SYMPHONIC},
              "Русские названия пишут как предложение: с заглавной только первое слово и имена "
              "собственные (Symphonic и другие дистрибьюторы)."),
        _rule("tt-spacing-punct", C::METADATA, {APPLE, QStringLiteral("Wallstream")},
              "Лишние пробелы и повторы знаков площадки исправляют или возвращают релиз."),
        _rule("tt-emoji-special", C::METADATA, {ROUTENOTE},
              "Эмодзи и декоративные символы не входят в обычный текст; площадки их не "
              "принимают."),
        _rule("tt-duplicate", C::METADATA, {APPLE, BELIEVE, SYMPHONIC},
              "Два трека одного артиста с одинаковым названием без разной версии не принимает ни "
              "одна площадка."),
        _rule("tt-clean-explicit-words", C::METADATA, {UNITED},
              "«Clean», «Explicit», «18+» в названии не пишут: это отмечается флажком Explicit."),
        _rule("tt-self-censor", C::METADATA, {QStringLiteral("Amuse"), QStringLiteral("Unchained")},
              "Слова со звёздочками площадки не принимают: пишут слово целиком и отмечают "
              "Explicit."),
        _rule("ru-profanity", C::METADATA,
              {ZVUK, QStringLiteral("Яндекс Музыка"), QStringLiteral("VK Музыка")},
              "Мат в названии требует флажка Explicit: российские площадки ставят такому треку "
              "маркировку 18+."),
        _rule("tt-explicit-flag", C::METADATA, {APPLE, QStringLiteral("Amuse")},
              "Трек с ненормативной лексикой отмечают Explicit; неверный флажок ведёт к скрытию "
              "или снятию (Apple Music, Amuse)."),
        _rule("tt-sped-slowed", C::METADATA, {DEEZER, YOUTUBE},
              "Неофициальные ускоренные и замедленные версии Deezer удаляет, Content ID YouTube "
              "их не принимает."),
        // Artists and authors.
        _rule("art-generic", C::METADATA, {SPOTIFY, BELIEVE, QStringLiteral("Amazon Music")},
              "Имена-жанры и поисковые запросы («Sleep Music», «Relax») площадки не принимают, "
              "Believe снимает каталог таких артистов."),
        _rule("art-extra-info", C::METADATA, {CATAPULT, QStringLiteral("Interspace")},
              "В поле исполнителя только имя: без «Official», «Music», ролей и скобок."),
        _rule("art-featured-eq-main", C::METADATA, {UNITED, CATAPULT},
              "Один и тот же артист не может быть и основным, и приглашённым в одном треке."),
        _rule("art-consistency", C::METADATA, {SPOTIFY, CATAPULT},
              "Имя артиста пишут везде одинаково, иначе площадки заведут две страницы артиста."),
        _rule("art-authors-legal", C::METADATA, {ZVUK, BELIEVE},
              "Авторы музыки и текста — настоящие имя и фамилия, не псевдонимы: это вторая по "
              "частоте причина отказа в Звуке."),
        _rule("art-composer-missing", C::METADATA, {ZVUK, BELIEVE},
              "У каждого трека должен быть композитор, у трека со словами — автор текста "
              "(Звук, Believe)."),
        // Audio.
        _rule("aud-unreadable", C::AUDIO, {},
              "Файл, который не прочитался как звук при добавлении, остановит сборку на "
              "середине."),
        _rule("aud-damaged", C::AUDIO, {BELIEVE, SPOTIFY},
              "Повреждённый или обрезанный файл площадки не принимают; проверка декодирует "
              "каждый файл целиком."),
        _rule("aud-picture", C::AUDIO, {},
              "Повреждённую картинку внутри аудиофайла в готовый файл не переносим: обложка "
              "релиза встраивается заново."),
        _rule("aud-lossless", C::AUDIO, {SPOTIFY, SYMPHONIC, CATAPULT},
              "Площадкам нужен мастер без потерь; сжатый файл, переведённый в WAV, остаётся "
              "сжатым."),
        _rule("aud-true-peak", C::AUDIO, {SPOTIFY},
              "Spotify советует истинный пик не выше −1 dBTP: при сжатии громче искажается."),
        _rule("aud-sample-rate", C::AUDIO, {APPLE, SPOTIFY, BELIEVE},
              "Apple Music принимает 44,1–192 кГц, Spotify — от 44,1 кГц; Believe берёт Hi-Res "
              "только до 96 кГц."),
        _rule("aud-bit-depth", C::AUDIO, {APPLE, SPOTIFY},
              "Нужны 16 или 24 бита целыми числами; 32 бита с плавающей точкой Apple не "
              "принимает."),
        _rule("aud-channels", C::AUDIO, {APPLE, SPOTIFY, CATAPULT},
              "Нужен стерео-файл из двух каналов; многоканальный звук сдают отдельной поставкой."),
        _rule("aud-min-duration", C::AUDIO, {BELIEVE, SUNDESIRE, DEEZER},
              "Треки короче 30 секунд не оплачиваются и считаются спамом; интро и интерлюдии "
              "внутри альбома — исключение."),
        _rule("aud-silent-noise", C::AUDIO, {DEEZER, SPOTIFY},
              "Тихие треки и треки из одного шума площадки считают мошенничеством и удаляют "
              "(Deezer), Spotify платит за них меньше."),
        _rule("aud-edge-silence", C::AUDIO, {BELIEVE, SUNDESIRE},
              "Тишина в начале и в конце — не больше 10 секунд (у строгих дистрибьюторов — 5); "
              "длинные паузы и скрытые треки не принимают."),
        _rule("aud-dual-mono", C::AUDIO, {APPLE},
              "Одинаковые левый и правый каналы — это моно; Apple Music принимает его, только "
              "если стерео-версии нет, часть магазинов отклоняет."),
        _rule("aud-clipping", C::AUDIO, {BELIEVE, SUNDESIRE},
              "Звук без клиппинга и искажений; Sun Desire просит пик не выше −0,3 dBFS."),
        _rule("aud-wav-header", C::AUDIO, {SPOTIFY},
              "Spotify принимает WAV только с заголовком WAVE_FORMAT_PCM (0x0001) и без данных "
              "после звука; FLAC подходит всегда."),
        _rule("aud-same-format", C::AUDIO, {BELIEVE},
              "Believe просит не смешивать форматы в одном релизе."),
        // Cover.
        _rule("cov-qr-barcode", C::COVER, {CDBABY, FRESHTUNES, QStringLiteral("Labelcaster")},
              "QR-коды и штрихкоды на обложке дистрибьюторы не принимают."),
        _rule("cov-url-contact", C::COVER, {APPLE, CDBABY, UNITED},
              "Ссылки, почта, телефоны и соцсети на обложке запрещены (Apple Music, CD Baby)."),
        _rule("cov-promo-text", C::COVER, {APPLE, CDBABY, TUNECORE},
              "Цены, «New», «Exclusive», даты, названия площадок и форматов на обложке "
              "запрещены."),
        _rule("cov-pa-logo", C::COVER, {QStringLiteral("iMusician"), QStringLiteral("Unchained")},
              "Значок Parental Advisory ставят, только если в релизе есть трек с флажком "
              "Explicit."),
        _rule("cov-text-match", C::COVER, {TUNECORE, CDBABY, QStringLiteral("Spinnup")},
              "Текст на обложке должен совпадать с данными релиза: это самая частая причина "
              "отказа в TuneCore."),
        _rule("cov-blank", C::COVER, {QStringLiteral("Wallstream"), QStringLiteral("SoundCloud")},
              "Однотонную или пустую обложку площадки принимают за ошибку."),
        _rule("cov-border", C::COVER, {QStringLiteral("Boomkit")},
              "Картинка должна заполнять весь квадрат: рамки и пустые поля не принимают."),
    };
    return rules;
}

// Linear search of the table; an empty id, or one not in the table, gives nullptr.
const StoreRule* find_store_rule(const QString& id) {
    if (id.isEmpty()) return nullptr;
    for (const StoreRule& rule : store_rules()) {
        if (rule.id == id) return &rule;
    }
    return nullptr;
}

// Used as the sort key in extra_findings.
RuleCategory finding_category(const RuledIssue& issue) {
    const StoreRule* rule = find_store_rule(issue.rule);
    // Findings whose id is not in the table count as metadata.
    return rule ? rule->category : RuleCategory::METADATA;
}

// Shared comparison form for all text rules: compatibility forms composed, case folded, ё read as
// е, every character that is not a letter, digit, space or combining mark replaced by a space, and
// white space collapsed. Example: "Ёлка — Remix!" becomes "елка remix".
QString norm(const QString& text) {
    // NFKC turns fullwidth and other compatibility letters into plain ones before case folding.
    QString s = text.normalized(QString::NormalizationForm_KC).toCaseFolded();
    // Needed because NFKC and case folding keep ё and е apart, while the two are often written
    // interchangeably.
    s.replace(QChar(u'ё'), QChar(u'е'));
    for (QChar& c : s) {
        // Marks are kept so letters that NFKC leaves decomposed keep their accents and are not
        // split into two words.
        if (!c.isLetterOrNumber() && !c.isSpace() && !c.isMark()) c = QLatin1Char(' ');
    }
    return s.simplified();
}

// Upper-case comparison form for recognised cover text: norm, then upper case, then Cyrillic
// capitals that look like Latin ones replaced by those Latin letters. Example: "Вера" gives "ВЕРА"
// and then "BEPA".
QString skel(const QString& text) {
    static const QMap<QChar, QChar> look_alike{
        {QChar(u'А'), QLatin1Char('A')}, {QChar(u'В'), QLatin1Char('B')},
        {QChar(u'Е'), QLatin1Char('E')}, {QChar(u'К'), QLatin1Char('K')},
        {QChar(u'М'), QLatin1Char('M')}, {QChar(u'Н'), QLatin1Char('H')},
        {QChar(u'О'), QLatin1Char('O')}, {QChar(u'Р'), QLatin1Char('P')},
        {QChar(u'С'), QLatin1Char('C')}, {QChar(u'Т'), QLatin1Char('T')},
        {QChar(u'У'), QLatin1Char('Y')}, {QChar(u'Х'), QLatin1Char('X')}};
    // Upper case comes first, so the look-alike map only needs capital keys.
    QString out = norm(text).toUpper();
    // Characters that are not in the map are kept as they are.
    for (QChar& c : out) c = look_alike.value(c, c);
    return out;
}

// Splits the title into word and gap tokens and capitalises each word's first letter, except small
// words in the middle of a phrase. All-caps words stay as they are, and "feat" or "with" right
// after an opening bracket become lower-case. Example: "the end of the road (feat. anna)" becomes
// "The End of the Road (feat. Anna)".
QString suggest_title_case(const QString& title) {
    struct Token {
        QString text;
        bool word;
    };
    // Apostrophes are part of a word, so "don't" is one token and becomes "Don't".
    static const QRegularExpression word_rx = _rx(QStringLiteral("[A-Za-z0-9'’\\p{L}]+"), false);
    std::vector<Token> tokens;
    qsizetype at = 0;
    // Tokens alternate between gaps and words, and together they cover the title exactly, so
    // joining them restores every character that is not changed.
    for (auto it = word_rx.globalMatch(title); it.hasNext();) {
        const auto m = it.next();
        if (m.capturedStart() > at)
            tokens.push_back({title.mid(at, m.capturedStart() - at), false});
        tokens.push_back({m.captured(0), true});
        at = m.capturedEnd();
    }
    // The tail after the last word is kept as a gap.
    if (at < title.size()) tokens.push_back({title.mid(at), false});

    std::vector<std::size_t> words;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].word) words.push_back(i);
    }
    // A title with no word at all is returned unchanged.
    if (words.empty()) return title;
    // The first and the last word always get a capital, even when they are small words: "the" at
    // the start becomes "The".
    std::set<std::size_t> force{words.front(), words.back()};
    // A word after an opening bracket, a spaced dash or slash, or a colon ending the gap starts a
    // new phrase. Example: in "Part 1: the beginning" the word "the" becomes "The".
    static const QRegularExpression opens =
        _rx(QStringLiteral("[(\\[]|\\s[-–—/]\\s|:\\s*$"), false);
    static const QRegularExpression closes = _rx(QStringLiteral("[)\\]]"), false);
    for (std::size_t k = 0; k < words.size(); ++k) {
        const std::size_t i = words[k];
        // The gap before the word decides whether it opens a phrase.
        if (i > 0 && !tokens[i - 1].word && opens.match(tokens[i - 1].text).hasMatch()) {
            force.insert(i);
        }
        // A word right before a closing bracket ends a phrase, so "(Made for You)" keeps "You"
        // capitalised.
        if (i + 1 < tokens.size() && !tokens[i + 1].word &&
            closes.match(tokens[i + 1].text).hasMatch()) {
            force.insert(i);
        }
    }
    QString out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        QString text = tokens[i].text;
        // Gap tokens are copied unchanged.
        if (tokens[i].word) {
            const QString lower = text.toLower();
            const bool after_bracket = i > 0 && !tokens[i - 1].word &&
                                       (tokens[i - 1].text.endsWith(QLatin1Char('(')) ||
                                        tokens[i - 1].text.endsWith(QLatin1Char('[')));
            // A word of two or more letters in all capitals, such as "DNA", is kept; a single
            // letter such as "A" is not.
            const bool capitals = text.size() > 1 && text == text.toUpper() && text != lower;
            if (capitals) {
                // acronyms and stylings stay
            } else if ((lower == QLatin1String("feat") || lower == QLatin1String("with")) &&
                       after_bracket) {
                // Only right after "(" or "[", so "Song (feat. Anna)" keeps lower-case "feat"
                // while "Feat" elsewhere is capitalised.
                text = lower;
            } else if (!force.contains(i) && _small_words().contains(lower)) {
                // Small words are lowered, and "OF" never gets here because the capitals branch
                // keeps it.
                text = lower;
            } else {
                // Only the first letter is raised. The rest of the word is left as typed, so
                // "mcDonald" becomes "McDonald".
                text[0] = text[0].toUpper();
            }
        }
        out += text;
    }
    return out;
}

namespace {

// The text field a finding names, in a copy of the project.
QString* _field_of(Project& project, const RuledIssue& finding) {
    // Maps a finding back to the text member it names, so that _fixed can edit it. Keys that are
    // not text fields give nullptr.
    const QString& key = finding.field;
    // Without a track number the finding concerns the release, and release keys are looked up.
    if (!finding.track) {
        Release& r = project.release;
        if (key == QLatin1String("artist")) return &r.artist;
        if (key == QLatin1String("release_title")) return &r.title;
        if (key == QLatin1String("album_artist")) return &r.album_artist;
        if (key == QLatin1String("genre")) return &r.genre;
        if (key == QLatin1String("label")) return &r.label;
        if (key == QLatin1String("p_owner")) return &r.p_owner;
        if (key == QLatin1String("c_owner")) return &r.c_owner;
        return nullptr;
    }
    // The first track with the finding's number decides. An unknown key on that track gives
    // nullptr, and later tracks with the same number are not tried.
    for (Track& t : project.tracks) {
        if (t.number != *finding.track) continue;
        if (key == QLatin1String("title")) return &t.title;
        if (key == QLatin1String("artist")) return &t.artist;
        if (key == QLatin1String("version")) return &t.version;
        if (key == QLatin1String("featuring")) return &t.featuring;
        if (key == QLatin1String("composer")) return &t.composer;
        if (key == QLatin1String("lyricist")) return &t.lyricist;
        if (key == QLatin1String("genre")) return &t.genre;
        return nullptr;
    }
    return nullptr;
}

// Track by number in the given copy, so the pointer edits that copy; nullptr for release findings
// or an unknown number.
Track* _track_of(Project& project, const RuledIssue& finding) {
    if (!finding.track) return nullptr;
    for (Track& t : project.tracks) {
        if (t.number == *finding.track) return &t;
    }
    return nullptr;
}

// The text without the guest mention and the guest's name, when `text` names one.
std::optional<std::pair<QString, QString>> _split_guest(const QString& text,
                                                        const QStringList& names) {
    // start is the marker's index and guest_start the index of the guest text; both stay −1 when
    // no guest marker is found.
    qsizetype start = -1;
    qsizetype guest_start = -1;
    // Uses the same hard-then-soft order as _guest_marker, so the fix removes the marker that the
    // finding quoted.
    if (const auto m = _feat_hard().match(text); m.hasMatch()) {
        start = m.capturedStart(1);
        guest_start = m.capturedStart(2);
    } else {
        // A soft marker counts only when a credited name follows, as in the rule.
        for (auto it = _feat_soft().globalMatch(text); it.hasNext();) {
            const auto s = it.next();
            if (_starts_with_name(s.captured(2), names)) {
                start = s.capturedStart(1);
                guest_start = s.capturedStart(2);
                break;
            }
        }
    }
    // Returns nothing when no marker is found; the fix is then unavailable.
    if (start < 0) return std::nullopt;
    // Walks back over spaces before the marker to see whether it sits inside brackets.
    qsizetype open = start - 1;
    while (open >= 0 && text[open].isSpace()) --open;
    QString rest;
    QString guest;
    // Example: "Summer (feat. Anna)" has the marker at index 8 and "(" at 7. The guest is "Anna",
    // up to ")" at 18, and the rest is "Summer " with nothing after the bracket, which gives
    // "Summer".
    if (open >= 0 && (text[open] == QLatin1Char('(') || text[open] == QLatin1Char('['))) {
        const QChar closing = text[open] == QLatin1Char('(') ? QLatin1Char(')') : QLatin1Char(']');
        // The closing bracket is searched from the guest onwards. Without one, the guest runs to
        // the end of the text.
        qsizetype close = text.indexOf(closing, guest_start);
        // With close at the end of the text, mid(close + 1) below returns nothing, so the rest is
        // just the text before the bracket.
        if (close < 0) close = text.size();
        guest = text.mid(guest_start, close - guest_start);
        // Text after the closing bracket is kept, so "Summer (feat. Anna) [Live]" keeps "[Live]".
        rest = text.left(open) + text.mid(close + 1);
    } else {
        guest = text.mid(guest_start);
        // Without brackets everything after the marker is the guest: "Summer - feat. Anna" gives
        // guest "Anna" and rest "Summer - ".
        rest = text.left(start);
    }
    guest = guest.simplified();
    rest = rest.simplified();
    // Removes a dash or comma left hanging at the end, so "Summer -" becomes "Summer".
    static const QRegularExpression trailing = _rx(QStringLiteral("\\s*[-–—,]\\s*$"));
    rest.remove(trailing);
    // An empty title or an empty guest would lose data, so no fix is offered then.
    if (guest.isEmpty() || rest.isEmpty()) return std::nullopt;
    return std::make_pair(rest, guest);
}

// Applies the automatic fix for a finding to a copy of the project and returns that copy, or
// nothing when the rule has no fix or the fix would not make sense. The input project is never
// changed.
std::optional<Project> _fixed(const Project& project, const RuledIssue& finding) {
    // The copy is made first, so the field and track pointers below point into it.
    Project out = project;
    QString* field = _field_of(out, finding);
    // Findings on non-text fields (release_type, tracks, cover and others) have no fix.
    if (!field) return std::nullopt;
    const QString& rule = finding.rule;
    // Moves the guest to Featuring. The title or version gets the text without the guest mention,
    // and the guest is appended unless Featuring already names that person.
    if (rule == QLatin1String("tt-feat-in-title")) {
        Track* track = _track_of(out, finding);
        // The names come from the original project; they are the same as in the copy, since
        // nothing has changed yet.
        const auto split = _split_guest(*field, _credited_names(project));
        if (!track || !split) return std::nullopt;
        *field = split->first;
        // The guest is compared with the current Featuring names after norm, so "ANNA" is not
        // added again next to "Anna".
        const QStringList guests = _names(track->featuring);
        const bool credited = std::any_of(guests.begin(), guests.end(), [&](const QString& name) {
            return norm(name) == norm(split->second);
        });
        // An existing list is extended with ", ", which _names splits again on the next check.
        if (!credited) {
            track->featuring = _blank(track->featuring) ? split->second
                                                        : track->featuring.trimmed() +
                                                              QStringLiteral(", ") + split->second;
        }
        return out;
    }
    // Moves a trailing version label from the title into the version field. It is refused when the
    // title would become empty, or when the version already holds a different label, because
    // overwriting it would lose data.
    if (rule == QLatin1String("tt-version-in-title")) {
        Track* track = _track_of(out, finding);
        const auto bracket = _trailing_bracket(*field);
        // Only title findings are fixed; the field check keeps the fix from cutting the bracket
        // off another field.
        if (!track || !bracket || finding.field != QLatin1String("title")) return std::nullopt;
        // left(start) drops the bracket and the white space before it: "Night (Remix)" becomes
        // "Night".
        const QString title = field->left(bracket->start).trimmed();
        if (title.isEmpty()) return std::nullopt;
        // When the version already equals the label, only the title is changed.
        if (!_blank(track->version) && norm(track->version) != norm(bracket->text)) {
            return std::nullopt;
        }
        *field = title;
        // The version keeps its existing value when it already matches.
        if (_blank(track->version)) track->version = bracket->text;
        return out;
    }
    // Collapses white space, including at the edges. A field that only breaks the comma or "!!!"
    // part of the spacing rule is not changed, so no fix is offered for it.
    if (rule == QLatin1String("tt-spacing-punct")) {
        const QString simplified = field->simplified();
        // An unchanged result means there is nothing to fix.
        if (simplified == *field) return std::nullopt;
        *field = simplified;
        return out;
    }
    // Replaces the field with the suggested Title Case of its trimmed text.
    if (rule == QLatin1String("tt-en-title-case")) {
        const QString suggested = suggest_title_case(field->trimmed());
        if (suggested == *field) return std::nullopt;
        *field = suggested;
        return out;
    }
    return std::nullopt;
}

}  // namespace

// The fix button's label, given only when _fixed would change something, so no button appears for
// a fix that would do nothing.
std::optional<QString> fix_label(const Project& project, const RuledIssue& finding) {
    // The whole fix is computed just to learn whether it applies.
    if (!_fixed(project, finding)) return std::nullopt;
    const QString& rule = finding.rule;
    if (rule == QLatin1String("tt-feat-in-title")) return QStringLiteral("Перенести в «Featuring»");
    if (rule == QLatin1String("tt-version-in-title")) return QStringLiteral("Перенести в «Версия»");
    if (rule == QLatin1String("tt-spacing-punct")) return QStringLiteral("Убрать лишние пробелы");
    // Only tt-en-title-case is left at this point, since _fixed returns a value for four rules
    // only. Its field exists because _fixed just found it, and the label quotes the suggested
    // title.
    Project copy = project;
    return QStringLiteral("Применить «%1»")
        .arg(suggest_title_case(_field_of(copy, finding)->trimmed()));
}

// When no fix applies the project is returned unchanged, so callers can always use the result.
Project apply_fix(const Project& project, const RuledIssue& finding) {
    return _fixed(project, finding).value_or(project);
}

// Identity of a finding for comparison across runs: two findings give the same key only when rule,
// track, field and message all match. The unit separator keeps the parts apart as long as they do
// not contain it.
QString finding_key(const RuledIssue& finding) {
    return finding.rule + QLatin1Char('\x1f') +
           (finding.track ? QString::number(*finding.track) : QString()) + QLatin1Char('\x1f') +
           finding.field + QLatin1Char('\x1f') + finding.message;
}

// Runs every store rule on the project in a fixed order: release metadata, titles, artists and
// authors, probe facts, then the cover when a cover reading is present. The output keeps this
// order until extra_findings sorts it.
std::vector<RuledIssue> store_findings(const Project& project, const StoreFacts& facts) {
    Findings out;
    _rel_single_title(project, out);
    _rel_type_vs_tracks(project, out);
    _rel_title_type_word(project, out);
    _rel_generic_title(project, out);
    _rel_various_artists(project, out);
    _rel_lead_time(project, facts, out);
    _rel_original_date(project, facts, out);
    _rel_pline_cline(project, out);
    _rel_label(project, out);
    _tt_feat_in_title(project, out);
    _tt_compound_artist(project, out);
    _tt_version_in_title(project, out);
    _tt_original_version(project, out);
    _tt_producer_in_title(project, out);
    _tt_artist_in_title(project, out);
    _tt_generic(project, out);
    _tt_promo_words(project, out);
    _tt_url_contact(project, out);
    _tt_case(project, out);
    _tt_en_title_case(project, out);
    _tt_ru_sentence_case(project, out);
    _tt_spacing_punct(project, out);
    _tt_emoji_special(project, out);
    _tt_duplicate(project, out);
    _tt_clean_explicit_words(project, out);
    _tt_self_censor(project, out);
    _profanity(project, out);
    _tt_sped_slowed(project, out);
    _art_generic(project, out);
    _art_extra_info(project, out);
    _art_featured_eq_main(project, out);
    _art_consistency(project, out);
    _art_authors(project, out);
    _aud_probe_facts(project, out);
    // A missing cover reading means that no cover rule runs.
    if (facts.cover) _cover_rules(project, *facts.cover, out);
    return out;
}

// The full list of findings beyond the basic checks: unreadable files, the basic release checks,
// the store rules, then the decoded-audio facts, stable-sorted by rule category.
std::vector<RuledIssue> extra_findings(const Project& project, const AudioChecks& audio,
                                       const StoreFacts& facts) {
    Findings out;
    // A file that could not be read as audio when it was added would only fail the build
    // halfway, after the other tracks were converted.
    for (const Track& track : project.tracks) {
        if (!probe_failed(track)) continue;
        out.push_back(_finding(
            QStringLiteral("aud-unreadable"), ERROR,
            QStringLiteral("Трек № %1: аудиофайл «%2» не удалось прочитать. "
                           "Уберите трек или замените файл.")
                .arg(QString::number(track.number), QDir::toNativeSeparators(track.source)),
            QStringLiteral("tracks"), track.number));
    }
    // The findings of ruled_release_checks are moved into out rather than copied.
    for (RuledIssue& issue : ruled_release_checks(project, audio)) out.push_back(std::move(issue));
    for (RuledIssue& issue : store_findings(project, facts)) out.push_back(std::move(issue));
    // The decode facts come after the store findings, so after the stable sort they follow the
    // probe findings within their category.
    _aud_decode_facts(project, audio, out);
    // A stable sort keeps each category's findings in the order they were added; categories follow
    // the RuleCategory enum's order.
    std::stable_sort(out.begin(), out.end(), [](const RuledIssue& a, const RuledIssue& b) {
        return finding_category(a) < finding_category(b);
    });
    return out;
}

}  // namespace vornax
