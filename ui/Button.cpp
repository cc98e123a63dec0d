/*
 * Paints flat image and caption buttons pixel by pixel onto a Canvas and runs groups of them. A
 * button's images are loaded and composed once over its background colour, and again when hover
 * changes, so drawing only copies ready pixels. A group's layout assigns each shown button its
 * rect, which drawing, hover tracking and clicks then all rely on; lay out before using them.
 * Mouse moves set the hover flag and the tooltip, while a click posts the command id to the owner
 * and leaves the action to it.
 */
#include "ui/Button.h"

#include <QWidget>
#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/CommandEvent.h"
#include "ui/Tooltip.h"

namespace {

constexpr uint32_t kActiveFrameColour = 0x646464;
constexpr int kCaptionPadding = 8;        // caption alone: 4 left + 4 right
constexpr int kImageCaptionPadding = 11;  // image, 3 between, caption
constexpr int kCaptionHeightPadding = 6;
constexpr int kImageCaptionGap = 3;
constexpr int kLayoutGap = 5;

// Built on first use, so it exists whichever of SetButtonTextSource and OnMouse runs first. It
// starts as an empty function, which OnMouse tests before calling.
ButtonTextSource& TextSource()
{
    static ButtonTextSource source;
    return source;
}

// Pixels cut from a row of a corner of the rounded region, i rows from the
// edge, for corner ellipses of the given width.
int CornerCut(int radius, int i)
{
    const double r = radius / 2.0;
    const double d = r - i - 0.5;
    // Rows level with the ellipse's centre or past it are uncut. Without this test the squared d
    // would start cutting them again.
    if (d <= 0)
        return 0;
    // For radius 3, r is 1.5: row 0 has d = 1, so 1.5 - 1.118 - 0.01 rounds up to a cut of 1, and
    // row 1 has d = 0 and no cut. The 0.01 keeps a value a hair above a whole number from costing
    // an extra pixel.
    return static_cast<int>(std::ceil(r - std::sqrt(r * r - d * d) - 0.01));
}

}  // namespace

void SetButtonTextSource(ButtonTextSource source)
{
    TextSource() = std::move(source);
}

BTN::BTN(uint64_t commandId_, uint16_t bitmapId_, uint16_t activeBitmapId) : bitmapId(bitmapId_), commandId(commandId_)
{
    LoadImages(activeBitmapId);
    contentWidth = image.Width();
    contentHeight = image.Height();
    Compose();
}

// Measures the member text, because text_ has already been moved from. The size is taken only
// here, so code that changes text or font later must also update contentWidth and contentHeight.
BTN::BTN(uint64_t commandId_, uint16_t bitmapId_, const QFont& font_, std::string text_, uint32_t textColour_)
    : text(std::move(text_)), bitmapId(bitmapId_), commandId(commandId_), textColour(textColour_), font(font_)
{
    LoadImages(0);
    const QSize size = GetFontTextSize(font, text);
    contentWidth = size.width();
    contentHeight = size.height();
    Compose();
}

BTN::~BTN() = default;

void BTN::LoadImages(uint16_t activeBitmapId)
{
    if (bitmapId != 0) {
        image.LoadBitmapResource(bitmapId);
        hasImage = true;
        // The active image is keyed with this colour too, so both bitmaps need the same background
        // key.
        keyColour = image.KeyColour();
    }
    if (activeBitmapId != 0)
        activeImage.LoadBitmapResource(activeBitmapId);
}

// Once a rect is set, its width wins over the natural one. A repeated layout therefore moves a
// button but does not resize it, even if its text has changed.
int BTN::GetWidth() const
{
    if (!rect.IsEmpty())
        return rect.Width();
    if (text.empty())
        return image.Width();
    if (bitmapId != 0)
        return contentWidth + image.Width() + kImageCaptionPadding;
    return contentWidth + kCaptionPadding;
}

int BTN::GetHeight() const
{
    if (!rect.IsEmpty())
        return rect.Height();
    // The image does not count here: a caption 14 high gives 20, even beside an image 24 high.
    if (!text.empty())
        return contentHeight + kCaptionHeightPadding;
    return image.Height();
}

std::pair<int, int> BTN::RegionRow(int y) const
{
    if (cornerRadius == 0)
        return y >= rect.top && y < rect.bottom ? std::pair{rect.left, rect.right} : std::pair{0, 0};
    // The rounded region reaches one pixel further right and down than rect.
    const int right = rect.right + 1, bottom = rect.bottom + 1;
    if (y < rect.top || y >= bottom)
        return {0, 0};
    // The nearer of the top and bottom edges decides the cut. With rect 0,0,20,10 and radius 3,
    // rows 0 and 10 give [1, 20) and the rows between give [0, 21).
    const int cut = CornerCut(cornerRadius, std::min(y - rect.top, bottom - 1 - y));
    return {rect.left + cut, right - cut};
}

bool BTN::InRegion(int x, int y) const
{
    if (cornerRadius == 0)
        return rect.Contains(x, y);
    // The rounded region reaches one pixel further right and down than rect.
    const int right = rect.right + 1, bottom = rect.bottom + 1;
    if (x < rect.left || x >= right || y < rect.top || y >= bottom)
        return false;
    const int row = std::min(y - rect.top, bottom - 1 - y);
    const int col = std::min(x - rect.left, right - 1 - x);
    return col >= CornerCut(cornerRadius, row);
}

// DrawImage reads face and activeFace, never the loaded images, so this must run again after a
// change of hover, hoverColour or normalColour.
void BTN::Compose()
{
    if (!hasImage)
        return;
    const uint32_t background = hover ? hoverColour : normalColour;
    face.Create(image.Width(), image.Height());
    activeFace.Create(activeImage.Width(), activeImage.Height());
    face.Fill(background);
    activeFace.Fill(background);
    image.BlitTransparent(face, 0, 0, keyColour);
    activeImage.BlitTransparent(activeFace, 0, 0, keyColour);
}

void BTN::DrawImage(Canvas& dc, int x, int y) const
{
    const Canvas& source = (active && !activeImage.IsEmpty()) ? activeFace : face;
    for (int sy = 0; sy < source.Height(); ++sy) {
        const int ty = y + sy;
        if (ty < 0 || ty >= dc.Height())
            continue;
        // The target columns inside the surface, and inside a rounded region.
        int from = std::max(x, 0), to = std::min(x + source.Width(), dc.Width());
        // Keeps the image's square corners from painting over what lies outside the rounded
        // corners.
        if (cornerRadius != 0) {
            const auto [left, right] = RegionRow(ty);
            from = std::max(from, left);
            to = std::min(to, right);
        }
        if (from < to)
            std::copy(source.Row(sy) + (from - x), source.Row(sy) + (to - x), dc.Row(ty) + from);
    }
}

void BTN::Draw(Canvas& dc) const
{
    if (!visible || groupHidden)
        return;
    const uint32_t background = (enabled && (hover || active)) ? hoverColour : normalColour;
    const int right = rect.right + (cornerRadius ? 1 : 0), bottom = rect.bottom + (cornerRadius ? 1 : 0);
    // A brush fill: the exact colour, not a blend.
    for (int y = std::max(rect.top, 0); y < std::min(bottom, dc.Height()); ++y) {
        const auto [left, end] = RegionRow(y);
        const int from = std::max({left, rect.left, 0}), to = std::min({end, right, dc.Width()});
        if (from < to)
            std::fill(dc.Row(y) + from, dc.Row(y) + to, background | 0xFF000000u);
    }

    if (!text.empty()) {
        // The same sum as the natural width in GetWidth, worked out anew because GetWidth returns
        // the rect's width once there is one.
        const int content =
            bitmapId != 0 ? contentWidth + image.Width() + kImageCaptionPadding : contentWidth + kCaptionPadding;
        int x = 0;
        if (align & kAlignLeft)
            x = rect.left + 4;
        else if (align & kAlignCentre)
            x = rect.left + 3 + (rect.Width() - content) / 2;
        else if (align & kAlignRight)
            x = rect.right - content - 4;
        int y = 0;
        if (align & kAlignTop)
            y = rect.top + 3;
        else if (align & kAlignMiddle)
            y = rect.top + 2 + (rect.Height() - (contentHeight + kCaptionHeightPadding)) / 2;
        else if (align & kAlignBottom)
            y = rect.bottom - contentHeight - 3;
        // The image is aligned to the caption's line, not to the rect. In the middle case a
        // caption 14 high with an image 20 high puts the image 3 pixels above the text's top.
        if (bitmapId != 0) {
            int imageY = y;
            if (align & kAlignMiddle)
                imageY = y + (contentHeight - image.Height()) / 2;
            else if (align & kAlignBottom)
                imageY = y + contentHeight - image.Height();
            DrawImage(dc, x, imageY);
            x += image.Width() + kImageCaptionGap;
        }
        const QFont previous = dc.SelectFont(font);
        dc.DrawText(text, textColour, RECT{x, y, rect.right, rect.bottom}, DT_SINGLELINE);
        dc.SelectFont(previous);
    } else {
        DrawImage(dc, rect.left, rect.top);
    }

    // Drawn last so that the image cannot cover the frame.
    if (enabled && active) {
        // One-pixel frame: region pixels with a neighbour outside the region
        // (each row of the region is one run of pixels).
        const auto inside = [](std::pair<int, int> run, int x) { return x >= run.first && x < run.second; };
        for (int y = std::max(rect.top, 0); y < std::min(bottom, dc.Height()); ++y) {
            // Above the first row and below the last, RegionRow gives the empty run {0, 0}, so no
            // x is inside it and the whole top and bottom rows become frame.
            const auto row = RegionRow(y), above = RegionRow(y - 1), below = RegionRow(y + 1);
            const int from = std::max({row.first, rect.left, 0}), to = std::min({row.second, right, dc.Width()});
            for (int x = from; x < to; ++x)
                if (x == row.first || x == row.second - 1 || !inside(above, x) || !inside(below, x))
                    dc.Row(y)[x] = kActiveFrameColour | 0xFF000000u;
        }
    }
}

bool BTN::OnMouse(QWidget* owner, QPoint point)
{
    if (!visible || groupHidden || commandId == 0 || !enabled)
        return false;
    const bool now = rect.Contains(point.x(), point.y());
    // The rest runs only when the pointer enters or leaves, so the tooltip is not shown anew at
    // every move.
    if (now == hover)
        return hover;
    hover = now;
    // The extra pixel covers the right and bottom edges of a rounded region. update() only
    // schedules a paint, so the Compose below is done before it.
    if (owner)
        owner->update(rect.left, rect.top, rect.Width() + 1, rect.Height() + 1);
    if (hover && TextSource()) {
        const std::string tip = TextSource()(commandId);
        if (!tip.empty()) {
            const QPoint at = owner ? owner->mapToGlobal(QPoint(point.x() + 2, rect.bottom + 2))
                                    : QPoint(point.x() + 2, rect.bottom + 2);
            ShowTooltip(this, tip, at.x(), at.y());
        }
    }
    Compose();
    if (!hover)
        HideTooltip(this);
    return hover;
}

void BTNSET::Add(ButtonPtr button)
{
    buttons_.push_back(std::move(button));
}

// A zero or null key matches any button, so with no keys at all the first button is returned. The
// result is null when nothing matches.
ButtonPtr BTNSET::Find(uint64_t commandId, uint16_t bitmapId, const void* item) const
{
    for (const ButtonPtr& b : buttons_) {
        if (commandId != 0 && b->commandId != commandId)
            continue;
        if (bitmapId != 0 && b->bitmapId != bitmapId)
            continue;
        if (item && b->item != item)
            continue;
        return b;
    }
    return nullptr;
}

void BTNSET::Clear()
{
    buttons_.clear();
}

void BTNSET::ShowAll(bool flag)
{
    for (ButtonPtr& b : buttons_)
        b->visible = flag;
}

// Changes only the first button with this command. Positions stay as they were until the next
// layout.
void BTNSET::Show(uint64_t commandId, bool flag)
{
    if (ButtonPtr b = Find(commandId))
        b->visible = flag;
}

void BTNSET::LayoutLeft(int x, int y)
{
    Layout(x, y, +1);
}

void BTNSET::LayoutRight(int x, int y)
{
    Layout(x, y, -1);
}

// From x = 100 with widths 30 and 20, direction +1 gives 100..130 and 135..155, and -1 gives
// 70..100 and 45..65.
void BTNSET::Layout(int x, int y, int direction)
{
    uint16_t lastBitmapId = 0;
    for (ButtonPtr& b : buttons_) {
        // Skipped before lastBitmapId is touched, so an invisible button between two with the same
        // image does not separate them.
        if (!b->visible)
            continue;
        // Two buttons with one image side by side (an action and its opposite):
        // only the first visible one is shown.
        if (b->bitmapId != 0 && b->bitmapId == lastBitmapId) {
            b->groupHidden = true;
            continue;
        }
        b->groupHidden = false;
        const int width = b->GetWidth();
        const int height = b->GetHeight();
        if (direction > 0)
            b->rect = RECT{x, y, x + width, y + height};
        else
            b->rect = RECT{x - width, y, x, y + height};
        x += direction * (width + kLayoutGap);
        lastBitmapId = b->bitmapId;
    }
}

bool BTNSET::OnClick(QWidget* owner, QPoint point)
{
    // The first match in list order takes the click, so where buttons overlap the one added
    // earlier wins, though Draw paints it underneath.
    for (ButtonPtr& b : buttons_) {
        if (!b->visible || b->groupHidden || !b->enabled || b->commandId == 0 ||
            !b->rect.Contains(point.x(), point.y()))
            continue;
        PostCommand(owner, b->commandId);
        HideTooltip(b.get());
        return true;
    }
    return false;
}

bool BTNSET::OnMouse(QWidget* owner, QPoint point)
{
    // The call stands before || so that it is made for every button even after one is hovered;
    // otherwise the button the pointer has left could keep its hover.
    bool any = false;
    for (ButtonPtr& b : buttons_)
        any = b->OnMouse(owner, point) || any;
    return any;
}

void BTNSET::Draw(Canvas& dc) const
{
    for (const ButtonPtr& b : buttons_)
        b->Draw(dc);
}
