// Off-screen 32-bit drawing surface. Everything the main window and its panes
// show is drawn here and copied to the screen in one transfer.
//
// Pixels are 0xAARRGGBB (little-endian: blue, green, red, alpha bytes); the
// kit keeps every pixel opaque. Colours passed to the drawing calls are
// 0x00RRGGBB; their top byte is ignored. Blending is done here, per pixel,
// with a product table; text and curves go through QPainter.
//
// Used by the recorder and by the download tool: nothing here may refer to
// the recorder's own classes.
#pragma once
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Rect.h"

class QPainter;

// Layout flags of Canvas::DrawText (the platform values, so tables written
// against them read the same here).
inline constexpr unsigned DT_TOP = 0x0000;
inline constexpr unsigned DT_LEFT = 0x0000;
inline constexpr unsigned DT_CENTER = 0x0001;
inline constexpr unsigned DT_RIGHT = 0x0002;
inline constexpr unsigned DT_VCENTER = 0x0004;
inline constexpr unsigned DT_BOTTOM = 0x0008;
inline constexpr unsigned DT_WORDBREAK = 0x0010;
inline constexpr unsigned DT_SINGLELINE = 0x0020;
inline constexpr unsigned DT_NOCLIP = 0x0100;
inline constexpr unsigned DT_END_ELLIPSIS = 0x8000;

class Canvas {
public:
    Canvas() = default;
    virtual ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // (Re)creates the surface; opaque black afterwards. False (and an empty
    // surface) when a side is 0 or negative or the memory cannot be had.
    bool Create(int width, int height);
    void Release();

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool IsEmpty() const { return width_ == 0; }
    // Row y of the surface (y must be inside).
    uint32_t* Row(int y) { return rowTable_[y]; }
    const uint32_t* Row(int y) const { return rowTable_[y]; }
    // The pixel at (x, y), 0 outside the surface.
    uint32_t GetPixel(int x, int y) const;
    // A deep copy of the surface as 32-bit ARGB (the surface's own image is
    // never shared, so that its rows stay where the row table points).
    QImage ToImage() const;

    void BlendPixel(int x, int y, uint32_t colour, int alpha);
    // Every pixel in [min x, max x) x [min y, max y).
    void FillRect(int x1, int y1, int x2, int y2, uint32_t colour, int alpha);
    // Fills the whole surface with one opaque colour.
    void Fill(uint32_t colour);
    // Blended one-pixel line, both end points included.
    void BlendLine(int x1, int y1, int x2, int y2, uint32_t colour, int alpha);
    // Solid one-pixel line that leaves out its end point.
    void DrawLine(int x1, int y1, int x2, int y2, uint32_t colour);
    // Outline through the four sides as DrawLine draws them.
    void DrawRect(int x1, int y1, int x2, int y2, uint32_t colour);
    // Connected DrawLine segments; the very last point is left out.
    void DrawPolyline(const QPoint* points, int count, uint32_t colour);
    // Filled ellipse inside the box [x1, x2) x [y1, y2), outline included.
    void FillEllipse(int x1, int y1, int x2, int y2, uint32_t colour);

    // The font used by TextOut, DrawText and GetTextSize; returns the previous one.
    QFont SelectFont(const QFont& font);
    const QFont& Font() const { return font_; }
    // Text with its top-left corner at (x, y), transparent background.
    void TextOut(int x, int y, uint32_t colour, const std::string& text);
    void DrawText(const std::string& text, uint32_t colour, const RECT& rect, unsigned format);
    void DrawText(const char* text, uint32_t colour, const RECT& rect, unsigned format);
    QSize GetTextSize(const std::string& text) const;

    // Copies the whole surface to (x, y) of the target, leaving out the pixels
    // of the key colour (default: the top-left pixel, 0 for an empty surface).
    void BlitTransparent(Canvas& target, int x, int y) const;
    void BlitTransparent(Canvas& target, int x, int y, uint32_t key) const;
    void BlitTransparent(QPainter& target, int x, int y) const;
    void BlitTransparent(QPainter& target, int x, int y, uint32_t key) const;
    // Plain copy (the one transfer of a frame to the screen).
    void Blit(QPainter& target, int x, int y) const;
    void Blit(Canvas& target, int x, int y) const;
    uint32_t KeyColour() const { return IsEmpty() ? 0 : image_.pixel(0, 0) & 0xFFFFFF; }

    // A 32-bit BMP file: 54-byte header, rows bottom-up, BGRA. A file that
    // cannot be created is skipped; the result is true in every case.
    bool SaveBmp(const std::string& path) const;
    // The bytes SaveBmp writes.
    std::vector<uint8_t> BmpBytes() const;

    // Loads a bitmap of the program's resources at its own size. An id that
    // names no bitmap leaves the surface empty.
    bool LoadBitmapResource(int bitmapId);
    // A bitmap resource loaded on first use and kept for the program's life
    // (the GUI thread only); empty when the id has none.
    static const Canvas& SharedBitmap(int bitmapId);
    // Takes any image at its own size (alpha made opaque).
    bool LoadImage(const QImage& image);

private:
    QImage image_;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint32_t*> rowTable_;
    QFont font_;
};

// The widest surface and the most lines a text is ever laid out for.
inline constexpr long kMaxFittingWidthPx = 16384;
inline constexpr long kMaxFittingLines = 1024;
// The start of a text that `lines` lines of `widthPx` pixels can show at
// most (a glyph is at least a pixel wide and at most four bytes), whole
// characters and no more lines: a text from a file or the network may be
// megabytes long, and the text engine's work grows with all of it.
std::string_view TextThatFits(std::string_view text, long widthPx, long lines);

// The size of a text in a given font, with no surface needed.
QSize GetFontTextSize(const QFont& font, const std::string& text);

// The path of a bitmap in the compiled-in resources (":/bitmaps/<id>.png").
QString BitmapResourcePath(int bitmapId);
