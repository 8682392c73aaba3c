#pragma once

// A check of an MP4 file's atom tree before the tag library is handed the file: the library
// trusts the sizes and table counts it finds, so a chunk-offset table claiming a billion entries
// makes it write gigabytes.

#include <QString>
#include <optional>

class QIODevice;

namespace vornax::tags {

struct Mp4Problem {
    QString text;  // what is wrong, in Russian, naming the atom ("атом «moov/trak/…/stco» …")
    // The very first atom is already wrong or there is no "moov": not an MP4 file at all,
    // rather than a damaged one.
    bool not_mp4 = false;
};

// Walks the atoms of the MP4 data in `device` (seeking, reading only headers and table heads):
// every atom lies within its parent, containers hold whole atoms, and the sample tables (stco,
// co64, stsz, stz2, stts, stsc, stss, ctts) hold as many entries as they declare. Nothing when
// the tree is sound. Bounded in work: at most MAX_MP4_ATOMS atoms, nested at most
// MAX_MP4_DEPTH deep.
std::optional<Mp4Problem> mp4_structure_problem(QIODevice& device);

inline constexpr int MAX_MP4_ATOMS = 100000;
inline constexpr int MAX_MP4_DEPTH = 24;

}  // namespace vornax::tags
