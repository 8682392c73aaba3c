#include "vornax_music/domain/store_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace vornax {
namespace {

const QDate TODAY(2026, 12, 15);

Track track(int number, const QString& title) {
    Track t(QStringLiteral("/music/%1.flac").arg(number), number);
    t.title = title;
    t.artist = QStringLiteral("Сирин");
    t.composer = QStringLiteral("Ирина Белова");
    t.lyricist = QStringLiteral("Пётр Смирнов");
    t.isrc = QStringLiteral("RUA01260000%1").arg(number);
    t.info.format = QStringLiteral("FLAC");
    t.info.sample_rate = 48000;
    t.info.bit_depth = 24;
    t.info.channels = 2;
    t.info.duration = 200.0;
    return t;
}

// A release with its metadata written as the stores want it: four tracks of one artist, an EP.
Project good_release() {
    Project project;
    Release& release = project.release;
    release.artist = QStringLiteral("Сирин");
    release.title = QStringLiteral("Ночной город");
    release.release_type = ReleaseType::EP;
    release.release_date = QDate(2027, 1, 22);
    release.recording_year = 2026;
    release.copyright_year = 2027;
    release.language = QStringLiteral("ru");
    release.label = QStringLiteral("Ночные записи");
    release.p_owner = QStringLiteral("Ирина Белова");
    release.c_owner = QStringLiteral("Ирина Белова");
    release.upc = QStringLiteral("4601234567893");
    project.tracks = {
        track(1, QStringLiteral("Ночной город")), track(2, QStringLiteral("Где-то рядом")),
        track(3, QStringLiteral("Небо над Невой")), track(4, QStringLiteral("Последний трамвай"))};
    return project;
}

std::vector<RuledIssue> findings(const Project& project) {
    StoreFacts facts;
    facts.today = TODAY;
    return store_findings(project, facts);
}

std::string describe(const std::vector<RuledIssue>& issues) {
    std::string out;
    for (const RuledIssue& issue : issues) {
        out += issue.rule.toStdString() + " " + issue.severity.toStdString() + ": " +
               issue.message.toStdString() + "\n";
    }
    return out;
}

TEST(StoreRules, AGoodReleaseHasNoFindingAboveAdvice) {
    const std::vector<RuledIssue> issues = findings(good_release());
    for (const RuledIssue& issue : issues) {
        EXPECT_EQ(issue.severity, ADVICE) << describe(issues);
    }
    EXPECT_TRUE(issues.empty()) << describe(issues);
}

TEST(StoreRules, TableIdsAreUniqueAndKnown) {
    std::set<QString> ids;
    for (const StoreRule& rule : store_rules()) {
        EXPECT_TRUE(ids.insert(rule.id).second) << rule.id.toStdString();
        EXPECT_FALSE(rule.why.isEmpty()) << rule.id.toStdString();
    }
    EXPECT_EQ(find_store_rule(QStringLiteral("tt-duplicate"))->category, RuleCategory::METADATA);
    EXPECT_EQ(find_store_rule(QString()), nullptr);
    EXPECT_EQ(find_store_rule(QStringLiteral("no-such-rule")), nullptr);
}

using Change = std::function<void(Project&)>;

struct Case {
    const char* name;
    Change change;
    const char* rule;
    const char* severity;  // nullptr: the rule must not fire
    int track = 0;         // the finding's track; 0 for a release-level finding
};

void title(Project& p, int n, const char* text) { p.tracks[n - 1].title = QString::fromUtf8(text); }

TEST(StoreRules, EachRuleFiresOnItsCaseAndSparesTheTraps) {
    const Case cases[] = {
        // Release.
        {"single titled unlike its track",
         [](Project& p) {
             p.tracks.erase(p.tracks.begin() + 1, p.tracks.end());
             p.tracks[0].version = QStringLiteral("Acoustic");
             p.release.release_type = ReleaseType::SINGLE;
         },
         "rel-single-title", "warning"},
        {"single with its version in the title",
         [](Project& p) {
             p.tracks.erase(p.tracks.begin() + 1, p.tracks.end());
             p.tracks[0].version = QStringLiteral("Acoustic");
             p.release.title = QStringLiteral("Ночной город (Acoustic)");
             p.release.release_type = ReleaseType::SINGLE;
         },
         "rel-single-title", nullptr},
        {"four tracks typed as a single",
         [](Project& p) { p.release.release_type = ReleaseType::SINGLE; }, "rel-type-vs-tracks",
         "advice"},
        {"type word in the release title",
         [](Project& p) { p.release.title = QStringLiteral("Ночной город EP"); },
         "rel-title-type-word", "warning"},
        {"trap: Deep is no EP", [](Project& p) { p.release.title = QStringLiteral("Deep"); },
         "rel-title-type-word", nullptr},
        {"placeholder release title", [](Project& p) { p.release.title = QStringLiteral("Album"); },
         "rel-generic-title", "warning"},
        {"four main artists without Various Artists",
         [](Project& p) {
             const char* names[] = {"Сирин", "Алконост", "Гамаюн", "Феникс"};
             for (int i = 0; i < 4; ++i) p.tracks[i].artist = QString::fromUtf8(names[i]);
         },
         "rel-various-artists", "warning"},
        {"Various Artists as a track artist",
         [](Project& p) { p.tracks[1].artist = QStringLiteral("Various Artists"); },
         "rel-various-artists", "warning", 2},
        {"release in three days", [](Project& p) { p.release.release_date = TODAY.addDays(3); },
         "rel-lead-time", "warning"},
        {"release tomorrow", [](Project& p) { p.release.release_date = TODAY.addDays(1); },
         "rel-lead-time", "warning"},
        // A new project's date field shows today: left as it is, it is no plan to warn about.
        {"trap: the new project's date, today", [](Project& p) { p.release.release_date = TODAY; },
         "rel-lead-time", nullptr},
        {"release a week ago", [](Project& p) { p.release.release_date = TODAY.addDays(-7); },
         "rel-lead-time", "advice"},
        {"release in ten days", [](Project& p) { p.release.release_date = TODAY.addDays(10); },
         "rel-lead-time", "advice"},
        {"recorded after the release",
         [](Project& p) {
             p.release.release_date = QDate(2025, 5, 1);
             p.release.recording_year = 2026;
             p.release.copyright_year = 2025;
         },
         "rel-original-date", "warning"},
        {"no phonogram owner", [](Project& p) { p.release.p_owner.clear(); }, "rel-pline-cline",
         "warning"},
        {"owner typed with its sign and year",
         [](Project& p) { p.release.c_owner = QStringLiteral("© 2026 Ирина Белова"); },
         "rel-pline-cline", "warning"},
        {"no label", [](Project& p) { p.release.label.clear(); }, "rel-label", "warning"},
        {"store name as label",
         [](Project& p) { p.release.label = QStringLiteral("Spotify Records"); }, "rel-label",
         "warning"},
        // Guests and versions.
        {"feat. in a title", [](Project& p) { title(p, 1, "Любовь (feat. Баста)"); },
         "tt-feat-in-title", "warning", 1},
        {"при уч. in a title", [](Project& p) { title(p, 2, "Ночь при уч. Мот"); },
         "tt-feat-in-title", "warning", 2},
        {"x before a credited guest",
         [](Project& p) {
             title(p, 1, "Любовь x Баста");
             p.tracks[3].featuring = QStringLiteral("Баста");
         },
         "tt-feat-in-title", "warning", 1},
        {"trap: Malcolm X", [](Project& p) { title(p, 1, "Malcolm X"); }, "tt-feat-in-title",
         nullptr},
        {"trap: Rock & Roll", [](Project& p) { title(p, 1, "Rock & Roll"); }, "tt-feat-in-title",
         nullptr},
        {"trap: A Feat of Strength", [](Project& p) { title(p, 1, "A Feat of Strength"); },
         "tt-feat-in-title", nullptr},
        {"feat. in the artist field",
         [](Project& p) { p.tracks[2].artist = QStringLiteral("Сирин feat. Баста"); },
         "tt-compound-artist", "warning", 3},
        {"two credited artists in one field",
         [](Project& p) {
             p.tracks[2].artist = QStringLiteral("Сирин & Баста");
             p.tracks[0].featuring = QStringLiteral("Баста");
         },
         "tt-compound-artist", "warning", 3},
        {"trap: an established duo",
         [](Project& p) {
             p.release.artist = QStringLiteral("Simon & Garfunkel");
             for (Track& t : p.tracks) t.artist = QStringLiteral("Simon & Garfunkel");
         },
         "tt-compound-artist", nullptr},
        {"version word in the title", [](Project& p) { title(p, 4, "Последний трамвай (Remix)"); },
         "tt-version-in-title", "warning", 4},
        {"live recording in the title",
         [](Project& p) { title(p, 4, "Последний трамвай (Live at Стадион)"); },
         "tt-version-in-title", "warning", 4},
        {"trap: a bracket that is no version",
         [](Project& p) { title(p, 4, "Последний трамвай (Часть первая)"); }, "tt-version-in-title",
         nullptr},
        {"Original Mix as the version",
         [](Project& p) { p.tracks[1].version = QStringLiteral("Original Mix"); },
         "tt-original-version", "warning", 2},
        {"producer in the title", [](Project& p) { title(p, 2, "Track (prod. by Kid)"); },
         "tt-producer-in-title", "warning", 2},
        {"producer in Russian", [](Project& p) { title(p, 2, "Песня (прод. Кидд)"); },
         "tt-producer-in-title", "warning", 2},
        {"trap: Product", [](Project& p) { title(p, 2, "Product"); }, "tt-producer-in-title",
         nullptr},
        {"trap: The Prodigy",
         [](Project& p) { p.tracks[2].artist = QStringLiteral("The Prodigy"); },
         "tt-producer-in-title", nullptr},
        {"artist name before the title", [](Project& p) { title(p, 3, "Сирин - Небо"); },
         "tt-artist-in-title", "warning", 3},
        {"trap: the artist's name as a word",
         [](Project& p) {
             for (Track& t : p.tracks) t.artist = QStringLiteral("Луна");
             p.release.artist = QStringLiteral("Луна");
             title(p, 3, "Луна над городом");
         },
         "tt-artist-in-title", "advice", 3},
        {"Track 1", [](Project& p) { title(p, 1, "Track 1"); }, "tt-generic", "warning", 1},
        {"a DAW file name", [](Project& p) { title(p, 1, "mixdown_v2.wav"); }, "tt-generic",
         "warning", 1},
        {"trap: Intro", [](Project& p) { title(p, 1, "Intro"); }, "tt-generic", nullptr},
        {"promo words", [](Project& p) { title(p, 2, "Где-то рядом (Премьера 2026)"); },
         "tt-promo-words", "warning", 2},
        {"Official Video", [](Project& p) { title(p, 2, "Summer (Official Video)"); },
         "tt-promo-words", "warning", 2},
        {"trap: New York", [](Project& p) { title(p, 2, "New York"); }, "tt-promo-words", nullptr},
        {"trap: I Believe", [](Project& p) { title(p, 2, "I Believe"); }, "tt-promo-words",
         nullptr},
        // Certain refusals: errors.
        {"a link in a title", [](Project& p) { title(p, 3, "Слушай www.sirin.ru"); },
         "tt-url-contact", "error", 3},
        {"an e-mail in the label",
         [](Project& p) { p.release.label = QStringLiteral("sirin@mail.ru"); }, "tt-url-contact",
         "error"},
        {"a handle among the guests",
         [](Project& p) { p.tracks[0].featuring = QStringLiteral("@basta"); }, "tt-url-contact",
         "error", 1},
        {"a hashtag is a warning", [](Project& p) { title(p, 1, "Лето #хит"); }, "tt-url-contact",
         "warning", 1},
        {"trap: a full stop between words", [](Project& p) { title(p, 1, "Love.Me"); },
         "tt-url-contact", nullptr},
        {"same artist, title and version", [](Project& p) { title(p, 3, "Ночной город"); },
         "tt-duplicate", "error", 3},
        {"trap: the same title as another version",
         [](Project& p) {
             title(p, 3, "Ночной город");
             p.tracks[2].version = QStringLiteral("Acoustic");
         },
         "tt-duplicate", nullptr},
        {"guest equal to the main artist",
         [](Project& p) { p.tracks[1].featuring = QStringLiteral("Сирин"); },
         "art-featured-eq-main", "error", 2},
        // Casing.
        {"all capitals", [](Project& p) { title(p, 1, "НОЧНОЙ ГОРОД"); }, "tt-all-caps", "warning",
         1},
        {"trap: an acronym", [](Project& p) { title(p, 1, "DNA"); }, "tt-all-caps", nullptr},
        {"all lower case", [](Project& p) { title(p, 1, "ночной город"); }, "tt-all-lower",
         "warning", 1},
        {"random capitals", [](Project& p) { title(p, 1, "ЛюбоВь"); }, "tt-random-case", "warning",
         1},
        {"trap: iPhone and McCartney", [](Project& p) { title(p, 1, "iPhone McCartney"); },
         "tt-random-case", nullptr},
        {"English title case",
         [](Project& p) {
             p.release.language = QStringLiteral("en");
             title(p, 1, "In My life");
         },
         "tt-en-title-case", "advice", 1},
        {"trap: Dirty Dancing is title case already",
         [](Project& p) {
             p.release.language = QStringLiteral("en");
             title(p, 1, "Dirty Dancing");
         },
         "tt-en-title-case", nullptr},
        {"Russian title case", [](Project& p) { title(p, 4, "Последний Трамвай Через Город"); },
         "tt-ru-sentence-case", "advice", 4},
        {"double space", [](Project& p) { title(p, 2, "Где-то  рядом"); }, "tt-spacing-punct",
         "warning", 2},
        {"trap: an ellipsis and AC/DC", [](Project& p) { title(p, 2, "AC/DC ждёт..."); },
         "tt-spacing-punct", nullptr},
        {"emoji", [](Project& p) { title(p, 2, "Любовь ❤️"); }, "tt-emoji-special",
         "warning", 2},
        {"styled letters", [](Project& p) { title(p, 2, "𝓛𝓸𝓿𝓮"); }, "tt-emoji-special", "warning",
         2},
        // Explicit content.
        {"Clean in the title", [](Project& p) { title(p, 1, "Song (Clean)"); },
         "tt-clean-explicit-words", "warning", 1},
        {"trap: Dirty Dancing", [](Project& p) { title(p, 1, "Dirty Dancing"); },
         "tt-clean-explicit-words", nullptr},
        {"asterisks", [](Project& p) { title(p, 1, "Х*й знает"); }, "tt-self-censor", "warning", 1},
        {"mat without the flag", [](Project& p) { title(p, 2, "Сука любовь"); }, "ru-profanity",
         "warning", 2},
        {"mat with the flag",
         [](Project& p) {
             title(p, 2, "Сука любовь");
             p.tracks[1].explicit_content = true;
         },
         "ru-profanity", nullptr},
        {"trap: небо, хлеб, мандарин", [](Project& p) { title(p, 2, "Небо, хлеб и мандарин"); },
         "ru-profanity", nullptr},
        {"English profanity", [](Project& p) { title(p, 2, "Fuck It"); }, "tt-explicit-flag",
         "warning", 2},
        {"sped up", [](Project& p) { p.tracks[1].version = QStringLiteral("Sped Up"); },
         "tt-sped-slowed", "advice", 2},
        // Artists and authors.
        {"generic artist", [](Project& p) { p.tracks[1].artist = QStringLiteral("Sleep Music"); },
         "art-generic", "warning", 2},
        {"extra words in the artist",
         [](Project& p) { p.tracks[1].artist = QStringLiteral("Сирин (Official)"); },
         "art-extra-info", "warning", 2},
        {"two spellings of one artist",
         [](Project& p) { p.tracks[1].artist = QStringLiteral("сирин"); }, "art-consistency",
         "warning"},
        {"stage name as composer",
         [](Project& p) { p.tracks[0].composer = QStringLiteral("Баста"); }, "art-authors-legal",
         "warning", 1},
        {"trap: van Beethoven and initials",
         [](Project& p) {
             p.tracks[0].composer = QStringLiteral("Ludwig van Beethoven");
             p.tracks[1].composer = QStringLiteral("Иванов И.И.");
             p.tracks[2].composer = QStringLiteral("Николай Римский-Корсаков");
         },
         "art-authors-legal", nullptr},
        {"no composer", [](Project& p) { p.tracks[3].composer.clear(); }, "art-composer-missing",
         "warning", 4},
        {"trap: an instrumental has no lyricist",
         [](Project& p) {
             p.release.language = QStringLiteral("instrumental");
             for (Track& t : p.tracks) t.lyricist.clear();
         },
         "art-composer-missing", nullptr},
        // What the probe already told about the sources.
        {"low sample rate", [](Project& p) { p.tracks[0].info.sample_rate = 22050; },
         "aud-sample-rate", "warning", 1},
        {"32-bit float",
         [](Project& p) {
             for (Track& t : p.tracks) {
                 t.info.format = QStringLiteral("PCM_F32LE");
                 t.info.bit_depth = 32;
             }
         },
         "aud-bit-depth", "warning", 1},
        {"six channels", [](Project& p) { p.tracks[0].info.channels = 6; }, "aud-channels",
         "warning", 1},
        {"a 20 s track inside an EP", [](Project& p) { p.tracks[0].info.duration = 20.0; },
         "aud-min-duration", "advice", 1},
        {"trap: a 20 s intro",
         [](Project& p) {
             title(p, 1, "Интро");
             p.tracks[0].info.duration = 20.0;
         },
         "aud-min-duration", nullptr},
        {"mixed formats", [](Project& p) { p.tracks[2].info.sample_rate = 44100; },
         "aud-same-format", "warning"},
    };
    for (const Case& c : cases) {
        Project project = good_release();
        c.change(project);
        const std::vector<RuledIssue> issues = findings(project);
        bool found = false;
        for (const RuledIssue& issue : issues) {
            ASSERT_NE(find_store_rule(issue.rule), nullptr) << issue.rule.toStdString();
            if (issue.rule != QLatin1String(c.rule)) continue;
            if (!c.severity) {
                ADD_FAILURE() << c.name << ": unexpected " << describe({issue});
                continue;
            }
            if (issue.severity == QLatin1String(c.severity) &&
                issue.track == (c.track ? std::optional<int>(c.track) : std::nullopt)) {
                found = true;
            }
        }
        if (c.severity) {
            EXPECT_TRUE(found) << c.name << ":\n" << describe(issues);
        }
    }
}

TEST(StoreRules, FindingsNameTheTrackAndTheField) {
    Project project = good_release();
    title(project, 2, "Любовь (feat. Баста)");
    project.release.label = QStringLiteral("www.sirin.ru");
    const std::vector<RuledIssue> issues = findings(project);
    ASSERT_EQ(issues.size(), 2u) << describe(issues);
    EXPECT_EQ(issues[0].message,
              QStringLiteral("Трек № 2: в поле «Название» («Любовь (feat. Баста)») указан "
                             "приглашённый исполнитель («feat. Баста)»). Перенесите его в поле "
                             "«Featuring» — площадки сами добавят «feat.» в нужном виде."));
    EXPECT_EQ(issues[0].field, QStringLiteral("title"));
    EXPECT_EQ(issues[0].track, 2);
    EXPECT_EQ(issues[1].message,
              QStringLiteral("В поле «Лейбл» найдено «www.sirin.ru». Ссылки, почту, телефоны, "
                             "@ники и #хэштеги указывать нельзя."));
    EXPECT_EQ(issues[1].field, QStringLiteral("label"));
    EXPECT_EQ(issues[1].track, std::nullopt);
}

TEST(StoreRules, ExtraFindingsAreGroupedByCategory) {
    Project project = good_release();
    project.tracks[0].info.sample_rate = 22050;             // sound
    title(project, 2, "Track 1");                           // metadata
    project.release.upc = QStringLiteral("4601234567890");  // metadata (release check)
    AudioCheck damaged;
    damaged.damaged = true;
    damaged.problem = QStringLiteral("Файл обрезан.");
    StoreFacts facts;
    facts.today = TODAY;
    const std::vector<RuledIssue> issues = extra_findings(project, {{0, damaged}}, facts);
    std::vector<std::string> rules;
    for (const RuledIssue& issue : issues) rules.push_back(issue.rule.toStdString());
    const std::vector<std::string> expected{"upc-check-digit", "tt-generic", "aud-damaged",
                                            "aud-sample-rate", "aud-same-format"};
    EXPECT_EQ(rules, expected) << describe(issues);
}

// Each fix removes its finding and changes only the fields it names.
TEST(StoreRules, FixesChangeOnlyTheirFieldsAndTheFindingGoes) {
    struct FixCase {
        const char* name;
        Change change;
        const char* rule;
        const char* label;
        Change expected;  // applied to the changed project: the fixed project
    };
    const FixCase cases[] = {
        {"feat. in brackets", [](Project& p) { title(p, 2, "Любовь (feat. Баста) [Live]"); },
         "tt-feat-in-title", "Перенести в «Featuring»",
         [](Project& p) {
             title(p, 2, "Любовь [Live]");
             p.tracks[1].featuring = QStringLiteral("Баста");
         }},
        {"при участии after the title, another guest kept",
         [](Project& p) {
             title(p, 3, "Ночь при участии Мот");
             p.tracks[2].featuring = QStringLiteral("Баста");
         },
         "tt-feat-in-title", "Перенести в «Featuring»",
         [](Project& p) {
             title(p, 3, "Ночь");
             p.tracks[2].featuring = QStringLiteral("Баста, Мот");
         }},
        {"version word", [](Project& p) { title(p, 4, "Последний трамвай (Acoustic Version)"); },
         "tt-version-in-title", "Перенести в «Версия»",
         [](Project& p) {
             title(p, 4, "Последний трамвай");
             p.tracks[3].version = QStringLiteral("Acoustic Version");
         }},
        {"spaces in the label",
         [](Project& p) { p.release.label = QStringLiteral(" Ночные  записи"); },
         "tt-spacing-punct", "Убрать лишние пробелы",
         [](Project& p) { p.release.label = QStringLiteral("Ночные записи"); }},
        {"English title case",
         [](Project& p) {
             p.release.language = QStringLiteral("en");
             title(p, 1, "Out At The Pictures");
         },
         "tt-en-title-case", "Применить «Out at the Pictures»",
         [](Project& p) { title(p, 1, "Out at the Pictures"); }},
    };
    for (const FixCase& c : cases) {
        Project project = good_release();
        c.change(project);
        Project expected = project;
        c.expected(expected);
        bool fixed = false;
        for (const RuledIssue& issue : findings(project)) {
            if (issue.rule != QLatin1String(c.rule)) continue;
            EXPECT_EQ(fix_label(project, issue), QString::fromUtf8(c.label)) << c.name;
            const Project after = apply_fix(project, issue);
            EXPECT_EQ(after, expected) << c.name;
            for (const RuledIssue& left : findings(after)) {
                EXPECT_NE(left.rule, issue.rule) << c.name << ": " << describe({left});
            }
            fixed = true;
        }
        EXPECT_TRUE(fixed) << c.name;
    }
    // No fix where the intent is not clear: a generic title, a version already set otherwise.
    Project project = good_release();
    title(project, 1, "Track 1");
    title(project, 4, "Последний трамвай (Remix)");
    project.tracks[3].version = QStringLiteral("Live");
    for (const RuledIssue& issue : findings(project)) {
        EXPECT_EQ(fix_label(project, issue), std::nullopt) << describe({issue});
        EXPECT_EQ(apply_fix(project, issue), project);
    }
}

TEST(StoreRules, EnglishTitleCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"Against The Grain", "Against the Grain"},
        {"Out At The Pictures", "Out at the Pictures"},
        {"In My life", "In My Life"},
        {"the end of the road", "The End of the Road"},
        {"Love (feat. Someone)", "Love (feat. Someone)"},
        {"Song Of The DNA", "Song of the DNA"},
        {"Run - to the Hills", "Run - To the Hills"},
        {"What You Came For", "What You Came For"},
    };
    for (const auto& [typed, suggested] : cases) {
        EXPECT_EQ(suggest_title_case(QString::fromUtf8(typed)), QString::fromUtf8(suggested))
            << typed;
    }
}

TEST(StoreRules, NormFoldsCaseYoAndPunctuation) {
    EXPECT_EQ(norm(QStringLiteral("  Ёлка — «ЗИМА»!  ")), QStringLiteral("елка зима"));
    EXPECT_EQ(norm(QStringLiteral("ＡＢＣ")), QStringLiteral("abc"));
}

}  // namespace
}  // namespace vornax
