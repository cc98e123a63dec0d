// The program's fonts. The drawing code asks for fonts by cell height (the
// height of a text line) as the window system does; faces are Liberation Sans
// and Liberation Mono (metric twins of the usual office faces), with DejaVu as
// fallback when they are missing.
#pragma once
#include <QFont>
#include <QString>

inline const QString kUiFontFamily = QStringLiteral("Liberation Sans");
inline const QString kUiMonoFontFamily = QStringLiteral("Liberation Mono");

// The sans font whose lines are cellHeight pixels high.
QFont GetUiFont(int cellHeight, bool bold = false);
// The fixed-pitch font of the same kind.
QFont GetUiMonoFont(int cellHeight);
