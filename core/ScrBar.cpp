#include "core/ScrBar.h"

#include <algorithm>

double SCRBAR::SetPos(double x)
{
    if (!IsScrollable())
        return 0;
    position = std::clamp(x, 0.0, total - page);
    return position;
}

void SCRBAR::SetPage(double x)
{
    page = std::max(x, 0.0);
    position = std::min(position, MaxPos());
}

void SCRBAR::SetTotal(double x)
{
    total = std::max(x, 0.0);
    position = std::min(position, MaxPos());
}

int SCRBAR::ThumbLength() const
{
    const int length = Length();
    if (total <= 0)
        return length;
    const int proportional = static_cast<int>(length * page / total);
    return proportional > length ? length : std::max(proportional, kScrollThumbMinLength);
}

RECT SCRBAR::GetThumbRect() const
{
    if (page >= total)
        return {};
    const int length = Length();
    const int thumb = ThumbLength();
    const int free = length - thumb;
    const double p = std::clamp(position, 0.0, total - page);
    int offset = static_cast<int>(free * p / (total - page));
    if (offset < 0)
        offset = 0;
    if (offset > free)
        offset = free;  // a bar shorter than its thumb: F is negative
    if (vertical) {
        const int c = (rect.left + rect.right) / 2;
        return RECT{c - kScrollThumbHalfWidthV, rect.top + offset, c + kScrollThumbHalfWidthV,
                    rect.top + offset + thumb};
    }
    const int c = (rect.top + rect.bottom) / 2;
    return RECT{rect.left + offset, c - kScrollThumbHalfHeightH, rect.left + offset + thumb,
                c + kScrollThumbHalfHeightH};
}

bool SCRBAR::HitThumb(int x, int y) const
{
    const RECT thumb = GetThumbRect();
    return !thumb.IsEmpty() && thumb.Contains(x, y);
}
