#include "ui/Fonts.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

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

// The fonts made so far on this thread, by kind, cell height and weight. A
// copy of a kept font shares its resolved face: a new QFont looks its face
// up again in the font cache at its first text, and rows, labels and
// buttons ask for their fonts at every frame.
const QFont& KeptFont(bool mono, int cellHeight, bool bold)
{
    thread_local std::map<std::tuple<bool, int, bool>, QFont> kept;
    const auto key = std::make_tuple(mono, cellHeight, bold);
    auto it = kept.find(key);
    if (it == kept.end()) {
        QFont font = mono ? MakeFont({kUiMonoFontFamily, QStringLiteral("DejaVu Sans Mono")}, cellHeight, false)
                          : MakeFont({kUiFontFamily, QStringLiteral("DejaVu Sans")}, cellHeight, bold);
        if (mono)
            font.setStyleHint(QFont::Monospace);
        it = kept.emplace(key, std::move(font)).first;
    }
    return it->second;
}

}  // namespace

QFont GetUiFont(int cellHeight, bool bold)
{
    return KeptFont(false, cellHeight, bold);
}

QFont GetUiMonoFont(int cellHeight)
{
    return KeptFont(true, cellHeight, false);
}
