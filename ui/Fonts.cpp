#include "ui/Fonts.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

// Line (cell) height over em size of the Liberation faces: ascent 1854 plus
// descent 434 font units in an em of 2048.
constexpr double kCellPerEm = 2288.0 / 2048.0;

QFont MakeFont(const QStringList& families, int cellHeight, bool bold)
{
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(cellHeight / kCellPerEm))));
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

}  // namespace

QFont GetUiFont(int cellHeight, bool bold)
{
    return MakeFont({kUiFontFamily, QStringLiteral("DejaVu Sans")}, cellHeight, bold);
}

QFont GetUiMonoFont(int cellHeight)
{
    QFont font = MakeFont({kUiMonoFontFamily, QStringLiteral("DejaVu Sans Mono")}, cellHeight, false);
    font.setStyleHint(QFont::Monospace);
    return font;
}
