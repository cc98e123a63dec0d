// A push button that shows one bitmap centred on its face instead of text.
#pragma once
#include <QPushButton>

#include "ui/Canvas.h"

class CImageButton : public QPushButton {
public:
    explicit CImageButton(QWidget* parent = nullptr);

    // The bitmap resource drawn on the face; its top-left pixel is the
    // transparent colour. False when there is no such bitmap.
    bool LoadImage(int bitmapId);
    const Canvas& Image() const { return image_; }
    // Where the image's top-left corner goes on a face of the given size:
    // centred in the content rectangle, which grows by one pixel on each side
    // with a focus cue and shrinks by one when pushed.
    static QPoint ImageOrigin(const QRect& content, const QSize& image, bool focusCue, bool pushed);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Canvas image_;
};
