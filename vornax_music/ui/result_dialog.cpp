#include "vornax_music/ui/result_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "vornax_music/platform/brand.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/ui/dialogs.h"
#include "vornax_music/ui/ui_support.h"

namespace vornax {

namespace {

const QString YES = QStringLiteral("да");
const QString NO = QStringLiteral("нет");

bool _flag(const Json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_boolean() && found->get<bool>();
}

bool _cover_expected(const Json& record) {
    const auto checks = record.find("checks");
    return checks != record.end() && checks->is_object() && _flag(*checks, "cover_expected");
}

// "да" when every record has the flag; with `need_one`, no record at all is "нет".
QString _all(const std::vector<Json>& records, const char* key, bool need_one) {
    if (need_one && records.empty()) return NO;
    const bool all = std::all_of(records.begin(), records.end(),
                                 [key](const Json& record) { return _flag(record, key); });
    return all ? YES : NO;
}

QString _cover_text(const std::vector<Json>& records) {
    if (std::none_of(records.begin(), records.end(), _cover_expected)) {
        return QStringLiteral("не добавлялась");
    }
    const auto embedded = [](const Json& record) {
        const auto found = record.find("cover_embedded");
        return found == record.end() ? Json(nullptr) : *found;
    };
    if (std::all_of(records.begin(), records.end(),
                    [&](const Json& record) { return embedded(record) == Json(true); })) {
        return YES;
    }
    if (std::none_of(records.begin(), records.end(),
                     [&](const Json& record) { return embedded(record) == Json(false); })) {
        return QStringLiteral("sidecar для WAV");
    }
    return QStringLiteral("ошибка");
}

// The read-back's format warnings, each once, and how many warnings the release's check gave
// (those are listed in the report).
QString _warnings_text(const std::vector<Json>& records, const std::vector<Issue>& issues) {
    QStringList warnings;
    for (const Json& record : records) {
        const auto found = record.find("warnings");
        if (found == record.end() || !found->is_array()) continue;
        for (const Json& warning : *found) {
            if (warning.is_string()) warnings.append(from_std(warning.get<std::string>()));
        }
    }
    // Sorted by character code: QString compares UTF-16 code units, which orders every text of
    // the Basic Multilingual Plane by its code point.
    std::sort(warnings.begin(), warnings.end());
    warnings.erase(std::unique(warnings.begin(), warnings.end()), warnings.end());
    const auto checked = std::count_if(issues.begin(), issues.end(),
                                       [](const Issue& issue) { return !issue.is_error(); });
    if (warnings.isEmpty() && checked == 0) return QStringLiteral("Предупреждений формата нет.");
    QStringList lines;
    if (!warnings.isEmpty()) lines.append(QStringLiteral("Предупреждения формата:"));
    for (const QString& warning : warnings) lines.append(QStringLiteral("• ") + warning);
    if (checked > 0) {
        lines.append(QStringLiteral("Предупреждений проверки релиза: %1 — они перечислены в "
                                    "отчёте validation_report.html.")
                         .arg(checked));
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

ResultDialog::ResultDialog(const BuildResult& result, Dialogs* dialogs, QWidget* parent)
    : QDialog(parent), output_dir_(result.output_dir), dialogs_(dialogs_or_default(dialogs)) {
    setWindowTitle(brand::APP_NAME + QStringLiteral(" — релиз собран"));
    resize(580, 330);
    auto* layout = new QVBoxLayout(this);

    title = new QLabel(QStringLiteral("Релиз успешно собран"), this);
    title->setObjectName(QStringLiteral("success"));
    title->setStyleSheet(QStringLiteral("font-size:22px;font-weight:700"));
    layout->addWidget(title);

    const std::vector<Json>& records = result.verifications;
    details = new QLabel(
        QStringList{
            QStringLiteral("Создано файлов: %1").arg(result.created_files.size()),
            QStringLiteral("✓ Аудио читается: ") + _all(records, "readable", true),
            QStringLiteral("✓ Метаданные проверены: ") + _all(records, "metadata_verified", true),
            QStringLiteral("✓ Обложка встроена: ") + _cover_text(records),
            QStringLiteral("✓ cover.jpg создан: ") + _all(records, "sidecar_created", false),
            QString(),
            QDir::toNativeSeparators(result.output_dir),
        }
            .join(QLatin1Char('\n')),
        this);
    details->setWordWrap(true);
    details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(details);

    warnings = new QLabel(_warnings_text(records, result.issues), this);
    warnings->setWordWrap(true);
    if (warnings->text().startsWith(QStringLiteral("Предупреждения формата:"))) {
        set_severity(warnings, Severity::WARNING);
    }
    layout->addWidget(warnings);

    open_folder = new QPushButton(QStringLiteral("Открыть папку"), this);
    connect(open_folder, &QPushButton::clicked, this, [this] {
        if (dialogs_->open_url(QUrl::fromLocalFile(output_dir_))) return;
        // No file manager took the folder: the user opens it by hand.
        dialogs_->warning(this, QStringLiteral("Папка не открылась"),
                          QStringLiteral("Не удалось открыть папку релиза в файловом менеджере. "
                                         "Откройте её сами, путь можно скопировать:\n") +
                              QDir::toNativeSeparators(output_dir_));
    });
    layout->addWidget(open_folder, 0, Qt::AlignLeft);

    layout->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Russian whether or not Qt's own translations are installed.
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Закрыть"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

}  // namespace vornax
