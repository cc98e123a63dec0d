// Windows that fit the screen: a window is placed inside the screen's
// available area (the screen without its panels) and no larger than it, and
// a dialog whose fields need more room than a small screen has (800x600)
// scrolls them while its buttons stay in view.
#pragma once

#include <QScrollArea>

class QBoxLayout;
class QDialog;
class QWidget;

// The available area of the screen the window is on (of the primary screen
// when it has none yet).
QRect AvailableArea(const QWidget& window);
// Cuts the window to the available area and moves it inside.
void FitIntoScreen(QWidget& window);

// Gives the window the size its content asks for, as far as the available
// area allows (Qt's adjustSize would stop at two thirds of the screen).
void SizeToContent(QWidget& window);

// A scroll area without a frame that asks for its content's whole size, as
// far as the available area allows: a dialog built on it keeps its size
// where the screen is large enough.
class FittingScrollArea : public QScrollArea {
public:
    explicit FittingScrollArea(QWidget* content, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // After the content showed or hid fields: the dialog takes its new size.
    void Refit();
};

// Lays the dialog out as its content in such an area, with `buttons` (may
// be null) below it, outside the area.
FittingScrollArea* ScrolledDialogLayout(QDialog& dialog, QWidget* content, QBoxLayout* buttons);
