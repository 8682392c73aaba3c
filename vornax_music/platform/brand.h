#pragma once

#include <QString>

// Display texts of the product and the studio live here and nowhere else.
namespace vornax::brand {

inline const QString APP_NAME = QStringLiteral("KR-T");
inline const QString STUDIO_NAME = QStringLiteral("VORNAX");
inline const QString STUDIO_CAPTION = QStringLiteral("Сделано студией VORNAX");
inline const QString LEGACY_APP_NAME = QStringLiteral("VORNAX-MUSIC");
inline const QString VERSION = QStringLiteral(KRT_VERSION);

}  // namespace vornax::brand
