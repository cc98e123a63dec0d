// Owner-drawn buttons (image, caption or both) and their groups. A button
// paints itself onto the owner's Canvas, tracks hover, shows its tooltip and
// is clicked through its group, which posts its command to the owner window.
//
// Shared with the download tool: nothing here may refer to the recorder's
// own classes.
#pragma once
#include <QFont>
#include <QPoint>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "core/Rect.h"
#include "ui/Canvas.h"

class QWidget;

// Caption placement flags of BTN::align.
inline constexpr uint8_t kAlignLeft = 0x01;
inline constexpr uint8_t kAlignCentre = 0x02;
inline constexpr uint8_t kAlignRight = 0x04;
inline constexpr uint8_t kAlignTop = 0x10;
inline constexpr uint8_t kAlignMiddle = 0x20;
inline constexpr uint8_t kAlignBottom = 0x40;

// Where buttons find the tooltip text of a command id (the program installs
// its command table; without one buttons show no tooltip).
using ButtonTextSource = std::function<std::string(uint64_t commandId)>;
void SetButtonTextSource(ButtonTextSource source);

class BTN {
public:
    // An image-only button; ids of 0 load nothing.
    BTN(uint64_t commandId, uint16_t bitmapId, uint16_t activeBitmapId = 0);
    // A caption button, with the image in front of the caption when bitmapId is not 0.
    BTN(uint64_t commandId, uint16_t bitmapId, const QFont& font, std::string text, uint32_t textColour);
    virtual ~BTN();
    BTN(const BTN&) = delete;
    BTN& operator=(const BTN&) = delete;

    int GetWidth() const;
    int GetHeight() const;  // natural height used by the layout
    void Draw(Canvas& dc) const;
    void DrawImage(Canvas& dc, int x, int y) const;
    void Compose();
    // Hover tracking; owner is the window the button is drawn in (may be null in tests).
    bool OnMouse(QWidget* owner, QPoint point);
    // The rounded region of rect (right and bottom edges included when rounded).
    bool InRegion(int x, int y) const;
    // The pixels [first, second) of row y that InRegion holds (a row of the
    // region is one run; an empty run outside it).
    std::pair<int, int> RegionRow(int y) const;

    Canvas image;
    Canvas activeImage;
    Canvas face;
    Canvas activeFace;
    std::string text;
    uint8_t align = kAlignLeft | kAlignTop;
    RECT rect;
    uint16_t bitmapId = 0;
    uint64_t commandId = 0;
    const void* item = nullptr;
    bool groupHidden = false;
    bool visible = true;
    bool enabled = true;
    bool hover = false;
    bool active = false;
    int contentWidth = 0;
    int contentHeight = 0;
    int cornerRadius = 3;
    bool hasImage = false;
    uint32_t keyColour = 0;
    uint32_t hoverColour = 0x505050;   // 0x00RRGGBB
    uint32_t normalColour = 0x323232;  // 0x00RRGGBB
    uint32_t textColour = 0;
    QFont font;

private:
    void LoadImages(uint16_t activeBitmapId);
};

using ButtonPtr = std::shared_ptr<BTN>;

class BTNSET {
public:
    virtual ~BTNSET() = default;

    void Add(ButtonPtr button);
    // The first button whose non-zero keys all match.
    ButtonPtr Find(uint64_t commandId, uint16_t bitmapId = 0, const void* item = nullptr) const;
    void Clear();
    void ShowAll(bool flag);
    void Show(uint64_t commandId, bool flag);
    void LayoutLeft(int x, int y);
    void LayoutRight(int x, int y);
    // Posts the command of the clicked button to owner; false when no button qualifies.
    bool OnClick(QWidget* owner, QPoint point);
    // Hover tracking of every button; true when any button is hovered.
    bool OnMouse(QWidget* owner, QPoint point);
    void Draw(Canvas& dc) const;

    std::list<ButtonPtr>::iterator begin() { return buttons_.begin(); }
    std::list<ButtonPtr>::iterator end() { return buttons_.end(); }
    std::list<ButtonPtr>::const_iterator begin() const { return buttons_.begin(); }
    std::list<ButtonPtr>::const_iterator end() const { return buttons_.end(); }
    size_t size() const { return buttons_.size(); }

private:
    void Layout(int x, int y, int direction);
    std::list<ButtonPtr> buttons_;
};
