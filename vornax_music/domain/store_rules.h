#pragma once

// What stores and distributors refuse or correct after upload, checked before it: rules as data
// (id, category, severity, who states them, why) and pure functions of the project plus facts
// gathered elsewhere. A rule is one entry of the table in store_rules.cpp and one branch of the
// check that emits it.

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "vornax_music/domain/models.h"
#include "vornax_music/domain/release_checks.h"
#include "vornax_music/platform/enum_text.h"
#include "vornax_music/platform/picture_reading.h"

namespace vornax {

enum class RuleCategory { METADATA, AUDIO, COVER };

template <>
struct EnumTable<RuleCategory> {
    static constexpr const char* type_name = "RuleCategory";
    static constexpr std::array<EnumRow<RuleCategory>, 3> rows{{
        {RuleCategory::METADATA, "METADATA", "Метаданные"},
        {RuleCategory::AUDIO, "AUDIO", "Звук"},
        {RuleCategory::COVER, "COVER", "Обложка"},
    }};
};

// The severity of heuristic findings the user may well have right: shown as «Совет».
inline const QString ADVICE = QStringLiteral("advice");

struct StoreRule {
    QString id;
    RuleCategory category;
    QStringList stores;  // short names of the stores and distributors that state it
    QString why;         // the rule in our words, for «Почему?»
};

// Every rule, in the order their findings are listed within a category.
const std::vector<StoreRule>& store_rules();

// The rule with this id; null for an unknown id (and for the empty id of the basic checks).
const StoreRule* find_store_rule(const QString& id);

// The category a finding is grouped under: its rule's, else metadata.
RuleCategory finding_category(const RuledIssue& issue);

// Facts the rules need that the project does not hold, gathered by the services.
struct StoreFacts {
    QDate today;  // an invalid date skips the rules that count days
    // What is printed on the cover (codes, words); absent when it has not been read.
    std::optional<PictureReading> cover;

    bool operator==(const StoreFacts&) const = default;
};

// Comparison form of recognised text: norm() in capitals with the Cyrillic capitals that look
// like Latin ones written as those (a recogniser reads «на» as "Ha").
QString skel(const QString& text);

// Comparison form of metadata text: NFKC, case-folded, ё as е, everything but letters, digits
// and spaces turned into spaces, runs of spaces collapsed, trimmed.
QString norm(const QString& text);

// Title Case as English titles are written on the stores: small words lower-case except first
// and last of the title or of a bracket group; words in capitals kept.
QString suggest_title_case(const QString& title);

// The store findings of the project's metadata and its sources' probed facts, rule by rule in
// the table's order.
std::vector<RuledIssue> store_findings(const Project& project, const StoreFacts& facts);

// Every finding beyond the basic project and cover checks: the release checks (identifiers,
// damaged and lossy audio, true peaks), an unreadable source and the store findings, grouped by
// category (metadata, sound, cover) and otherwise in the order they were made.
std::vector<RuledIssue> extra_findings(const Project& project, const AudioChecks& audio,
                                       const StoreFacts& facts);

// The text of the fix button for `finding`, when a safe fix exists for it in `project`: a guest
// moved from a title into «Featuring», a version word in brackets moved into «Версия», spaces
// trimmed and collapsed, the suggested English title case applied.
std::optional<QString> fix_label(const Project& project, const RuledIssue& finding);

// `project` with the fix of `finding` applied: only the fields the fix names change (the title
// or version and «Featuring» for a guest, the title and «Версия» for a version word, the field
// itself otherwise). Unchanged when the finding has no fix.
Project apply_fix(const Project& project, const RuledIssue& finding);

// What identifies a finding from one check to the next: its rule, track, field and message. A
// finding whose text changes (another value) is a new finding.
QString finding_key(const RuledIssue& finding);

}  // namespace vornax
