#include "ui/dialogs/ImageButton.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

CImageButton::CImageButton(QWidget* parent) : QPushButton(parent) {}

bool CImageButton::LoadImage(int bitmapId)
{
    const bool ok = image_.LoadBitmapResource(bitmapId);
    update();
    return ok;
}

QPoint CImageButton::ImageOrigin(const QRect& content, const QSize& image, bool focusCue, bool pushed)
{
    QRect r = content;
    if (focusCue)
        r.adjust(-1, -1, 1, 1);
    if (pushed)
        r.adjust(1, 1, -1, -1);
    return {r.left() + (r.width() - image.width()) / 2, r.top() + (r.height() - image.height()) / 2};
}

void CImageButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The face of the style without text or icon: the image stands for both.
    option.text.clear();
    option.icon = QIcon();
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &p, this);
    if (image_.Width() <= 0 || image_.Height() <= 0)
        return;
    const QRect content = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const bool focusCue = hasFocus() && (option.state & QStyle::State_HasFocus);
    const bool pushed = isDown() || isChecked();
    const QPoint at = ImageOrigin(content, QSize(image_.Width(), image_.Height()), focusCue, pushed);
    if (!isEnabled())
        p.setOpacity(0.4);
    image_.BlitTransparent(p, at.x(), at.y());
}
