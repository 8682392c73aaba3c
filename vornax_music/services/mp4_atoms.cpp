#include "vornax_music/services/mp4_atoms.h"

#include <QByteArray>
#include <QIODevice>
#include <QStringList>
#include <cstdint>

namespace vornax::tags {

namespace {

std::uint32_t _u32(const QByteArray& bytes, int at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData()) + at;
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
           std::uint32_t(b[3]);
}

std::uint64_t _u64(const QByteArray& bytes, int at) {
    return (std::uint64_t(_u32(bytes, at)) << 32) | _u32(bytes, at + 4);
}

// Atoms whose payload is a sequence of atoms, and how many bytes precede the first of them.
int _children_offset(const QByteArray& type) {
    static const char* const plain[] = {"moov", "trak", "mdia", "minf", "stbl", "dinf", "edts",
                                        "udta", "mvex", "moof", "traf", "mfra", "ilst"};
    for (const char* name : plain) {
        if (type == name) return 0;
    }
    if (type == "meta") return 4;  // version and flags
    return -1;
}

// Sample tables: bytes before the entries (version, flags, ..., count) and bytes per entry.
struct _Table {
    const char* type;
    int head;
    int entry;
};
const _Table TABLES[] = {
    {"stco", 8, 4}, {"co64", 8, 8}, {"stts", 8, 8},  {"stsc", 8, 12},
    {"stss", 8, 4}, {"ctts", 8, 8}, {"stsz", 12, 4}, {"stz2", 12, 0},
};

QString _printable(const QByteArray& type) {
    QString out;
    for (const char c : type) {
        const auto u = static_cast<unsigned char>(c);
        out += (u >= 0x20 && u < 0x7F) ? QChar::fromLatin1(c) : QChar(u'?');
    }
    return out;
}

class _Walker {
  public:
    explicit _Walker(QIODevice& device) : device_(device) {}

    std::optional<Mp4Problem> run() {
        const qint64 size = device_.size();
        if (!walk(0, size, 0, {})) return problem_;
        if (!saw_moov_) return Mp4Problem{QStringLiteral("нет атома «moov»"), true};
        return std::nullopt;
    }

  private:
    bool fail(const QString& text) {
        problem_ = Mp4Problem{text, atoms_ <= 1};
        return false;
    }

    QByteArray read_at(qint64 offset, qint64 count) {
        if (!device_.seek(offset)) return {};
        return device_.read(count);
    }

    // Checks the atoms filling [begin, end) of a parent at `depth`; `path` names the parent.
    bool walk(qint64 begin, qint64 end, int depth, const QStringList& path) {
        if (depth > MAX_MP4_DEPTH) {
            return fail(QStringLiteral("атомы вложены глубже %1 уровней").arg(MAX_MP4_DEPTH));
        }
        qint64 at = begin;
        while (at < end) {
            // A few bytes at the end of a container (a QuickTime terminator) are no atom.
            if (end - at < 8) {
                if (depth == 0) return fail(QStringLiteral("файл кончается обрывком атома"));
                return true;
            }
            if (++atoms_ > MAX_MP4_ATOMS) {
                return fail(QStringLiteral("больше %1 атомов").arg(MAX_MP4_ATOMS));
            }
            const QByteArray head = read_at(at, 16);
            if (head.size() < 8) return fail(QStringLiteral("не удалось прочитать атом"));
            const QByteArray type = head.mid(4, 4);
            QStringList here = path;
            here << _printable(type);
            const QString name = here.join(QLatin1Char('/'));
            std::uint64_t size = _u32(head, 0);
            qint64 header = 8;
            if (size == 1) {
                if (head.size() < 16) return fail(QStringLiteral("атом «%1» оборван").arg(name));
                size = _u64(head, 8);
                header = 16;
            } else if (size == 0) {
                size = static_cast<std::uint64_t>(end - at);  // up to the end of the parent
            }
            if (size < static_cast<std::uint64_t>(header) ||
                size > static_cast<std::uint64_t>(end - at)) {
                return fail(QStringLiteral("атом «%1» объявляет %2 байт, а его место — %3 байт")
                                .arg(name)
                                .arg(size)
                                .arg(end - at));
            }
            const qint64 atom_end = at + static_cast<qint64>(size);
            if (depth == 0 && type == "moov") saw_moov_ = true;
            if (!check_table(type, name, at + header, atom_end)) return false;
            const int offset = _children_offset(type);
            if (offset >= 0) {
                if (at + header + offset > atom_end) {
                    return fail(QStringLiteral("атом «%1» короче своего заголовка").arg(name));
                }
                if (!walk(at + header + offset, atom_end, depth + 1, here)) return false;
            }
            at = atom_end;
        }
        return true;
    }

    bool check_table(const QByteArray& type, const QString& name, qint64 payload, qint64 end) {
        for (const _Table& table : TABLES) {
            if (type != table.type) continue;
            const qint64 room = end - payload;
            if (room < table.head) {
                return fail(QStringLiteral("таблица «%1» короче своего заголовка").arg(name));
            }
            const QByteArray head = read_at(payload, table.head);
            if (head.size() < table.head) {
                return fail(QStringLiteral("не удалось прочитать таблицу «%1»").arg(name));
            }
            const std::uint64_t count = _u32(head, table.head - 4);
            std::uint64_t bytes = 0;
            if (type == "stsz") {
                // A common sample size means no table follows.
                bytes = _u32(head, 4) == 0 ? count * 4 : 0;
            } else if (type == "stz2") {
                const std::uint64_t bits = static_cast<unsigned char>(head.at(7));
                if (bits != 4 && bits != 8 && bits != 16) {
                    return fail(
                        QStringLiteral("таблица «%1» с размером поля %2 бит").arg(name).arg(bits));
                }
                bytes = (count * bits + 7) / 8;
            } else {
                bytes = count * static_cast<std::uint64_t>(table.entry);
            }
            if (bytes > static_cast<std::uint64_t>(room - table.head)) {
                return fail(QStringLiteral("таблица «%1» объявляет %2 записей, а вмещает "
                                           "%3 байт")
                                .arg(name)
                                .arg(count)
                                .arg(room - table.head));
            }
        }
        return true;
    }

    QIODevice& device_;
    std::optional<Mp4Problem> problem_;
    int atoms_ = 0;
    bool saw_moov_ = false;
};

}  // namespace

std::optional<Mp4Problem> mp4_structure_problem(QIODevice& device) { return _Walker(device).run(); }

}  // namespace vornax::tags
