#pragma once

#include <QString>
#include <array>
#include <vector>

#include "vornax_music/platform/errors.h"

namespace vornax {

// One row of an enumeration's table: the member, its member name and its display text.
template <typename E>
struct EnumRow {
    E member;
    const char* name;  // "UNIVERSAL"
    const char* text;  // display text, UTF-8
};

// Specialised next to each enumeration: `static constexpr std::array<EnumRow<E>, N> rows{...}`
// in declaration order, and `static constexpr const char* type_name`.
template <typename E>
struct EnumTable;

template <typename E>
QString display_text(E member) {
    for (const auto& row : EnumTable<E>::rows) {
        if (row.member == member) return QString::fromUtf8(row.text);
    }
    return {};
}

template <typename E>
QString member_name(E member) {
    for (const auto& row : EnumTable<E>::rows) {
        if (row.member == member) return QString::fromLatin1(row.name);
    }
    return {};
}

template <typename E>
std::vector<E> enum_members() {
    std::vector<E> out;
    for (const auto& row : EnumTable<E>::rows) out.push_back(row.member);
    return out;
}

// Looks a member up by its display text; the texts compare exactly, case included.
template <typename E>
E enum_from_text(const QString& text) {
    for (const auto& row : EnumTable<E>::rows) {
        if (QString::fromUtf8(row.text) == text) return row.member;
    }
    throw InvalidInputError(QStringLiteral("Неизвестное значение «%1» для %2.")
                                .arg(text, QString::fromLatin1(EnumTable<E>::type_name)));
}

}  // namespace vornax
