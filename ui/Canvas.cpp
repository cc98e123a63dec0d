#include "ui/Canvas.h"

#include "core/Encoding.h"

#include <map>
#include <memory>

#include "core/Prompts.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kRgbMask = 0x00FFFFFFu;
constexpr int kBmpHeaderBytes = 54;
// Larger surfaces than this are refused rather than attempted: no window of
// the program is anywhere near, and a size from a bad layout must not take
// the machine's memory.
constexpr int kMaxSurfaceSide = 32767;
constexpr int64_t kMaxSurfaceBytes = int64_t(1) << 30;
constexpr int kBmpInfoHeaderBytes = 40;
constexpr int64_t kCacheLine = 64;

// blendTable[i][j] = i * j: the blend reads products instead of multiplying.
std::array<std::array<uint16_t, 256>, 256> blendTable;
std::once_flag blendTableFilled;

void FillBlendTable()
{
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j)
            blendTable[i][j] = static_cast<uint16_t>(i * j);
}

QColor ToQColor(uint32_t colour)
{
    return QColor::fromRgb(colour | kOpaque);
}

int ToQtAlignment(unsigned format)
{
    int flags = 0;
    if (format & DT_CENTER)
        flags |= Qt::AlignHCenter;
    else if (format & DT_RIGHT)
        flags |= Qt::AlignRight;
    else
        flags |= Qt::AlignLeft;
    if (format & DT_SINGLELINE) {
        flags |= Qt::TextSingleLine;
        if (format & DT_VCENTER)
            flags |= Qt::AlignVCenter;
        else if (format & DT_BOTTOM)
            flags |= Qt::AlignBottom;
        else
            flags |= Qt::AlignTop;
    } else {
        flags |= Qt::AlignTop;
        if (format & DT_WORDBREAK)
            flags |= Qt::TextWordWrap;
    }
    return flags;
}

void PutLe16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(std::vector<uint8_t>& out, uint32_t v)
{
    PutLe16(out, v & 0xFFFF);
    PutLe16(out, v >> 16);
}

// Sets n pixels from p on to value, in blocks of a fixed length that the
// compiler writes as vector stores (a frame fills most of a 5 MB surface).
void FillPixels(uint32_t* p, int n, uint32_t value)
{
    constexpr int kBlock = 16;
    for (; n >= kBlock; n -= kBlock, p += kBlock)
        for (int k = 0; k < kBlock; ++k)
            p[k] = value;
    for (; n > 0; --n)
        *p++ = value;
}

// Walks the integer Bresenham line from (x1, y1) to (x2, y2) and calls
// plot(x, y) for each pixel; the end point only when includeEnd is set.
template <typename Plot>
void WalkLine(int x1, int y1, int x2, int y2, bool includeEnd, Plot plot)
{
    const int adx = std::abs(x2 - x1);
    const int ady = std::abs(y2 - y1);
    const int dx2 = 2 * adx;
    const int dy2 = 2 * ady;
    const int sx = x2 >= x1 ? 1 : -1;
    const int sy = y2 >= y1 ? 1 : -1;
    int x = x1;
    int y = y1;
    if (includeEnd || x1 != x2 || y1 != y2)
        plot(x, y);
    if (dy2 < dx2) {
        int e = dy2 - adx;
        while (x != x2) {
            x += sx;
            if (e >= 0) {
                y += sy;
                e -= dx2;
            }
            e += dy2;
            if (includeEnd || x != x2)
                plot(x, y);
        }
    } else {
        int e = dx2 - ady;
        while (y != y2) {
            if (e >= 0) {
                x += sx;
                e -= dy2;
            }
            y += sy;
            e += dx2;
            if (includeEnd || y != y2)
                plot(x, y);
        }
    }
}

}  // namespace

Canvas::~Canvas()
{
    Release();
}

bool Canvas::Create(int width, int height)
{
    std::call_once(blendTableFilled, FillBlendTable);
    Release();
    if (width <= 0 || height <= 0)
        return false;
    // Each row starts on a 64-byte line and takes an odd number of lines:
    // with a stride of a power of two times a few lines (1280 pixels are 80
    // lines) the rows under one another share a handful of cache sets, and
    // every upright line, spectral column and grid line would miss the cache
    // at each pixel.
    const int64_t lines = (int64_t(width) * 4 + kCacheLine - 1) / kCacheLine;
    const int64_t stride = (lines % 2 == 0 ? lines + 1 : lines) * kCacheLine;
    const bool tooLarge = width > kMaxSurfaceSide || height > kMaxSurfaceSide || stride * height > kMaxSurfaceBytes;
    void* buffer = tooLarge ? nullptr : std::aligned_alloc(kCacheLine, size_t(stride * height));
    if (!buffer) {
        ShowMessageBox("비트맵을 만들수가 없습니다.", "", MB_OK);
        return false;
    }
    // Premultiplied: the painter's own format, so that text and shapes are
    // drawn without converting pixels; every pixel is opaque, which reads
    // the same in either format.
    image_ = QImage(
        static_cast<uchar*>(buffer), width, height, qsizetype(stride), QImage::Format_ARGB32_Premultiplied,
        [](void* p) { std::free(p); }, buffer);
    image_.fill(kOpaque);
    auto* pixels = static_cast<uint8_t*>(buffer);
    rowTable_.resize(height);
    for (int y = 0; y < height; ++y)
        rowTable_[y] = reinterpret_cast<uint32_t*>(pixels + size_t(y) * size_t(stride));
    width_ = width;
    height_ = height;
    return true;
}

void Canvas::Release()
{
    rowTable_.clear();
    rowTable_.shrink_to_fit();
    image_ = QImage();
    width_ = 0;
    height_ = 0;
}

QImage Canvas::ToImage() const
{
    QImage copy = image_.copy();
    // Opaque pixels read the same unpremultiplied.
    copy.reinterpretAsFormat(QImage::Format_ARGB32);
    return copy;
}

uint32_t Canvas::GetPixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    return rowTable_[y][x];
}

void Canvas::BlendPixel(int x, int y, uint32_t colour, int alpha)
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    alpha = std::clamp(alpha, 0, 255);
    const int inverse = 255 - alpha;
    uint32_t& p = rowTable_[y][x];
    uint32_t out = kOpaque;
    for (int shift = 0; shift <= 16; shift += 8) {
        const unsigned c = (colour >> shift) & 0xFF;
        const unsigned old = (p >> shift) & 0xFF;
        out |= ((blendTable[c][alpha] + blendTable[old][inverse]) >> 8) << shift;
    }
    p = out;
}

void Canvas::FillRect(int x1, int y1, int x2, int y2, uint32_t colour, int alpha)
{
    const int left = std::max(std::min(x1, x2), 0);
    const int right = std::min(std::max(x1, x2), width_);
    const int top = std::max(std::min(y1, y2), 0);
    const int bottom = std::min(std::max(y1, y2), height_);
    alpha = std::clamp(alpha, 0, 255);
    // The colour's share is the same for every pixel of the fill.
    const unsigned blue = blendTable[colour & 0xFF][alpha];
    const unsigned green = blendTable[(colour >> 8) & 0xFF][alpha];
    const unsigned red = blendTable[(colour >> 16) & 0xFF][alpha];
    if (alpha == 255) {
        // The old pixel's share is 0: every pixel gets the same value.
        const uint32_t value = kOpaque | ((red >> 8) << 16) | ((green >> 8) << 8) | (blue >> 8);
        for (int y = top; y < bottom; ++y)
            FillPixels(rowTable_[y] + left, right - left, value);
        return;
    }
    // The three channels at once, each in a 16-bit lane of one word: a
    // lane's colour share plus old value times (255 - alpha) stays below
    // 255 * 255, so no lane carries into the next; the same sums as the table.
    const uint64_t share = uint64_t(blue) | (uint64_t(green) << 16) | (uint64_t(red) << 32);
    const uint64_t keep = uint64_t(255 - alpha);
    for (int y = top; y < bottom; ++y) {
        uint32_t* row = rowTable_[y];
        for (int x = left; x < right; ++x) {
            const uint32_t p = row[x];
            const uint64_t lanes = (p & 0xFFu) | (uint64_t(p & 0xFF00u) << 8) | (uint64_t(p & 0xFF0000u) << 16);
            const uint64_t sum = share + lanes * keep;
            row[x] = kOpaque | uint32_t((sum >> 8) & 0xFFu) | uint32_t((sum >> 16) & 0xFF00u) |
                     uint32_t((sum >> 24) & 0xFF0000u);
        }
    }
}

void Canvas::Fill(uint32_t colour)
{
    if (!IsEmpty())
        image_.fill((colour & kRgbMask) | kOpaque);
}

void Canvas::BlendLine(int x1, int y1, int x2, int y2, uint32_t colour, int alpha)
{
    WalkLine(x1, y1, x2, y2, true, [&](int x, int y) { BlendPixel(x, y, colour, alpha); });
}

void Canvas::DrawLine(int x1, int y1, int x2, int y2, uint32_t colour)
{
    const uint32_t pixel = (colour & kRgbMask) | kOpaque;
    // Upright and level lines (the columns of a zoomed-out curve, the bars of
    // numeric values, outlines) as spans: the pixels the walk below gives,
    // the end point left out, without a step per pixel.
    if (x1 == x2 || y1 == y2) {
        const bool upright = x1 == x2;
        const int from = upright ? y1 : x1, to = upright ? y2 : x2;
        const int at = upright ? x1 : y1;
        const int lo = from < to ? from : to + 1, hi = from < to ? to : from + 1;
        if (at < 0 || at >= (upright ? width_ : height_))
            return;
        const int first = std::max(lo, 0), end = std::min(hi, upright ? height_ : width_);
        if (upright)
            for (int y = first; y < end; ++y)
                rowTable_[y][x1] = pixel;
        else
            FillPixels(rowTable_[y1] + first, end - first, pixel);
        return;
    }
    WalkLine(x1, y1, x2, y2, false, [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < width_ && y < height_)
            rowTable_[y][x] = pixel;
    });
}

void Canvas::DrawRect(int x1, int y1, int x2, int y2, uint32_t colour)
{
    const int xmin = std::min(x1, x2), xmax = std::max(x1, x2);
    const int ymin = std::min(y1, y2), ymax = std::max(y1, y2);
    DrawLine(xmin, ymin, xmin, ymax, colour);
    DrawLine(xmax, ymin, xmax, ymax, colour);
    DrawLine(xmin, ymin, xmax, ymin, colour);
    DrawLine(xmin, ymax, xmax, ymax, colour);
}

void Canvas::DrawPolyline(const QPoint* points, int count, uint32_t colour)
{
    for (int i = 1; i < count; ++i)
        DrawLine(points[i - 1].x(), points[i - 1].y(), points[i].x(), points[i].y(), colour);
}

void Canvas::FillEllipse(int x1, int y1, int x2, int y2, uint32_t colour)
{
    if (IsEmpty())
        return;
    QPainter p(&image_);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(colour));
    p.drawEllipse(
        QRect(QPoint(std::min(x1, x2), std::min(y1, y2)), QPoint(std::max(x1, x2) - 1, std::max(y1, y2) - 1)));
}

QFont Canvas::SelectFont(const QFont& font)
{
    QFont previous = font_;
    font_ = font;
    return previous;
}

std::string_view TextThatFits(std::string_view text, long widthPx, long lines)
{
    const long width = std::clamp(widthPx, 1L, kMaxFittingWidthPx);
    const long count = std::clamp(lines, 1L, kMaxFittingLines);
    std::string_view cut = Utf8Prefix(text, size_t(width * count + 1) * 4);
    // No more lines than fit either: each costs the text engine a layout.
    size_t at = 0;
    for (long n = 0; n < count; ++n) {
        at = cut.find('\n', at);
        if (at == std::string_view::npos)
            return cut;
        ++at;
    }
    return cut.substr(0, at);
}

void Canvas::TextOut(int x, int y, uint32_t colour, const std::string& text)
{
    if (IsEmpty() || text.empty())
        return;
    QPainter p(&image_);
    p.setFont(font_);
    p.setPen(ToQColor(colour));
    const QFontMetrics metrics(font_);
    const std::string_view shown = TextThatFits(text, long(width_) - x, 1);
    p.drawText(QPoint(x, y + metrics.ascent()), QString::fromUtf8(shown.data(), qsizetype(shown.size())));
}

void Canvas::DrawText(const std::string& text, uint32_t colour, const RECT& rect, unsigned format)
{
    if (IsEmpty() || text.empty())
        return;
    QPainter p(&image_);
    p.setFont(font_);
    p.setPen(ToQColor(colour));
    const QRect box(rect.left, rect.top, rect.Width(), rect.Height());
    if (!(format & DT_NOCLIP))
        p.setClipRect(box);
    // At most what the box (or, unclipped, the surface) can show.
    const bool clipped = !(format & DT_NOCLIP);
    const long width = clipped ? long(box.width()) : long(width_) + std::abs(long(rect.left));
    const long height = clipped ? long(box.height()) : long(height_) + std::abs(long(rect.top));
    const long lineHeight = std::max(1, QFontMetrics(font_).lineSpacing());
    const std::string_view shown = TextThatFits(text, width, (format & DT_SINGLELINE) ? 1 : height / lineHeight + 1);
    QString s = QString::fromUtf8(shown.data(), qsizetype(shown.size()));
    if (format & DT_END_ELLIPSIS)
        s = QFontMetrics(font_).elidedText(s, Qt::ElideRight, box.width());
    p.drawText(box, ToQtAlignment(format), s);
}

void Canvas::DrawText(const char* text, uint32_t colour, const RECT& rect, unsigned format)
{
    DrawText(std::string(text ? text : ""), colour, rect, format);
}

QSize Canvas::GetTextSize(const std::string& text) const
{
    return GetFontTextSize(font_, text);
}

QSize GetFontTextSize(const QFont& font, const std::string& text)
{
    const QFontMetrics metrics(font);
    // A text wider than any surface is measured on what a surface could show.
    const std::string_view measured = Utf8Prefix(text, size_t(kMaxFittingWidthPx) * 4);
    return {metrics.horizontalAdvance(QString::fromUtf8(measured.data(), qsizetype(measured.size()))),
            metrics.height()};
}

void Canvas::BlitTransparent(Canvas& target, int x, int y) const
{
    BlitTransparent(target, x, y, KeyColour());
}

void Canvas::BlitTransparent(Canvas& target, int x, int y, uint32_t key) const
{
    key &= kRgbMask;
    for (int sy = 0; sy < height_; ++sy) {
        const int ty = y + sy;
        if (ty < 0 || ty >= target.height_)
            continue;
        const uint32_t* src = rowTable_[sy];
        uint32_t* dst = target.rowTable_[ty];
        for (int sx = 0; sx < width_; ++sx) {
            const int tx = x + sx;
            if (tx >= 0 && tx < target.width_ && (src[sx] & kRgbMask) != key)
                dst[tx] = src[sx] | kOpaque;
        }
    }
}

void Canvas::BlitTransparent(QPainter& target, int x, int y) const
{
    BlitTransparent(target, x, y, KeyColour());
}

void Canvas::BlitTransparent(QPainter& target, int x, int y, uint32_t key) const
{
    if (IsEmpty())
        return;
    key &= kRgbMask;
    QImage masked = image_.copy();
    for (int row = 0; row < height_; ++row) {
        auto* line = reinterpret_cast<uint32_t*>(masked.scanLine(row));
        for (int col = 0; col < width_; ++col)
            if ((line[col] & kRgbMask) == key)
                line[col] = 0;
    }
    target.drawImage(x, y, masked);
}

void Canvas::Blit(QPainter& target, int x, int y) const
{
    if (!IsEmpty())
        target.drawImage(x, y, image_);
}

void Canvas::Blit(Canvas& target, int x, int y) const
{
    for (int sy = 0; sy < height_; ++sy) {
        const int ty = y + sy;
        if (ty < 0 || ty >= target.height_)
            continue;
        for (int sx = 0; sx < width_; ++sx) {
            const int tx = x + sx;
            if (tx >= 0 && tx < target.width_)
                target.rowTable_[ty][tx] = rowTable_[sy][sx];
        }
    }
}

std::vector<uint8_t> Canvas::BmpBytes() const
{
    const uint32_t rowBytes = 4u * static_cast<uint32_t>(width_);
    const uint32_t imageBytes = rowBytes * static_cast<uint32_t>(height_);
    std::vector<uint8_t> out;
    out.reserve(kBmpHeaderBytes + imageBytes);
    PutLe16(out, 0x4D42);  // "BM"
    PutLe32(out, kBmpHeaderBytes + imageBytes);
    PutLe32(out, 0);
    PutLe32(out, kBmpHeaderBytes);
    PutLe32(out, kBmpInfoHeaderBytes);
    PutLe32(out, static_cast<uint32_t>(width_));
    PutLe32(out, static_cast<uint32_t>(height_));  // positive: rows bottom-up
    PutLe16(out, 1);                               // planes
    PutLe16(out, 32);                              // bits per pixel
    PutLe32(out, 0);                               // uncompressed
    PutLe32(out, imageBytes);
    PutLe32(out, 0);
    PutLe32(out, 0);
    PutLe32(out, 0);
    PutLe32(out, 0);
    for (int y = height_ - 1; y >= 0; --y)
        for (int x = 0; x < width_; ++x)
            PutLe32(out, rowTable_[y][x]);
    return out;
}

bool Canvas::SaveBmp(const std::string& path) const
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return true;
    const std::vector<uint8_t> bytes = BmpBytes();
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return true;
}

QString BitmapResourcePath(int bitmapId)
{
    return QStringLiteral(":/bitmaps/%1.png").arg(bitmapId);
}

bool Canvas::LoadBitmapResource(int bitmapId)
{
    const QImage image(BitmapResourcePath(bitmapId));
    if (image.isNull()) {
        Release();
        return true;
    }
    return LoadImage(image);
}

bool Canvas::LoadImage(const QImage& image)
{
    if (!Create(image.width(), image.height()))
        return false;
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < height_; ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(source.constScanLine(y));
        for (int x = 0; x < width_; ++x)
            rowTable_[y][x] = line[x] | kOpaque;
    }
    return true;
}

const Canvas& Canvas::SharedBitmap(int bitmapId)
{
    static std::map<int, std::unique_ptr<Canvas>> bitmaps;
    auto& slot = bitmaps[bitmapId];
    if (!slot) {
        slot = std::make_unique<Canvas>();
        slot->LoadBitmapResource(bitmapId);
    }
    return *slot;
}
