#include "vornax_music/ui/store_findings_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "vornax_music/domain/store_rules.h"
#include "vornax_music/ui/ui_support.h"

namespace vornax {

namespace {

const QString SEPARATOR = QStringLiteral(" · ");

// The stores a release reaches directly; every other name in the rule table is a distributor,
// and the Russian stores are reached only through one.
const QSet<QString> DIRECT_STORES{
    QStringLiteral("Apple Music"),  QStringLiteral("Spotify"),      QStringLiteral("YouTube Music"),
    QStringLiteral("Deezer"),       QStringLiteral("Amazon Music"), QStringLiteral("SoundCloud"),
    QStringLiteral("Звук"),         QStringLiteral("Яндекс Музыка"), QStringLiteral("VK Музыка"),
};
const QSet<QString> RUSSIAN_STORES{QStringLiteral("Звук"), QStringLiteral("Яндекс Музыка"),
                                   QStringLiteral("VK Музыка")};

struct StoreLine {
    QString label;
    bool (*concerns)(const QStringList& stores);
};

const std::array<StoreLine, 4> STORE_LINES{{
    {QStringLiteral("Spotify"),
     [](const QStringList& s) { return s.contains(QStringLiteral("Spotify")); }},
    {QStringLiteral("Apple Music"),
     [](const QStringList& s) { return s.contains(QStringLiteral("Apple Music")); }},
    {QStringLiteral("YouTube Music"),
     [](const QStringList& s) { return s.contains(QStringLiteral("YouTube Music")); }},
    {QStringLiteral("Яндекс Музыка / VK Музыка / Звук (через дистрибьюторов)"),
     [](const QStringList& s) {
         return std::any_of(s.begin(), s.end(), [](const QString& name) {
             return RUSSIAN_STORES.contains(name) || !DIRECT_STORES.contains(name);
         });
     }},
}};

QString _prefix(const RuledIssue& finding) {
    if (finding.is_error()) return QStringLiteral("Ошибка: ");
    if (finding.severity == ADVICE) return QStringLiteral("Совет: ");
    return QStringLiteral("Внимание: ");
}

Severity _severity(const RuledIssue& finding) {
    if (finding.is_error()) return Severity::ERROR;
    if (finding.severity == ADVICE) return Severity::NONE;
    return Severity::WARNING;
}

// «Почему?»: the rule in our words, then who states it.
QString _why(const RuledIssue& finding) {
    const StoreRule* rule = find_store_rule(finding.rule);
    if (!rule) return QString();
    if (rule->stores.isEmpty()) return rule->why;
    return rule->why + QStringLiteral(" Кто это требует: ") +
           rule->stores.join(QStringLiteral(", ")) + QLatin1Char('.');
}

QLabel* _wrapping_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

StoreFindingsView::StoreFindingsView(QWidget* parent) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    title_ = new QLabel(QStringLiteral("Требования площадок"), this);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    layout_->addWidget(title_);
    counts_ = new QLabel(this);
    counts_->setWordWrap(true);
    layout_->addWidget(counts_);
    stores_ = new QLabel(this);
    stores_->setObjectName(QStringLiteral("subtitle"));
    stores_->setWordWrap(true);
    layout_->addWidget(stores_);
    groups_ = new QWidget(this);
    layout_->addWidget(groups_);
    marked_toggle_ = new QToolButton(this);
    marked_toggle_->setObjectName(QStringLiteral("disclosure"));
    marked_toggle_->setCheckable(true);
    marked_toggle_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    layout_->addWidget(marked_toggle_, 0, Qt::AlignLeft);
    marked_list_ = new QWidget(this);
    layout_->addWidget(marked_list_);
    connect(marked_toggle_, &QToolButton::toggled, this, &StoreFindingsView::show_marked);
    rebuild();
}

void StoreFindingsView::show_findings(const Project& project,
                                      const std::vector<RuledIssue>& findings) {
    std::vector<RuledIssue> ruled;
    std::copy_if(findings.begin(), findings.end(), std::back_inserter(ruled),
                 [](const RuledIssue& finding) { return !finding.rule.isEmpty(); });
    // The rows are made again only when something they show changed, so a check after every
    // edit leaves an open «Почему?» and the focus alone.
    if (ruled == findings_ && project == project_) return;
    project_ = project;
    findings_ = std::move(ruled);
    rebuild();
}

std::vector<RuledIssue> StoreFindingsView::marks() const {
    std::vector<RuledIssue> out;
    for (const auto& [key, finding] : marks_) out.push_back(finding);
    return out;
}

QSet<QString> StoreFindingsView::marked_keys() const {
    QSet<QString> keys;
    for (const auto& [key, finding] : marks_) keys.insert(key);
    return keys;
}

void StoreFindingsView::set_marks(const std::vector<RuledIssue>& marks) {
    marks_.clear();
    for (const RuledIssue& mark : marks) marks_.insert_or_assign(finding_key(mark), mark);
    rebuild();
}

bool StoreFindingsView::is_marked(const RuledIssue& finding) const {
    // A finding that blocks the build is never put aside.
    return !finding.is_error() && marks_.count(finding_key(finding)) > 0;
}

void StoreFindingsView::set_mark(const RuledIssue& finding, bool marked) {
    if (marked) {
        marks_.insert_or_assign(finding_key(finding), finding);
    } else {
        marks_.erase(finding_key(finding));
    }
    rebuild();
    Q_EMIT marks_changed();
}

void StoreFindingsView::rebuild() {
    // The old rows leave the page at once (the button being clicked may be one of them) and are
    // deleted once its click has been handled.
    const auto replace = [this](QWidget*& old) {
        auto* fresh = new QWidget(this);
        layout_->replaceWidget(old, fresh);
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
        old = fresh;
        return fresh;
    };
    auto* groups_layout = new QVBoxLayout(replace(groups_));
    groups_layout->setContentsMargins(0, 0, 0, 0);
    auto* marked_layout = new QVBoxLayout(replace(marked_list_));
    marked_layout->setContentsMargins(12, 0, 0, 0);

    std::map<RuleCategory, std::vector<const RuledIssue*>> open;
    std::vector<const RuledIssue*> marked;
    for (const RuledIssue& finding : findings_) {
        if (is_marked(finding)) {
            marked.push_back(&finding);
        } else {
            open[finding_category(finding)].push_back(&finding);
        }
    }

    QStringList counts;
    for (RuleCategory category : enum_members<RuleCategory>()) {
        counts.append(display_text(category) + QStringLiteral(": ") +
                      QString::number(open.count(category) ? open.at(category).size() : 0));
    }
    counts_->setText(findings_.empty() ? QStringLiteral("Замечаний площадок нет.")
                                       : counts.join(SEPARATOR));
    stores_->setVisible(!findings_.empty());
    QStringList stores;
    for (const StoreLine& line : STORE_LINES) {
        int concerned = 0;
        for (const auto& [category, items] : open) {
            for (const RuledIssue* finding : items) {
                const StoreRule* rule = find_store_rule(finding->rule);
                if (rule && line.concerns(rule->stores)) ++concerned;
            }
        }
        stores.append(line.label + QStringLiteral(" — ") + QString::number(concerned));
    }
    stores_->setText(QStringLiteral("По площадкам: ") + stores.join(SEPARATOR));

    for (const auto& [category, items] : open) {
        auto* heading = new QLabel(
            QStringLiteral("%1 (%2)").arg(display_text(category)).arg(items.size()), groups_);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        groups_layout->addWidget(heading);
        for (const RuledIssue* finding : items) {
            groups_layout->addWidget(finding_row(*finding, groups_));
        }
    }
    for (const RuledIssue* finding : marked) {
        marked_layout->addWidget(marked_row(*finding, marked_list_));
    }
    marked_toggle_->setVisible(!marked.empty());
    show_marked(marked_toggle_->isChecked());
}

QWidget* StoreFindingsView::finding_row(const RuledIssue& finding, QWidget* parent) {
    auto* row = new QFrame(parent);
    row->setObjectName(QStringLiteral("store_finding"));
    row->setProperty("rule", finding.rule);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(12, 2, 0, 2);
    auto* message = _wrapping_label(_prefix(finding) + finding.message, row);
    set_severity(message, _severity(finding));
    layout->addWidget(message);

    auto* buttons = new QHBoxLayout();
    const QString key = finding_key(finding);
    auto* why_button = new QPushButton(QStringLiteral("Почему?"), row);
    why_button->setCheckable(true);
    buttons->addWidget(why_button);
    if (const auto label = fix_label(project_, finding)) {
        auto* fix = new QPushButton(*label, row);
        fix->setObjectName(QStringLiteral("fix"));
        connect(fix, &QPushButton::clicked, this,
                [this, finding] { Q_EMIT fix_requested(finding); });
        buttons->addWidget(fix);
    }
    if (!finding.is_error()) {
        auto* right = new QPushButton(QStringLiteral("Это верно"), row);
        right->setObjectName(QStringLiteral("accept"));
        right->setToolTip(QStringLiteral("Больше не напоминать об этом в этом проекте"));
        connect(right, &QPushButton::clicked, this, [this, finding] { set_mark(finding, true); });
        buttons->addWidget(right);
    }
    buttons->addStretch();
    layout->addLayout(buttons);

    auto* why = _wrapping_label(_why(finding), row);
    why->setObjectName(QStringLiteral("subtitle"));
    why->setVisible(explained_.contains(key));
    why_button->setChecked(explained_.contains(key));
    layout->addWidget(why);
    connect(why_button, &QPushButton::toggled, this, [this, why, key](bool shown) {
        why->setVisible(shown);
        if (shown) {
            explained_.insert(key);
        } else {
            explained_.remove(key);
        }
    });
    return row;
}

QWidget* StoreFindingsView::marked_row(const RuledIssue& finding, QWidget* parent) {
    auto* row = new QFrame(parent);
    row->setObjectName(QStringLiteral("marked_finding"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* message = _wrapping_label(QStringLiteral("✓ ") + finding.message, row);
    message->setObjectName(QStringLiteral("subtitle"));
    layout->addWidget(message, 1);
    auto* undo = new QPushButton(QStringLiteral("Снять отметку"), row);
    connect(undo, &QPushButton::clicked, this, [this, finding] { set_mark(finding, false); });
    layout->addWidget(undo, 0, Qt::AlignTop);
    return row;
}

void StoreFindingsView::show_marked(bool shown) {
    const int count = marked_list_->findChildren<QFrame*>(QStringLiteral("marked_finding"),
                                                         Qt::FindDirectChildrenOnly)
                          .size();
    marked_list_->setVisible(shown && count > 0);
    marked_toggle_->setText((shown ? QStringLiteral("▾ ") : QStringLiteral("▸ ")) +
                            QStringLiteral("Отмечено как верное (%1)").arg(count));
}

}  // namespace vornax
