// The monitor view painted offscreen for beds like a demonstration bed:
// where the wave rows, their boxes, the grid of numerics and the events box
// stand, which numerics show where, and the device badges.
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "support/bed_support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <filesystem>

#include "ui/Canvas.h"
#include "ui/view/MonitorView.h"
#include "ui_support.h"

namespace {

constexpr double kNow = 1700000000.0;
constexpr int kWidth = 1000, kHeight = 400;
constexpr uint32_t kGreen = 0xFF00FF00, kRed = 0xFFFF4040, kYellow = 0xFFFFFF00;
constexpr QRgb kOutline = qRgb(80, 80, 80);

// Monitor types of the standard track names.
constexpr uint8_t kEcgWave = 1, kEcgHr = 2, kNibpSbp = 16, kNibpDbp = 17, kNibpMbp = 18, kFilt1 = 52, kFilt2 = 53;

struct MonitorBed {
    DISPLAY bed{"Bed1", SectionMap()};
    std::vector<TRACK*> order;
    TRACK* Wave(uint8_t type, const char* name, uint32_t colour, double until)
    {
        auto* t = new TRACK(&bed, nullptr, REC_WAV, name, "mV", -1, 1, colour, type);
        t->srate = 100;
        // One-second blocks that drift by a fraction of a sample.
        for (int s = 0; s < 10; ++s) {
            std::vector<float> v(100);
            for (int k = 0; k < 100; ++k)
                v[size_t(k)] = float(std::sin((s * 100 + k) * 0.2));
            t->AddRec(std::make_unique<WAV>(until - 10 + s + 0.0031 * s, std::move(v), 100.0f), true);
        }
        return Add(t);
    }
    TRACK* Number(uint8_t type, const char* name, uint32_t colour, double at, float value)
    {
        auto* t = new TRACK(&bed, nullptr, REC_NUM, name, "", 0, 200, colour, type);
        t->AddRec(std::make_unique<NUM>(at, value), true);
        return Add(t);
    }
    TRACK* Add(TRACK* t)
    {
        bed.AddTrack(t);
        order.push_back(t);
        bed.SetTrackOrder(order);
        return t;
    }
    QImage Paint()
    {
        bed.SetTimeRange(kNow - 60, kNow);
        bed.SetPlayTime(kNow);
        Canvas c;
        EXPECT_TRUE(c.Create(kWidth, kHeight));
        c.Fill(0x1E1E1E);
        PaintMonitorView(bed, c, RECT{0, 0, kWidth, kHeight});
        return c.ToImage();
    }
};

// Keeps the picture under <build>/ui-shots for a person to look at.
void SaveShot(const QImage& img, const std::string& name)
{
    const std::string folder = std::string(MEDRA_BINARY_DIR) + "/ui-shots/";
    std::filesystem::create_directories(folder);
    img.save(QString::fromStdString(folder + name + ".png"));
}

int Near(const QImage& img, const QRect& r, uint32_t colour)
{
    return medra::test::PixelsNear(img, r, QRgb(colour), 40);
}

}  // namespace

TEST(MonitorView, WaveRowWithItsBoxThenTheGrid)
{
    MonitorBed b;
    b.Wave(kEcgWave, "ECG_WAV", kGreen, kNow);
    b.Number(kEcgHr, "ECG_HR", kGreen, kNow - 1, 72);
    b.Number(kNibpSbp, "NIBP_SBP", kRed, kNow - 30, 120);
    b.Number(kNibpDbp, "NIBP_DBP", kRed, kNow - 30, 80);
    b.Number(kNibpMbp, "NIBP_MBP", kRed, kNow - 30, 93);
    const QImage img = b.Paint();
    SaveShot(img, "monitor_view_ecg");

    // The ECG row: 70 high, from the left to 140 short of the right edge
    // (the right edge used is the area's right - 1), outlined in grey.
    const int boxLeft = kWidth - 1 - kMonitorBoxWidth;
    EXPECT_EQ(img.pixel(boxLeft, 35) & 0xFFFFFF, kOutline & 0xFFFFFF);
    EXPECT_EQ(img.pixel(boxLeft + 40, 0) & 0xFFFFFF, kOutline & 0xFFFFFF);
    EXPECT_EQ(img.pixel(2, 70) & 0xFFFFFF, kOutline & 0xFFFFFF) << "the grid's first box below the row";
    EXPECT_GT(Near(img, QRect(100, 5, boxLeft - 110, 60), kGreen), 200) << "the wave sweeps across the row";
    // Its box holds the heart rate, large, at the top right.
    EXPECT_GT(Near(img, QRect(boxLeft + 70, 2, 68, 50), kGreen), 40);
    // The grid starts below the row: the NIBP box at the left.
    EXPECT_GT(Near(img, QRect(40, 72, 98, 66), kRed), 40);
    EXPECT_EQ(Near(img, QRect(0, 142, kWidth, 100), kRed), 0) << "one NIBP box only";
}

TEST(MonitorView, AWaveWithoutANumericMakesNoRow)
{
    MonitorBed b;
    b.Wave(kEcgWave, "ECG_WAV", kGreen, kNow);
    b.Number(kNibpSbp, "NIBP_SBP", kRed, kNow - 30, 120);
    const QImage img = b.Paint();
    EXPECT_EQ(Near(img, QRect(0, 0, kWidth, kHeight), kGreen), 0) << "no ECG row without its numerics";
    EXPECT_GT(Near(img, QRect(40, 2, 98, 66), kRed), 20) << "the grid takes the first line";
}

TEST(MonitorView, OldValuesAndOldWavesAreNotShown)
{
    MonitorBed b;
    b.Wave(kEcgWave, "ECG_WAV", kGreen, kNow - 120);
    b.Number(kEcgHr, "ECG_HR", kYellow, kNow - 1, 72);
    b.Number(kNibpSbp, "NIBP_SBP", kRed, kNow - 61, 120);
    const QImage img = b.Paint();
    EXPECT_EQ(Near(img, QRect(0, 0, kWidth, kHeight), kRed), 0) << "a value older than a minute";
    EXPECT_EQ(Near(img, QRect(0, 0, kWidth, kHeight), kGreen), 0) << "no row for a wave silent for two minutes";
    // The heart rate stands in the grid, in the ECG group's box.
    EXPECT_GT(Near(img, QRect(40, 2, 98, 66), kYellow), 20);
}

TEST(MonitorView, GridWrapsBeforeTheBoxColumnAndTheEventsBoxStandsAtTheRight)
{
    MonitorBed b;
    // Eight filter pairs: eight boxes, six fit a line of 1000 - 1 - 140.
    for (uint8_t type = kFilt1; type < kFilt1 + 16; type += 2) {
        b.Number(type, "F1", kYellow, kNow - 1, 1);
        b.Number(uint8_t(type + 1), "F2", kYellow, kNow - 1, 2);
    }
    TRACK* events = b.bed.GetEventTrack();
    ASSERT_NE(events, nullptr);
    for (int i = 0; i < 4; ++i)
        events->AddRec(std::make_unique<STR>(kNow - 40 + i, "EVT #" + std::to_string(i + 1)), true);
    const QImage img = b.Paint();
    SaveShot(img, "monitor_view_grid");
    // Boxes at x = 0, 140, ..., 700 on the first line (700 + 280 > 859 wraps).
    for (int box = 0; box < 6; ++box)
        EXPECT_EQ(img.pixel(box * kMonitorBoxWidth, 35) & 0xFFFFFF, kOutline & 0xFFFFFF) << box;
    EXPECT_EQ(img.pixel(6 * kMonitorBoxWidth + 5, 35) & 0xFFFFFF, 0x1E1E1Eu);
    EXPECT_EQ(img.pixel(0, 105) & 0xFFFFFF, kOutline & 0xFFFFFF) << "the seventh box on the second line";
    // A filter pair's grey mark in the top right corner.
    EXPECT_EQ(medra::test::PixelsNear(img, QRect(kMonitorBoxWidth - 3, 1, 2, 2), qRgb(200, 200, 200)), 4);
    // The events box at the far right of the first line, with the clock times in blue.
    const int boxLeft = kWidth - 1 - kMonitorBoxWidth;
    EXPECT_EQ(img.pixel(boxLeft, 35) & 0xFFFFFF, kOutline & 0xFFFFFF);
    EXPECT_GT(Near(img, QRect(boxLeft + 2, 2, 70, 66), 0xFF56BDF5), 20);
}

// A recording of two devices (tests/ui/fixtures/two-devices) whose damage
// dropped the description of every numeric track: the monitor view shows
// the waves its track view shows, at the file's end and at its start, each
// in its own row; the whole file shows them too, with its numerics.
TEST(MonitorView, AFileThatLostItsNumericsShowsTheWavesItsTrackViewShows)
{
    medra::test::TempDir dir;
    std::string bytes = medra::test::ReadFile(std::string(MEDRA_TEST_DIR) + "/ui/fixtures/two-devices/bedA.medra");
    ASSERT_GT(bytes.size(), 5000u);
    const std::string whole = dir.file("bedA.medra"), damaged = dir.file("bedA-damaged.medra");
    medra::test::WriteFile(whole, bytes);
    bytes[5000] = char(bytes[5000] ^ 0xFF);
    medra::test::WriteFile(damaged, bytes);
    // The waves' colours in the file, and their rows: in the order of the
    // monitor's groups, 70 pixels high, the arterial pressure's 140.
    struct Row {
        const char* name;
        uint32_t colour;
        int top, bottom;
    };
    const Row rows[] = {{"ECG", 0xFF00FF00, 0, 70},    {"ART", 0xFFFF0000, 70, 210},  {"PLETH", 0xFF87CEFA, 210, 280},
                        {"CVP", 0xFFFFA500, 280, 350}, {"EEG", 0xFFDDA0DD, 350, 420}, {"CO2", 0xFFFFFF00, 420, 490}};
    constexpr int kAreaWidth = 1000, kAreaHeight = 700, kWaveRight = kAreaWidth - 1 - kMonitorBoxWidth;
    for (const std::string& path : {damaged, whole}) {
        SCOPED_TRACE(path);
        DISPLAY bed(std::vector<std::string>{path});
        bed.WaitFileThreads();
        ASSERT_TRUE(bed.ShowsFile());
        EXPECT_EQ(bed.LostTrackDescriptions(), path == damaged);
        size_t numerics = 0;
        for (const TRACK* t : bed.GetTrackOrder())
            numerics += t->rectype == REC_NUM && !t->recs.empty();
        EXPECT_EQ(numerics == 0, path == damaged) << "the damage took the numerics";
        const double start = bed.GetStartTime(), end = bed.GetEndTime();
        ASSERT_GT(end, start + 60);
        // At the end, and at the start (Home: the first page of 8 s).
        for (const double viewEnd : {end, start + 8}) {
            SCOPED_TRACE(viewEnd - start);
            bed.SetPlayTime(viewEnd);
            Canvas c;
            ASSERT_TRUE(c.Create(kAreaWidth, kAreaHeight));
            c.Fill(0x1E1E1E);
            PaintMonitorView(bed, c, RECT{0, 0, kAreaWidth, kAreaHeight});
            const QImage img = c.ToImage();
            if (path == damaged)
                SaveShot(img, viewEnd == end ? "monitor_view_lost_numerics_end" : "monitor_view_lost_numerics_start");
            // Each wave in its row, in its colour (the names' white, smoothed,
            // stays more than 20 from each).
            for (const Row& row : rows) {
                const QRect band(1, row.top + 1, kWaveRight - 2, row.bottom - row.top - 2);
                EXPECT_GT(medra::test::PixelsNear(img, band, QRgb(row.colour), 20), 100) << row.name;
            }
            // Without numerics the rows' boxes stand empty (no "/" of a
            // pressure box without values).
            if (path == damaged)
                EXPECT_EQ(Near(img, QRect(kWaveRight + 1, 1, kMonitorBoxWidth - 2, rows[5].bottom - 2), 0xFFFFFFFF), 0);
        }
        // A new case of the bed lost nothing.
        bed.NewCase();
        EXPECT_FALSE(bed.LostTrackDescriptions());
    }
}

TEST(MonitorView, NumericBoxLayouts)
{
    Canvas c;
    ASSERT_TRUE(c.Create(600, 80));
    auto label = [](uint8_t type, const char* name, const char* value, uint32_t colour) {
        return NUM_LABEL{value, colour, name, type};
    };
    c.Fill(0);
    // The alarm box: the message in the level's colour.
    DrawNumericBox(c, RECT{0, 0, 140, 70},
                   {label(94, "ALARM_MSG", "HR HIGH", 0xFFFFFFFF), label(93, "ALARM_LEVEL", "WARNING", 0xFFFFFFFF)});
    // A ventilation box without PEEP; a box of five slots draws nothing.
    DrawNumericBox(c, RECT{150, 0, 290, 70},
                   {label(23, "TV", "450", 0), label(12, "RESP_RR", "12", 0), label(25, "PIP", "20", 0), NUM_LABEL{}});
    DrawNumericBox(c, RECT{300, 0, 440, 70}, std::vector<NUM_LABEL>(5, label(1, "X", "1", 0xFFFFFFFF)));
    // A long name ends before the big value: no white name pixels under it.
    DrawNumericBox(c, RECT{450, 0, 590, 70},
                   {label(1, "ST_SEGMENT_LEAD_II_LONG", "123", 0xFF00FF00), label(0, "", "", 0)});
    const QImage img = c.ToImage();
    medra::test::SaveCanvasPng(c, "monitor_view_boxes");
    EXPECT_GT(Near(img, QRect(453, 3, 40, 14), 0xFFFFFFFF), 5) << "the name's start";
    EXPECT_EQ(Near(img, QRect(520, 1, 68, 20), 0xFFFFFFFF), 0) << "the name runs into the value";
    EXPECT_GT(Near(img, QRect(520, 1, 68, 60), 0xFF00FF00), 20) << "the value in green";
    EXPECT_GT(Near(img, QRect(2, 18, 136, 50), 0xFFFFA500), 20) << "WARNING is orange";
    EXPECT_EQ(img.pixel(150, 35) & 0xFFFFFF, kOutline & 0xFFFFFF);
    EXPECT_EQ(Near(img, QRect(300, 0, 140, 70), 0xFFFFFFFF), 0);
    EXPECT_EQ(img.pixel(300, 35) & 0xFFFFFF, 0u) << "not even the outline";
}

TEST(MonitorView, DeviceBadgesFollowTheStates)
{
    MonitorBed b;
    auto* open = new medra::test::FakeDevice("Open");
    auto* opening = new medra::test::FakeDevice("Opening");
    for (DEVICE* d : {static_cast<DEVICE*>(open), static_cast<DEVICE*>(opening)}) {
        d->bed = &b.bed;
        b.bed.AddDevice(d);
    }
    ASSERT_TRUE(open->Open());
    open->Close();
    Canvas c;
    ASSERT_TRUE(c.Create(400, 40));
    c.Fill(0x1E1E1E);
    DrawDeviceStates(b.bed, c, RECT{0, 0, 400, 40});
    const QImage img = c.ToImage();
    // Both closed now or opening: red or orange badges at the left.
    const int badges = medra::test::CountPixels(
        img, QRect(0, 0, 400, 40), [](QRgb p) { return qRed(p) > 180 && qBlue(p) < 120 && qGreen(p) < 200; });
    EXPECT_GT(badges, 40);
    b.bed.MarkShowsFile();
    c.Fill(0x1E1E1E);
    DrawDeviceStates(b.bed, c, RECT{0, 0, 400, 40});
    EXPECT_EQ(medra::test::PixelsNear(c.ToImage(), QRect(0, 0, 400, 40), qRgb(0x1E, 0x1E, 0x1E), 0), 400 * 40)
        << "no strip for a bed that shows a file";
}

namespace {

// The bounding rectangle of the pixels near the colour.
QRect PixelsOf(const QImage& img, uint32_t colour)
{
    auto near = [colour](QRgb p) {
        return std::abs(qRed(p) - qRed(colour)) <= 40 && std::abs(qGreen(p) - qGreen(colour)) <= 40 &&
               std::abs(qBlue(p) - qBlue(colour)) <= 40;
    };
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (near(img.pixel(x, y)))
                box = box.united(QRect(x, y, 1, 1));
    return box;
}

}  // namespace

TEST(MonitorView, ADemoBedShowsEveryBoxWholeInAnAreaOfAnEightHundredBySixHundredWindow)
{
    // The demonstration bed's waves and numerics; the boxes checked below
    // each have a colour of their own.
    constexpr uint32_t kNibp = 0xFFFF00FF, kCo = 0xFFFF8000, kSo2 = 0xFF00FFFF, kBt = 0xFF8080FF, kTime = 0xFF56BDF5;
    MonitorBed b;
    for (const auto& [type, name] :
         {std::pair<uint8_t, const char*>{1, "ECG"}, {8, "PLETH"}, {4, "ART"}, {20, "CVP"}, {95, "EEG"}, {13, "CO2"}})
        b.Wave(type, name, kGreen, kNow);
    for (uint8_t type : {2, 10, 9, 14, 15, 23, 12, 25, 38, 5, 6, 7, 21, 27, 31, 46, 45, 82, 70, 71, 72})
        b.Number(type, "N", kGreen, kNow - 1, 42);
    b.Number(kNibpSbp, "NIBP_SBP", kNibp, kNow - 30, 120);
    b.Number(kNibpDbp, "NIBP_DBP", kNibp, kNow - 30, 80);
    b.Number(kNibpMbp, "NIBP_MBP", kNibp, kNow - 30, 93);
    b.Number(34, "CO", kCo, kNow - 1, 5);
    b.Number(42, "SO2_1", kSo2, kNow - 1, 70);
    b.Number(43, "SO2_2", kSo2, kNow - 1, 71);
    b.Number(19, "BT", kBt, kNow - 1, 37);
    b.bed.GetEventTrack()->AddRec(std::make_unique<STR>(kNow - 5, "EVT #1"), true);
    b.bed.SetTimeRange(kNow - 60, kNow);
    b.bed.SetPlayTime(kNow);
    auto paint = [&b](int width, int height) {
        Canvas c;
        EXPECT_TRUE(c.Create(width, height));
        c.Fill(0x1E1E1E);
        PaintMonitorView(b.bed, c, RECT{0, 0, width, height});
        return c.ToImage();
    };

    const QRect fullCo = PixelsOf(paint(1000, 1000), kCo);
    ASSERT_FALSE(fullCo.isEmpty());
    // The track area of an 800x600 window with and without the side pane
    // and the log.
    for (const auto& [width, height] : {std::pair{780, 460}, std::pair{560, 460}, std::pair{560, 360}}) {
        const QImage img = paint(width, height);
        SaveShot(img, "monitor_view_" + std::to_string(width) + "x" + std::to_string(height));
        for (const uint32_t colour : {kNibp, kCo, kSo2, kBt, kTime}) {
            const QRect r = PixelsOf(img, colour);
            EXPECT_FALSE(r.isEmpty()) << width << "x" << height << " colour " << std::hex << colour;
            // Whole: the box's grey bottom outline below its texts, inside the area.
            int outline = r.bottom() + 1;
            while (outline < height && (img.pixel(r.center().x(), outline) & 0xFFFFFF) != (kOutline & 0xFFFFFF))
                ++outline;
            EXPECT_LT(outline, height) << width << "x" << height << " colour " << std::hex << colour;
        }
        // The digits shrink with the rows (to 0.4 at the least) but stay whole.
        const QRect co = PixelsOf(img, kCo);
        EXPECT_GE(co.height() * 5, fullCo.height() * 2) << width << "x" << height;
    }
}
