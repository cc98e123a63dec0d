/*
 * Reads and writes EDF, EDF+, BDF and BDF+ recordings through integer handles that index one
 * shared table. To read, EdfOpenRead loads the header bytes, EdfCheckHeaderBytes turns them into
 * an EdfHandle or a worded refusal, and EdfReadSamples then advances a read position per signal,
 * helped by a cache of one record. To write, EdfCreateFile is followed by the setters and then by
 * EdfWriteSamples, whose first successful call writes the header and so closes the setters.
 * Samples arrive signal by signal, and a record goes to the file once its last signal is in.
 * EdfClose states the final record count and cuts or removes an incomplete file. Times are whole
 * units of 10^-7 s, which keeps record arithmetic exact.
 */
#include "formats/Edf.h"

#include "core/Encoding.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <limits>
#include <mutex>

#include "core/Encoding.h"
#include "core/StrUtil.h"

namespace {

// The signal fields take another 256 bytes per signal, so a header of n signals is (n + 1) * 256
// bytes long.
constexpr size_t kFixedHeaderBytes = 256;
// Limits on the bytes of one data record. With 2-byte EDF and 3-byte BDF samples both come to the
// same 5,242,880 samples.
constexpr int64_t kMaxEdfRecordBytes = 10485760;  // 0xA00000
constexpr int64_t kMaxBdfRecordBytes = 15728640;  // 0xF00000
// Records up to 1 MiB are kept whole in the handle, so reading several signals of the same record
// costs one file read. Larger ones are read in runs of the wanted signal.
constexpr int64_t kMaxCachedRecordBytes = 1 << 20;
// The smallest annotation signal written. WriteHeader takes it as 114 bytes for both kinds, which
// makes 57 samples in EDF and 38 in BDF.
constexpr int kAnnotationSamples = 57;            // 114 bytes a record
// EdfWriteSamples stops at this number, because Padded would cut a ninth digit off the count that
// EdfClose writes.
constexpr int64_t kMaxRecordsInField = 99999999;  // what 8 characters can state
// The ranges of 16-bit and 24-bit two's complement samples. They bound a signal's digital limits
// on reading and are the limits stated for the annotation signal on writing.
constexpr int kEdfDigMin = -32768;
constexpr int kEdfDigMax = 32767;
constexpr int kBdfDigMin = -8388608;
constexpr int kBdfDigMax = 8388607;

// The handle table is shared by every bed's loading thread and by the
// exporter on the user-interface thread; opens and closes are serialised.
std::mutex gTableMutex;
// An empty slot is a free handle, and gOpenCount is the number of slots in use, so both change
// together under the mutex. Slot looks a handle up without the lock: a handle must not be closed
// while another thread still works with it.
std::array<std::unique_ptr<EdfHandle>, kEdfMaxHandles> gHandles;
int gOpenCount = 0;

// Stricter than TextBytes: bytes beyond ASCII fail too. It guards the fields that hold numbers,
// dates and marks.
bool Printable(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] < 32 || p[i] > 126)
            return false;
    return true;
}

// Text fields: no control characters; bytes beyond ASCII are kept (units
// such as "µV" and labels in other scripts are common in the field).
bool TextBytes(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] < 32 || p[i] == 127)
            return false;
    return true;
}

bool AllBlanks(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != ' ')
            return false;
    return true;
}

bool IsDigit(uint8_t c)
{
    return c >= '0' && c <= '9';
}

// Integer syntax: optional sign, digits, then only blanks.
bool ParseEdfInteger(const uint8_t* p, size_t n, int64_t& value)
{
    // Blanks may follow the digits but not precede them: "12      " gives 12, while " 12" and "1
    // 2" are refused. The value is written only on success.
    size_t i = 0;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) {
        negative = p[i] == '-';
        ++i;
    }
    int64_t v = 0;
    size_t digits = 0;
    for (; i < n && IsDigit(p[i]); ++i, ++digits) {
        // Tested before the multiplication, so that v * 10 + 9 still fits into int64 and a long
        // run of digits is refused instead of overflowing.
        if (v > (std::numeric_limits<int64_t>::max() - 9) / 10)
            return false;
        v = v * 10 + (p[i] - '0');
    }
    if (digits == 0)
        return false;
    for (; i < n; ++i)
        if (p[i] != ' ')
            return false;
    value = negative ? -v : v;
    return true;
}

// The caller must have checked that both bytes are digits.
int TwoDigits(const uint8_t* p)
{
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// Checks the shape alone and serves both dates and times of day: "05.03.24" gives 5, 3 and 24.
// Whether the numbers are a possible date or time is left to the caller.
bool DateTimeField(const uint8_t* p, int& a, int& b, int& c)
{
    if (!Printable(p, 8) || p[2] != '.' || p[5] != '.')
        return false;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (!IsDigit(p[i]))
            return false;
    a = TwoDigits(p);
    b = TwoDigits(p + 3);
    c = TwoDigits(p + 6);
    return true;
}

constexpr const char* kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// dd-MMM-yyyy at p (11 bytes); gives day, month 1..12 and year.
bool IdentDate(const uint8_t* p, int& day, int& month, int& year)
{
    for (int i : {0, 1, 7, 8, 9, 10})
        if (!IsDigit(p[i]))
            return false;
    if (p[2] != '-' || p[6] != '-')
        return false;
    day = TwoDigits(p);
    // The length of the month is not looked at here; TakeStartYear accepts the date only if its
    // day and month equal the header's.
    if (day < 1 || day > 31)
        return false;
    // 0 stands for no month found, which the test after the loop relies on.
    month = 0;
    // Month names in any case: writers differ ("MAR", "Mar").
    auto upper = [](uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; };
    for (int m = 0; m < 12; ++m)
        if (upper(p[3]) == kMonths[m][0] && upper(p[4]) == kMonths[m][1] && upper(p[5]) == kMonths[m][2])
            month = m + 1;
    if (month == 0)
        return false;
    // Two pairs of digits make the year: "2024" is 20 * 100 + 24.
    year = TwoDigits(p + 7) * 100 + TwoDigits(p + 9);
    return true;
}

// The four-digit year of an EDF+ "Startdate dd-MMM-yyyy" subfield, when the
// subfield states the header's day and month and a year of the same last two
// digits; otherwise the header's two-digit year stands.
// A header whose date gives its year as "yy" (a start after 2084, which two
// digits cannot tell from 1985 to 2084) has startYear 0 and takes the
// subfield's year when it lies after 2084.
void TakeStartYear(const uint8_t* f, EdfHandle& h)  // 80 bytes
{
    // An "X" in place of the date is the EDF+ mark for a date that is not given; the header's year
    // then stands.
    if (std::memcmp(f, "Startdate ", 10) != 0 || f[10] == 'X')
        return;
    int d, m, y;
    if (!IdentDate(f + 10, d, m, y))
        return;
    // A subfield that contradicts the header, or lies outside the accepted years, is ignored and
    // does not make the file fail.
    if (d != h.startDay || m != h.startMonth || y < kMinImportYear || y > kMaxImportYear)
        return;
    // With a header year of 2010 the subfield 2010 fits and 2011 does not. With startYear 0 the
    // last two digits are unknown, so 2090 is taken but 2050 is not: the header could have stated
    // 2050 itself.
    if (h.startYear == 0 ? y > kEdfLastTwoDigitYear : y % 100 == h.startYear % 100)
        h.startYear = y;
}

// Parses "+12.5" style onsets of a time-keeping annotation into units.
bool ParseOnset(const uint8_t* p, size_t n, int64_t& units)
{
    // The sign is mandatory, as it is what begins a time-stamped list; without it the bytes are
    // not an onset.
    if (n == 0 || (p[0] != '+' && p[0] != '-'))
        return false;
    bool negative = p[0] == '-';
    size_t i = 1;
    int64_t whole = 0, frac = 0;
    int digits = 0, fracDigits = 0;
    // At most 10^11 s, so that the onset in units stays far inside int64.
    for (; i < n && IsDigit(p[i]); ++i, ++digits) {
        // Checking after each digit keeps the value small throughout, so neither this
        // multiplication nor the later one by the units per second can overflow.
        whole = whole * 10 + (p[i] - '0');
        if (whole > 100000000000LL)
            return false;
    }
    if (digits == 0)
        return false;
    if (i < n && p[i] == '.') {
        for (++i; i < n && IsDigit(p[i]); ++i) {
            // Units are 10^-7 s, so seven digits are kept and further ones are read past without
            // rounding.
            if (fracDigits < 7) {
                frac = frac * 10 + (p[i] - '0');
                ++fracDigits;
            }
        }
    }
    // The number must be ended by one of the marks 0x14 or 0x15; a number that runs to the end of
    // the bytes, or into other characters, is refused.
    if (i >= n || (p[i] != 0x14 && p[i] != 0x15))
        return false;
    // Brings the fraction to seven digits. For "+12.5" it turns 5 into 5000000, and the result is
    // 125000000 units.
    for (; fracDigits < 7; ++fracDigits)
        frac *= 10;
    units = whole * kEdfUnitsPerSecond + frac;
    if (negative)
        units = -units;
    return true;
}

int64_t FileSize(FILE* f)
{
    // Measures by seeking to the end, then goes back to the start, where the caller's header read
    // begins. -1 means a failure, with the reason in errno.
    if (fseeko(f, 0, SEEK_END) != 0)
        return -1;
    int64_t size = ftello(f);
    if (fseeko(f, 0, SEEK_SET) != 0)
        return -1;
    return size;
}

// Gives null for a number out of range as well as for a free slot, so callers need one test for
// both.
EdfHandle* Slot(int handle)
{
    if (handle < 0 || handle >= kEdfMaxHandles)
        return nullptr;
    return gHandles[handle].get();
}

// Compares the path texts as given, so two spellings of one file count as different files. The
// caller holds the table mutex.
bool PathOpen(const std::string& path)
{
    for (auto& h : gHandles)
        if (h && h->path == path)
            return true;
    return false;
}

// The callers have compared gOpenCount with the table size under the same lock, so a slot is found
// for them.
int FreeSlot()
{
    for (int i = 0; i < kEdfMaxHandles; ++i)
        if (!gHandles[i])
            return i;
    return -1;
}

// Cuts as well as pads. The result has exactly the given width, which keeps the header fields
// after it at their offsets.
std::string Padded(std::string text, size_t width)
{
    text.resize(width, ' ');
    return text;
}

std::string IntText(int64_t v)
{
    return std::to_string(v);
}

// Seconds in units as an EDF number text ("1", "2", "0.5"); empty when it
// needs more than 8 characters.
std::string DurationText(int64_t units)
{
    // 5000000 units give "0.5" and 20000000 give "2". 1234567 units would need the nine characters
    // "0.1234567", so the result is empty and EdfSetRecordDuration refuses the duration rather
    // than rounding it.
    std::string text = std::to_string(units / kEdfUnitsPerSecond);
    int64_t frac = units % kEdfUnitsPerSecond;
    if (frac) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%07lld", static_cast<long long>(frac));
        std::string f = digits;
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        text += "." + f;
    }
    return text.size() <= 8 ? text : std::string();
}

// Units as an EDF+ onset or duration text: "+12.5", "-3", "0.25".
std::string UnitsText(int64_t units, bool sign)
{
    // The minus is written whatever `sign` says; `sign` only adds the plus that an onset needs and
    // a duration must not have.
    std::string text = units < 0 ? "-" : sign ? "+" : "";
    // The magnitude is formed in unsigned arithmetic, one step away from the negation, because
    // negating the lowest int64 directly would overflow.
    const uint64_t a = units < 0 ? uint64_t(-(units + 1)) + 1 : uint64_t(units);
    text += std::to_string(a / uint64_t(kEdfUnitsPerSecond));
    if (uint64_t frac = a % uint64_t(kEdfUnitsPerSecond)) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%07llu", static_cast<unsigned long long>(frac));
        std::string f = digits;
        // No test for an empty text is needed: the fraction is not 0 here, so a digit other than 0
        // remains.
        while (f.back() == '0')
            f.pop_back();
        text += "." + f;
    }
    return text;
}

// Longest annotation text written: a note, not a document.
constexpr size_t kMaxAnnotationTextBytes = 4096;

// One annotation as its TAL: "+onset" [0x15 "duration"] 0x14 text 0x14 0x00.
// The bytes that delimit TALs become blanks inside the text.
std::string TalBytes(const EdfAnnotation& a)
{
    std::string text = a.text.substr(0, kMaxAnnotationTextBytes);
    for (char& c : text)
        if (c == 0 || c == 0x14 || c == 0x15)
            c = ' ';
    std::string tal = UnitsText(a.onset, true);
    // A negative duration means that none is stated, and the 0x15 part is left out.
    if (a.duration >= 0)
        tal += '\x15' + UnitsText(a.duration, false);
    tal += '\x14';
    tal += text;
    tal += '\x14';
    // Appended as a single character, since a zero inside a string literal would end the text when
    // it is added.
    tal += '\0';
    return tal;
}

// The record an annotation is written into: the one its onset falls in, the
// first for onsets before it.
int64_t AnnotationRecord(const EdfHandle& h, const EdfAnnotation& a)
{
    // With a start offset of 0 and records of 1 s, an onset of 2.5 s is 25000000 / 10000000, so it
    // goes into record 2. Onsets up to the start offset go into record 0.
    const int64_t after = a.onset - h.startOffset;
    return after <= 0 ? 0 : after / h.recordDuration;
}

// Room for the time-keeping TAL of any record ("+" 11 digits "." 7 digits,
// two 0x14 and the closing 0x00).
constexpr int64_t kTimeKeepingBytes = 24;

// Checks the settings, fixes the layout of a record and writes the header. EdfWriteSamples calls
// it before the first samples. On a refusal headerWritten stays false, so the settings can still
// be corrected and the write tried again.
int WriteHeader(EdfHandle& h)
{
    int n = h.callerSignals;
    if (n < 0)
        return kEdfErrNegativeSignals;
    // One of the permitted signals is kept for the annotation signal that is added here.
    if (n > kEdfMaxSignals - 1)
        return kEdfErrTooManySignals;
    const int sampleBytes = h.bdf ? 3 : 2;
    // The limits as the header states them; the samples are scaled with
    // exactly those values so a reader recovers them within one step.
    std::vector<std::string> physMinText(n), physMaxText(n);
    for (int i = 0; i < n; ++i) {
        auto& s = h.signals[i];
        if (s.samplesPerRecord < 1)
            return kEdfErrNoSamples;
        // Equal limits would make the step size below a division by 0.
        if (s.digMax == s.digMin)
            return kEdfErrDigitalEqual;
        if (s.digMax < s.digMin)
            return kEdfErrDigitalInverted;
        physMinText[i] = EdfFormatReal(s.physMin);
        physMaxText[i] = EdfFormatReal(s.physMax);
        // The limits are compared after rounding to the field, not as given: 0.1234567 and
        // 0.1234571 both become "0.123457" and would leave a reader with a range of 0.
        double pmin = EdfParseReal(physMinText[i].data(), physMinText[i].size());
        double pmax = EdfParseReal(physMaxText[i].data(), physMaxText[i].size());
        if (pmin == pmax)
            return kEdfErrPhysicalEqual;
    }
    // The annotation signal takes the fullest record's annotations.
    std::stable_sort(h.annotations.begin(), h.annotations.end(),
                     [](const EdfAnnotation& a, const EdfAnnotation& b) { return a.onset < b.onset; });
    // Finds the record with the most annotation bytes, because a signal has the same size in every
    // record. The sort above puts annotations of one record next to each other; PutAnnotations
    // depends on that order too.
    int64_t annotationBytes = 2 * kAnnotationSamples;
    for (size_t i = 0; i < h.annotations.size();) {
        const int64_t record = AnnotationRecord(h, h.annotations[i]);
        int64_t bytes = kTimeKeepingBytes;
        // The first pass holds for the annotation that gave `record`, so i moves on and the outer
        // loop ends.
        for (; i < h.annotations.size() && AnnotationRecord(h, h.annotations[i]) == record; ++i)
            bytes += int64_t(TalBytes(h.annotations[i]).size());
        annotationBytes = std::max(annotationBytes, bytes);
    }
    // Rounds up to whole samples: 114 bytes are 57 samples of two bytes or 38 of three.
    h.annotationSamples = int((annotationBytes + sampleBytes - 1) / sampleBytes);
    int64_t recordBytes = int64_t(sampleBytes) * h.annotationSamples;
    for (int i = 0; i < n; ++i)
        recordBytes += int64_t(sampleBytes) * h.signals[i].samplesPerRecord;
    if (recordBytes > (h.bdf ? kMaxBdfRecordBytes : kMaxEdfRecordBytes))
        return kEdfErrTooManySignals;
    // The data signals lie at the front of a record in their order, and the annotation signal
    // takes what is left at the end. The size check above keeps these offsets inside int.
    int byteOffset = 0;
    for (int i = 0; i < n; ++i) {
        auto& s = h.signals[i];
        s.physMin = EdfParseReal(physMinText[i].data(), physMinText[i].size());
        s.physMax = EdfParseReal(physMaxText[i].data(), physMaxText[i].size());
        // Physical units per digital step. It is negative when physMin lies above physMax, and the
        // conversion still holds, since the distance from physMin then has the same sign.
        s.bitValue = (s.physMax - s.physMin) / (double(s.digMax) - double(s.digMin));
        s.byteOffset = byteOffset;
        byteOffset += sampleBytes * s.samplesPerRecord;
    }
    h.recordSize = recordBytes;

    // Without EdfSetStart the recording starts at the computer's present local time.
    if (!h.startSet) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        h.startYear = tm.tm_year + 1900;
        h.startMonth = tm.tm_mon + 1;
        h.startDay = tm.tm_mday;
        h.startHour = tm.tm_hour;
        h.startMinute = tm.tm_min;
        // The C library can report second 60 for a leap second, which EdfCheckHeaderBytes would
        // refuse as a time of day.
        h.startSecond = std::min(tm.tm_sec, 59);
    }
    char buf[64];
    std::string hdr;
    // The fixed part, n data signals and the annotation signal take 256 bytes each.
    hdr.reserve(size_t(n + 2) * 256);
    // The literal is split after \xFF because the B of BIOSEMI is itself a hexadecimal digit and
    // would be read as part of the escape.
    hdr += h.bdf ? "\xFF"
                   "BIOSEMI"
                 : "0       ";
    // The four subfields of the EDF+ patient identification, each marked as not given.
    hdr += Padded("X X X X", 80);
    // The month indexes kMonths, so it must be 1 to 12 here; EdfSetStart lets no other value
    // through.
    std::snprintf(buf, sizeof buf, "Startdate %02d-%s-%04d X X X", h.startDay, kMonths[h.startMonth - 1], h.startYear);
    hdr += Padded(buf, 80);
    // After 2084 two digits cannot tell the year: it is "yy", the year stands
    // in the recording field.
    if (h.startYear > kEdfLastTwoDigitYear)
        std::snprintf(buf, sizeof buf, "%02d.%02d.yy", h.startDay, h.startMonth);
    else
        std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", h.startDay, h.startMonth, h.startYear % 100);
    hdr += Padded(buf, 8);
    std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", h.startHour, h.startMinute, h.startSecond);
    hdr += Padded(buf, 8);
    hdr += Padded(IntText(int64_t(n + 2) * 256), 8);
    hdr += Padded(h.bdf ? "BDF+C" : "EDF+C", 44);
    // The number of records is not known yet. EdfClose overwrites this field; until then a reader
    // that accepts -1 counts the records from the file size.
    hdr += Padded("-1", 8);
    hdr += Padded(DurationText(h.recordDuration), 8);
    hdr += Padded(IntText(n + 1), 4);
    // From here on the header is laid out by field, not by signal: the labels of all signals, then
    // the transducer texts and so on. The annotation signal's entry closes each block, so a field
    // added or moved here must keep both its place and that last entry.
    for (int i = 0; i < n; ++i)
        hdr += Padded(h.signals[i].label, 16);
    hdr += h.bdf ? "BDF Annotations " : "EDF Annotations ";
    for (int i = 0; i < n; ++i)
        hdr += Padded(h.signals[i].transducer, 80);
    hdr += std::string(80, ' ');
    for (int i = 0; i < n; ++i)
        hdr += Padded(h.signals[i].dimension, 8);
    hdr += std::string(8, ' ');
    for (int i = 0; i < n; ++i)
        hdr += Padded(physMinText[i], 8);
    // The annotation signal has no physical meaning, but its two limits must differ for the file
    // to be accepted.
    hdr += "-1      ";
    for (int i = 0; i < n; ++i)
        hdr += Padded(physMaxText[i], 8);
    hdr += "1       ";
    for (int i = 0; i < n; ++i)
        hdr += Padded(IntText(h.signals[i].digMin), 8);
    // The reader expects an annotation signal to state the exact ends of the digital range, as
    // EdfTakeDigital shows.
    hdr += Padded(IntText(h.bdf ? kBdfDigMin : kEdfDigMin), 8);
    for (int i = 0; i < n; ++i)
        hdr += Padded(IntText(h.signals[i].digMax), 8);
    hdr += Padded(IntText(h.bdf ? kBdfDigMax : kEdfDigMax), 8);
    for (int i = 0; i < n; ++i)
        hdr += Padded(h.signals[i].prefilter, 80);
    hdr += std::string(80, ' ');
    for (int i = 0; i < n; ++i)
        hdr += Padded(IntText(h.signals[i].samplesPerRecord), 8);
    hdr += Padded(IntText(h.annotationSamples), 8);
    for (int i = 0; i < n; ++i)
        hdr += Padded(h.signals[i].reserved, 32);
    hdr += std::string(32, ' ');

    // A failed write returns before headerWritten is set, so the next attempt starts again from
    // the beginning of the file.
    if (fseeko(h.file, 0, SEEK_SET) != 0 || fwrite(hdr.data(), 1, hdr.size(), h.file) != hdr.size())
        return -1;
    h.headerSize = int64_t(hdr.size());
    h.recordBuffer.assign(size_t(recordBytes), 0);
    h.headerWritten = true;
    return 0;
}

// The annotation signal of a record: the time-keeping TAL ("+onset" 0x14
// 0x14 0x00), then the annotations that fall in the record, then zeros.
void PutAnnotations(EdfHandle& h, uint8_t* dest, size_t size)
{
    std::memset(dest, 0, size);
    // The onset counts from the start time in the header. With a start offset of 0.25 s and
    // records of 1 s, record 3 states "+3.25".
    int64_t onset = h.startOffset + h.recordCount * h.recordDuration;
    std::string text = UnitsText(onset, true);
    text += "\x14\x14";
    text += '\0';
    // nextAnnotation runs through the sorted list once over the whole file, so an annotation is
    // put into one record and not repeated in later ones.
    while (h.nextAnnotation < h.annotations.size() &&
           AnnotationRecord(h, h.annotations[h.nextAnnotation]) <= h.recordCount)
        text += TalBytes(h.annotations[h.nextAnnotation++]);
    // The size was computed from these same texts in WriteHeader; the minimum keeps the copy
    // inside the signal's part of the record.
    std::memcpy(dest, text.data(), std::min(text.size(), size));
}

// Reads the onset of the first record's time-keeping annotation.
void ReadStartOffset(EdfHandle& h)
{
    // A file without an annotation signal, an unreadable first record or a negative onset leaves
    // the start offset as it was and does not fail the open.
    if (h.annotationSignals.empty())
        return;
    // The time-keeping entry is looked for in the first annotation signal.
    const EdfSignal& s = h.signals[h.annotationSignals.front()];
    size_t bytes = size_t(s.samplesPerRecord) * (h.bdf ? 3 : 2);
    std::vector<uint8_t> tal(bytes);
    if (fseeko(h.file, h.headerSize + s.byteOffset, SEEK_SET) != 0 || fread(tal.data(), 1, bytes, h.file) != bytes)
        return;
    int64_t onset = 0;
    if (ParseOnset(tal.data(), tal.size(), onset) && onset >= 0)
        h.startOffset = onset;
}

}  // namespace

// Returns 0 for a well-formed number and 1 otherwise, so the result must not be taken as a truth
// value. ".5" and "1.5E3   " pass; a lone ".", an exponent without digits and leading blanks do
// not.
int EdfCheckNumber(const char* text, size_t length)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    size_t i = 0;
    if (i < length && (p[i] == '+' || p[i] == '-'))
        ++i;
    int digits = 0, points = 0;
    for (; i < length; ++i) {
        if (IsDigit(p[i]))
            ++digits;
        else if (p[i] == '.' && points == 0)
            ++points;
        else
            break;
    }
    if (digits == 0)
        return 1;
    if (i < length && (p[i] == 'E' || p[i] == 'e')) {
        ++i;
        if (i < length && (p[i] == '+' || p[i] == '-'))
            ++i;
        int expDigits = 0;
        for (; i < length && IsDigit(p[i]); ++i)
            ++expDigits;
        if (expDigits == 0)
            return 1;
    }
    for (; i < length; ++i)
        if (p[i] != ' ')
            return 1;
    return 0;
}

// Locale-independent; an exponent, which the number syntax allows, is applied.
double EdfParseReal(const char* text, size_t length)
{
    // Needs no closing zero: the bytes come straight from a header field. The sign is taken off by
    // hand because std::from_chars does not accept a plus.
    size_t i = 0;
    while (i < length && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    double value = 0;
    auto r = std::from_chars(text + i, text + length, value, std::chars_format::general);
    // 0 stands for text that cannot be read as well as for the number 0, so a caller who must tell
    // them apart runs EdfCheckNumber first.
    if (r.ec != std::errc())
        return 0;
    return negative ? -value : value;
}

int64_t EdfParseDuration(const char* text, size_t length)
{
    double seconds = EdfParseReal(text, length);
    // Written as a negated comparison so that NaN also ends here. The upper bound keeps the
    // product with the units per second inside int64.
    if (!(seconds > 0) || seconds > 1e10)
        return 0;
    // "0.5" gives 5000000 units.
    return std::llround(seconds * double(kEdfUnitsPerSecond));
}

std::string EdfFormatReal(double value)
{
    // The header has no way to state infinity or NaN, so they become 0.
    if (!std::isfinite(value))
        return "0";
    // Beyond these ends the whole part alone would need more than 8 characters; the minus takes
    // one of them, so the negative end has a digit less.
    if (value >= 99999999.0)
        return "99999999";
    if (value <= -9999999.0)
        return "-9999999";
    char buf[64];
    // Drops decimals until the text fits into 8 characters: 123.456789 still needs nine at five
    // decimals and becomes "123.4568" at four.
    for (int precision = 7; precision >= 0; --precision) {
        auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
        std::string text(buf, r.ptr);
        // Zeros are stripped only behind a decimal point; without this test 100 at precision 0
        // would turn into 1.
        if (text.find('.') != std::string::npos) {
            while (text.back() == '0')
                text.pop_back();
            if (text.back() == '.')
                text.pop_back();
        }
        // A tiny negative value rounds to "-0.0000000", which the stripping leaves as "-0".
        if (text == "-0")
            text = "0";
        if (text.size() <= 8)
            return text;
    }
    return "0";
}

void EdfTransliterate(std::string& text)
{
    text = AsciiLookalikes(text);
}

int32_t EdfPhysToDig(double value, double physMin, double bitValue, int32_t digMin, int32_t digMax)
{
    // Counted up from the digital minimum, so truncation is rounding to nearest.
    double up = (value - physMin) / bitValue + 0.5;
    // With physMin 0, a step of 0.5 and digMin -10, the value 1.2 gives up = 2.9, truncated to 2,
    // hence -8, which stands for 1.0.
    if (!(up >= 0.5))  // NaN, and everything at or below the minimum
        return digMin;
    // Clamped before the conversion, because converting a double that does not fit into int32 is
    // undefined.
    if (up >= double(digMax) - double(digMin))
        return digMax;
    return digMin + static_cast<int32_t>(up);
}

namespace {

// A field of the fixed header: where it lies, how wide it is and what a
// refusal calls it.
struct EdfHeaderField {
    const char* name;
    size_t offset;
    size_t width;
};
// The fields adjoin one another up to byte 256; the eight bytes before the first tell the kind of
// file. EdfClose writes to the record count's offset directly, so the two must agree.
constexpr EdfHeaderField kEdfPatientField{"patient identification", 8, 80};
constexpr EdfHeaderField kEdfRecordingField{"recording identification", 88, 80};
constexpr EdfHeaderField kEdfStartDateField{"start date", 168, 8};
constexpr EdfHeaderField kEdfStartTimeField{"start time", 176, 8};
constexpr EdfHeaderField kEdfHeaderSizeField{"header size", 184, 8};
constexpr EdfHeaderField kEdfReservedField{"reserved field", 192, 44};
constexpr EdfHeaderField kEdfRecordCountField{"number of data records", 236, 8};
constexpr EdfHeaderField kEdfDurationField{"record duration", 244, 8};
constexpr EdfHeaderField kEdfSignalCountField{"number of signals", 252, 4};

// What the signal fields' rules need beyond the field itself.
struct EdfSignalRules {
    int64_t digLo = 0;  // the digital range of the file's kind
    int64_t digHi = 0;
};

// Keeps the padding blanks, which the comparison with the 16-character annotation label counts on.
std::string EdfFieldText(const uint8_t* p, size_t width)
{
    return std::string(reinterpret_cast<const char*>(p), width);
}

// The rules of the signal fields: each reads its field into the signal, or
// says what is wrong with it.
std::string EdfTakeText(const uint8_t* p, size_t width, std::string& to)
{
    // In these functions an empty result means that the field was accepted; otherwise it is the
    // end of a sentence that the caller begins with the field's name.
    if (!TextBytes(p, width))
        return "holds control characters";
    to = EdfFieldText(p, width);
    return {};
}

// Text that an annotation signal leaves blank.
std::string EdfTakeDataText(const uint8_t* p, size_t width, const EdfSignal& s, std::string& to)
{
    // Control characters are left to EdfTakeText, whose message about them is the more exact one.
    if (s.annotation && TextBytes(p, width) && !AllBlanks(p, width))
        return "is not blank, as an annotation signal's must be";
    return EdfTakeText(p, width, to);
}

std::string EdfTakeNumber(const uint8_t* p, size_t width, double& to)
{
    const char* text = reinterpret_cast<const char*>(p);
    // The syntax is tested first because EdfParseReal would turn unreadable text into a plausible
    // 0.
    if (!Printable(p, width) || EdfCheckNumber(text, width) != 0)
        return "is not a number";
    to = EdfParseReal(text, width);
    return {};
}

// A digital limit: within the file kind's range; an annotation signal's is
// the end of the range itself.
std::string EdfTakeDigital(const uint8_t* p, size_t width, const EdfSignalRules& r, bool annotation, int64_t end,
                           int32_t& to)
{
    int64_t v = 0;
    // `end` is the lower or the upper end of the range, depending on the field, and is looked at
    // for annotation signals alone.
    if (!Printable(p, width) || !ParseEdfInteger(p, width, v) || (annotation && v != end) || v < r.digLo || v > r.digHi)
        return "is not a number in the range of " + std::to_string(r.digLo) + " to " + std::to_string(r.digHi);
    to = int32_t(v);
    return {};
}

// One row per signal field. The order of the rows is the layout of the file, so inserting or
// moving one shifts the reading of all blocks after it.
struct EdfSignalField {
    const char* name;
    size_t width;
    bool quoteValue;  // a refusal shows the field as it stands
    std::string (*take)(const uint8_t* p, size_t width, const EdfSignalRules& rules, EdfSignal& s);
};

// The fields of a signal in the order of their blocks after the fixed
// header; each block holds that field of every signal in turn.
const EdfSignalField kEdfSignalFields[] = {
    {"label", 16, false,
     [](const uint8_t* p, size_t w, const EdfSignalRules&, EdfSignal& s) { return EdfTakeText(p, w, s.label); }},
    {"transducer field", 80, false,
     [](const uint8_t* p, size_t w, const EdfSignalRules&, EdfSignal& s) {
         // Depends on s.annotation, which is settled after the labels are read; this is why the
         // labels are taken in a pass of their own.
         return EdfTakeDataText(p, w, s, s.transducer);
     }},
    {"physical dimension", 8, false,
     [](const uint8_t* p, size_t w, const EdfSignalRules&, EdfSignal& s) { return EdfTakeText(p, w, s.dimension); }},
    {"physical minimum", 8, true,
     [](const uint8_t* p, size_t w, const EdfSignalRules&, EdfSignal& s) { return EdfTakeNumber(p, w, s.physMin); }},
    {"physical maximum", 8, true,
     [](const uint8_t* p, size_t w, const EdfSignalRules&, EdfSignal& s) { return EdfTakeNumber(p, w, s.physMax); }},
    {"digital minimum", 8, true,
     [](const uint8_t* p, size_t w, const EdfSignalRules& r, EdfSignal& s) {
         return EdfTakeDigital(p, w, r, s.annotation, r.digLo, s.digMin);
     }},
    {"digital maximum", 8, true,
     [](const uint8_t* p, size_t w, const EdfSignalRules& r, EdfSignal& s) {
         return EdfTakeDigital(p, w, r, s.annotation, r.digHi, s.digMax);
     }},
    {"prefiltering field", 80, false,
     [](const uint8_t* p, size_t w, const EdfSignalRules&, EdfSignal& s) {
         return EdfTakeDataText(p, w, s, s.prefilter);
     }},
    {"samples per record", 8, true,
     [](const uint8_t* p, size_t w, const EdfSignalRules&, EdfSignal& s) {
         int64_t v = 0;
         if (!Printable(p, w) || !ParseEdfInteger(p, w, v) || v < 1)
             return std::string("are not a positive number");
         // Eight characters cannot state more than this, so the value fits into int32.
         s.samplesPerRecord = int32_t(std::min<int64_t>(v, 99999999));
         return std::string();
     }},
    {"reserved field", 32, false,
     [](const uint8_t* p, size_t w, const EdfSignalRules&, EdfSignal& s) { return EdfTakeText(p, w, s.reserved); }},
};

}  // namespace

// Judges a header held in memory and builds the handle from it, without a FILE, path or slot; the
// caller adds those. On refusal it returns null, sets the error code and, if `why` is given, a
// sentence for the user. The order of the steps matters: the signal count gives the block sizes,
// the labels tell annotation signals apart, and the sizes are compared with the file last.
std::unique_ptr<EdfHandle> EdfCheckHeaderBytes(const uint8_t* b, size_t length, int64_t fileSize, int& error,
                                               std::string* why)
{
    auto refuse = [&](int code, std::string reason) {
        error = code;
        if (why)
            *why = std::move(reason);
        return std::unique_ptr<EdfHandle>();
    };
    auto bad = [&](std::string reason) { return refuse(kEdfErrBadHeader, std::move(reason)); };
    auto quoted = [](const uint8_t* p, size_t n) {
        std::string t(reinterpret_cast<const char*>(p), n);
        while (!t.empty() && t.back() == ' ')
            t.pop_back();
        std::string out = "\"";
        for (char c : t)
            out += (c < 32 || c > 126) ? '?' : c;
        return out + "\"";
    };
    // A refusal of a fixed field names it and shows it as it stands.
    auto badField = [&](const EdfHeaderField& f, const std::string& problem) {
        return bad("the " + std::string(f.name) + " " + quoted(b + f.offset, f.width) + " " + problem);
    };
    auto at = [&](const EdfHeaderField& f) { return b + f.offset; };
    // The fixed fields below are read by offset without further length checks.
    if (length < kFixedHeaderBytes)
        return refuse(kEdfErrShortHeader, "the file ends inside its header (" + std::to_string(length) + " bytes)");
    auto h = std::make_unique<EdfHandle>();
    if (b[0] == 0xFF && Printable(b + 1, 7) && std::memcmp(b + 1, "BIOSEMI", 7) == 0)
        h->bdf = true;
    else if (Printable(b, 8) && std::memcmp(b, "0       ", 8) == 0)
        h->edf = true;
    else
        return bad("it does not begin as an EDF or BDF file does");
    for (const EdfHeaderField& f : {kEdfPatientField, kEdfRecordingField})
        if (!TextBytes(at(f), f.width))
            return bad("the " + std::string(f.name) + " holds control characters");
    int day, month, yy;
    // The year as "yy": a start after 2084, its year in the recording field.
    uint8_t date[8];
    // Works on a copy, with "yy" replaced by zeros, so that the same parser can check the day and
    // the month.
    std::memcpy(date, at(kEdfStartDateField), 8);
    const bool yearInRecording = (date[6] == 'y' || date[6] == 'Y') && (date[7] == 'y' || date[7] == 'Y');
    if (yearInRecording)
        date[6] = date[7] = '0';
    if (!DateTimeField(date, day, month, yy) || day < 1 || day > 31 || month < 1 || month > 12)
        return badField(kEdfStartDateField, "is not a date");
    h->startDay = day;
    h->startMonth = month;
    // Two-digit years 00 to 84 mean 2000 to 2084, and 85 to 99 mean 1985 to 1999. 0 marks a year
    // still to be found in the recording field.
    h->startYear = yearInRecording ? 0 : yy <= 84 ? 2000 + yy : 1900 + yy;
    int hour, minute, second;
    if (!DateTimeField(at(kEdfStartTimeField), hour, minute, second) || hour > 23 || minute > 59 || second > 59)
        return badField(kEdfStartTimeField, "is not a time of day");
    h->startHour = hour;
    h->startMinute = minute;
    h->startSecond = second;
    int64_t ns = 0;
    if (!ParseEdfInteger(at(kEdfSignalCountField), kEdfSignalCountField.width, ns) || ns < 1 || ns > kEdfMaxSignals)
        return badField(kEdfSignalCountField, "is not 1 to " + std::to_string(kEdfMaxSignals));
    h->signalCount = int(ns);
    int64_t headerBytes = 0;
    // Three signals require exactly (3 + 1) * 256 = 1024 bytes; the block positions below are
    // derived from the signal count, so the two must agree.
    if (!ParseEdfInteger(at(kEdfHeaderSizeField), kEdfHeaderSizeField.width, headerBytes) ||
        headerBytes != (ns + 1) * 256)
        return badField(kEdfHeaderSizeField, "does not fit " + std::to_string(ns) + " signals");
    h->headerSize = headerBytes;
    const uint8_t* reservedField = at(kEdfReservedField);
    if (!Printable(reservedField, kEdfReservedField.width))
        return badField(kEdfReservedField, "holds characters beyond ASCII");
    // Only the first five characters of the reserved field are compared; what follows the mark
    // does not matter.
    const char* plusC = h->bdf ? "BDF+C" : "EDF+C";
    const char* plusD = h->bdf ? "BDF+D" : "EDF+D";
    bool plus = false;
    if (std::memcmp(reservedField, plusC, 5) == 0)
        plus = true;
    else if (std::memcmp(reservedField, plusD, 5) == 0)
        plus = h->discontinuous = true;
    (h->bdf ? h->bdfPlus : h->edfPlus) = plus;
    if (!ParseEdfInteger(at(kEdfRecordCountField), kEdfRecordCountField.width, h->recordCount) ||
        (h->recordCount < 1 && h->recordCount != -1))
        return badField(kEdfRecordCountField, "is not a positive number");
    // -1: the number is not known (a writer that stopped before closing the
    // file leaves it); the records are those the file holds, counted once
    // their size is known.
    if (h->recordCount == -1) {
        h->recordCountUnknown = true;
        h->recordCount = 0;
    }
    const uint8_t* durationField = at(kEdfDurationField);
    const char* dur = reinterpret_cast<const char*>(durationField);
    const std::string durationText = quoted(durationField, kEdfDurationField.width);
    if (!Printable(durationField, kEdfDurationField.width) || EdfCheckNumber(dur, kEdfDurationField.width) != 0)
        return badField(kEdfDurationField, "is not a number");
    h->recordDurationSec = EdfParseReal(dur, kEdfDurationField.width);
    // A negative value within a microsecond of 0 still passes here and counts as a duration of 0.
    // Whether 0 is acceptable depends on the signals, which are not known yet.
    if (!std::isfinite(h->recordDurationSec) || h->recordDurationSec < -0.000001 ||
        h->recordDurationSec > kEdfMaxSpanSec)
        return badField(kEdfDurationField, "is out of range");
    h->recordDuration = EdfParseDuration(dur, kEdfDurationField.width);

    // From here on the signal blocks are read, and they reach up to headerBytes.
    if (length < size_t(headerBytes))
        return refuse(kEdfErrShortHeader, "the file ends inside its header (" + std::to_string(length) + " of " +
                                              std::to_string(headerBytes) + " bytes)");
    const int n = h->signalCount;
    h->signals.resize(size_t(n));
    // Reads the label from the header bytes, not from the signal, so it can be used in a message
    // before the signal has been filled.
    auto signal = [&](int i) { return "signal " + std::to_string(i + 1) + " " + quoted(b + 256 + 16 * i, 16); };
    const EdfSignalRules rules{h->bdf ? kBdfDigMin : kEdfDigMin, h->bdf ? kBdfDigMax : kEdfDigMax};
    // Reads one field of every signal; the refusal names the field and the signal.
    const uint8_t* block = b + 256;
    // Works on `block` and moves it past the field when all signals are accepted, so the fields
    // must be taken once each and in the table's order.
    auto takeField = [&](const EdfSignalField& f) -> std::string {
        for (int i = 0; i < n; ++i) {
            const uint8_t* p = block + f.width * size_t(i);
            const std::string problem = f.take(p, f.width, rules, h->signals[size_t(i)]);
            if (!problem.empty()) {
                // A bad label cannot name its signal.
                const std::string who = &f == &kEdfSignalFields[0] ? "signal " + std::to_string(i + 1) : signal(i);
                return "the " + std::string(f.name) + (f.quoteValue ? " " + quoted(p, f.width) : "") + " of " + who +
                       " " + problem;
            }
        }
        block += f.width * size_t(n);
        return {};
    };

    // The labels come first because they decide which signals are annotation signals, and the
    // rules of several later fields differ for those.
    if (std::string problem = takeField(kEdfSignalFields[0]); !problem.empty())
        return bad(problem);
    bool isPlus = h->edfPlus || h->bdfPlus;
    const char* annotationLabel = h->bdf ? "BDF Annotations " : "EDF Annotations ";
    // The four-digit year of "Startdate" holds for every file marked
    // EDF+/BDF+, with or without an annotation signal.
    const bool markedPlus = isPlus;
    for (int i = 0; i < n; ++i) {
        auto& s = h->signals[size_t(i)];
        // The label must match over all 16 characters, including the closing blank, and counts
        // only in a file marked EDF+ or BDF+.
        s.annotation = isPlus && s.label == annotationLabel;
        (s.annotation ? h->annotationSignals : h->dataSignals).push_back(i);
    }
    if (isPlus && h->annotationSignals.empty()) {
        // Without time-keeping annotations the records of a discontinuous
        // file cannot be placed; a continuous one is plain EDF/BDF.
        if (h->discontinuous)
            return refuse(kEdfErrDiscontinuous,
                          "the file is discontinuous (EDF+D) but has no annotation signal to place its records");
        // The file is read on as plain EDF or BDF, and the flag lets the caller know of it.
        h->edfPlus = h->bdfPlus = false;
        h->plusWithoutAnnotations = true;
        isPlus = false;
    }
    if (!h->dataSignals.empty()) {
        // A duration of 0 is allowed in a file that holds annotations alone, as no sample has to
        // be placed by it.
        if (h->recordDurationSec < 0.0000001)
            return badField(kEdfDurationField, "is not above 0");
        // With an unknown record count this product is still 0; the same test follows below once
        // the count is known.
        if (double(h->recordCount) * h->recordDurationSec > kEdfMaxSpanSec)
            return bad(std::to_string(h->recordCount) + " records of " + durationText + " s span more than 100 years");
    }
    for (size_t k = 1; k < std::size(kEdfSignalFields); ++k)
        if (std::string problem = takeField(kEdfSignalFields[k]); !problem.empty())
            return bad(problem);

    // What holds between a signal's fields.
    const int sampleBytes = h->bdf ? 3 : 2;
    const int64_t maxRecordBytes = h->bdf ? kMaxBdfRecordBytes : kMaxEdfRecordBytes;
    int64_t recordSize = 0;
    for (int i = 0; i < n; ++i) {
        const EdfSignal& s = h->signals[size_t(i)];
        // Equal limits would give a step of 0, so all samples would read as the same value.
        if (s.physMax == s.physMin)
            return bad("the physical minimum and maximum of " + signal(i) + " are equal");
        // Both limits can be finite while their difference is not: 1E308 and -1E308 differ by more
        // than a double can hold.
        if (!std::isfinite(s.physMax - s.physMin))
            return bad("the physical range of " + signal(i) + " is out of range");
        if (s.digMax <= s.digMin)
            return bad("the digital maximum of " + signal(i) + " is not above its minimum");
        recordSize += int64_t(s.samplesPerRecord) * sampleBytes;
        // Checked inside the loop, so the sum stays bounded and the byte offsets computed from it
        // later fit into int.
        if (recordSize > maxRecordBytes)
            return bad("a data record would be larger than " + std::to_string(maxRecordBytes >> 20) + " MiB");
        // Annotation signals have no sampling rate; leaving them out also avoids dividing by the
        // duration of 0 that a file of annotations alone may have.
        if (!s.annotation && double(s.samplesPerRecord) / h->recordDurationSec > kEdfMaxRate)
            return bad(signal(i) + " has " + std::to_string(s.samplesPerRecord) + " samples in records of " +
                       durationText + " s, a rate above 1 MHz");
    }
    h->recordSize = recordSize;
    // The identification subfields of EDF+ are informational: only the
    // four-digit start year is taken from them, when they state it.
    if (markedPlus)
        TakeStartYear(at(kEdfRecordingField), *h);
    if (h->startYear == 0)
        return badField(kEdfStartDateField, "gives its year as \"yy\", but the recording field states no year after " +
                                                std::to_string(kEdfLastTwoDigitYear) + " for it");
    // A day the month does not have (29.02.25, 31.04.26) is no date: it is
    // refused, not rolled into the next month.
    if (h->startDay > DaysInMonth(h->startYear, h->startMonth))
        return badField(kEdfStartDateField, "is not a date: month " + std::to_string(h->startMonth) + " of " +
                                                std::to_string(h->startYear) + " has " +
                                                std::to_string(DaysInMonth(h->startYear, h->startMonth)) + " days");
    if (h->recordCountUnknown) {
        // Whole records only. A file of 5524 bytes with a 1024-byte header and records of 1000
        // bytes holds 4 records, and the other 500 bytes are reported as trailing.
        h->recordCount = fileSize > headerBytes ? (fileSize - headerBytes) / recordSize : 0;
        if (h->recordCount < 1)
            return badField(kEdfRecordCountField, "is -1 (not known) and the file holds no whole data record");
        if (!h->dataSignals.empty() && double(h->recordCount) * h->recordDurationSec > kEdfMaxSpanSec)
            return bad(std::to_string(h->recordCount) + " records of " + durationText + " s span more than 100 years");
    }
    // Overflow-safe: records are below 10^8 (or as many as the file holds)
    // and records below 16 MiB.
    const int64_t dataBytes = h->recordCount * recordSize;
    // A file shorter than stated is refused, with the number of whole records it holds; a longer
    // one is accepted and its surplus counted in trailingBytes.
    if (fileSize < headerBytes + dataBytes) {
        int64_t whole = fileSize > headerBytes ? (fileSize - headerBytes) / recordSize : 0;
        return bad("the file is shorter than its header says: it holds " + std::to_string(whole) + " of " +
                   std::to_string(h->recordCount) + " data records");
    }
    h->trailingBytes = fileSize - headerBytes - dataBytes;
    int byteOffset = 0;
    for (auto& s : h->signals) {
        // The digital limits were found to differ above, so the division is sound.
        s.bitValue = (s.physMax - s.physMin) / (double(s.digMax) - double(s.digMin));
        s.byteOffset = byteOffset;
        byteOffset += s.samplesPerRecord * sampleBytes;
    }
    error = 0;
    return h;
}

std::string EdfErrorText(int code)
{
    switch (code) {
    case kEdfErrNoMemory: return "out of memory";
    case kEdfErrCannotOpen: return "the file cannot be opened";
    case kEdfErrBadHeader: return "the file's header is not valid EDF, EDF+, BDF or BDF+";
    case kEdfErrNoHandle: return "too many EDF files are open";
    case kEdfErrShortHeader: return "the file ends inside its header";
    case kEdfErrAlreadyOpen: return "the file is already open";
    case kEdfErrDiscontinuous: return "the discontinuous file (EDF+D) cannot be placed in time";
    default: return "error " + std::to_string(code);
    }
}

// Opens a file for reading and returns 0, or -1 with the reason in `info`. On failure
// info.fileType holds the error code instead of a file type. The lock is held throughout, so the
// tests for a free slot and for the path still hold when the handle is stored.
int EdfOpenRead(const std::string& path, EdfFileInfo& info)
{
    info = EdfFileInfo{};
    auto fail = [&info](int code, std::string why = {}) {
        info.fileType = code;
        info.errorText = why.empty() ? EdfErrorText(code) : std::move(why);
        return -1;
    };
    std::lock_guard lock(gTableMutex);
    if (gOpenCount >= kEdfMaxHandles)
        return fail(kEdfErrNoHandle);
    if (PathOpen(path))
        return fail(kEdfErrAlreadyOpen);
    FILE* f = std::fopen(path.c_str(), "rb");
    // An explicit reason from errno is more useful than the general text for the code, which is
    // the fallback when `why` is empty.
    if (!f)
        return fail(kEdfErrCannotOpen, std::strerror(errno));
    // Closes the file on the returns below until the handle takes it over.
    std::unique_ptr<FILE, int (*)(FILE*)> file(f, &std::fclose);
    int64_t size = FileSize(f);
    if (size < 0)
        return fail(kEdfErrCannotOpen, std::strerror(errno));
    // The header is at most 257 × 256 bytes, so reading it whole is bounded.
    std::vector<uint8_t> header(size_t(std::min<int64_t>(size, (kEdfMaxSignals + 1) * 256)));
    // The buffer is never larger than the measured file, so fewer bytes mean a read error or a
    // file that shrank meanwhile.
    if (fread(header.data(), 1, header.size(), f) != header.size())
        return fail(kEdfErrShortHeader, ferror(f) ? std::strerror(errno) : std::string());
    int error = 0;
    std::string why;
    std::unique_ptr<EdfHandle> h;
    try {
        h = EdfCheckHeaderBytes(header.data(), header.size(), size, error, &why);
    } catch (const std::bad_alloc&) {
        return fail(kEdfErrNoMemory);
    }
    if (!h)
        return fail(error, why);
    // The handle takes the file over here; EdfClose is what closes it.
    h->file = file.release();
    h->path = path;
    // The position counts as unknown, since the header read and ReadStartOffset move the stream
    // without recording it. The first ReadAt therefore seeks.
    h->filePos = -1;
    ReadStartOffset(*h);
    int slot = FreeSlot();
    info.handle = slot;
    info.fileType =
        h->bdf ? (h->bdfPlus ? kEdfTypeBdfPlus : kEdfTypeBdf) : (h->edfPlus ? kEdfTypeEdfPlus : kEdfTypeEdf);
    // Annotation signals are left out, and the signal numbers taken by EdfReadSamples count in
    // this same list, not in the order of the header.
    info.signalCount = int32_t(h->dataSignals.size());
    info.startDay = h->startDay;
    info.startMonth = h->startMonth;
    info.startYear = h->startYear;
    info.startHour = h->startHour;
    info.startMinute = h->startMinute;
    info.startSecond = h->startSecond;
    info.startOffset = h->startOffset;
    info.recordDuration = h->recordDuration;
    info.recordCount = h->recordCount;
    info.discontinuous = h->discontinuous;
    info.trailingBytes = h->trailingBytes;
    info.recordCountUnknown = h->recordCountUnknown;
    info.plusWithoutAnnotations = h->plusWithoutAnnotations;
    for (int i : h->dataSignals) {
        const auto& s = h->signals[i];
        info.signals.push_back(
            {s.label, s.physMax, s.physMin, s.samplesPerRecord, s.dimension, s.transducer, s.prefilter, s.reserved});
    }
    // `h` is empty after this; all that the caller needs was copied into `info` before.
    gHandles[slot] = std::move(h);
    ++gOpenCount;
    return 0;
}

namespace {
// Reads `bytes` at `at` of a read handle, seeking only when the stream is
// not already there (records read in order cost one read each).
bool ReadAt(EdfHandle& h, int64_t at, void* into, size_t bytes)
{
    if (h.filePos != at) {
        // Forgets the position before moving, so that a failed seek makes the next call seek
        // again.
        h.filePos = -1;
        if (fseeko(h.file, off_t(at), SEEK_SET) != 0)
            return false;
    }
    if (fread(into, 1, bytes, h.file) != bytes) {
        // After a short read the stream may stand anywhere, so the position is unknown.
        h.filePos = -1;
        return false;
    }
    h.filePos = at + int64_t(bytes);
    return true;
}

// Makes record `record` the cached one; false on a read error.
bool CacheRecord(EdfHandle& h, int64_t record)
{
    if (h.cachedRecord == record)
        return true;
    h.recordCache.resize(size_t(h.recordSize));
    // Declared empty before the buffer is overwritten. A failed read would otherwise leave broken
    // bytes under the number of the old record.
    h.cachedRecord = -1;
    if (!ReadAt(h, h.headerSize + record * h.recordSize, h.recordCache.data(), h.recordCache.size()))
        return false;
    h.cachedRecord = record;
    return true;
}
}  // namespace

int EdfReadRecordOnset(int handle, int64_t record, int64_t& units)
{
    // Gives the onset that the record itself states, which is what places the records of a
    // discontinuous file. Returns -1 for a handle open for writing, a record out of range, a file
    // without annotation signals or an unreadable onset.
    EdfHandle* h = Slot(handle);
    if (!h || h->writeMode || record < 0 || record >= h->recordCount || h->annotationSignals.empty())
        return -1;
    const EdfSignal& s = h->signals[h->annotationSignals.front()];
    const size_t bytes = size_t(s.samplesPerRecord) * (h->bdf ? 3 : 2);
    std::vector<uint8_t> tal;
    const uint8_t* p;
    // The cached record also serves a following EdfReadSamples call for the same record. Larger
    // records are not cached, and just the annotation bytes are read.
    if (h->recordSize <= kMaxCachedRecordBytes) {
        if (!CacheRecord(*h, record))
            return -1;
        p = h->recordCache.data() + s.byteOffset;
    } else {
        tal.resize(bytes);
        if (!ReadAt(*h, h->headerSize + record * h->recordSize + s.byteOffset, tal.data(), bytes))
            return -1;
        p = tal.data();
    }
    return ParseOnset(p, bytes, units) ? 0 : -1;
}

namespace {
// A decimal number of seconds ("12", "0.25", at most 10^11) in units; false
// when the bytes are not one.
bool ParseSeconds(const uint8_t* p, size_t n, int64_t& units)
{
    // Unlike ParseOnset this takes no sign, needs no closing mark and must use up all n bytes.
    // ".5" is accepted, because digits behind the point count as well.
    int64_t whole = 0, frac = 0;
    int digits = 0, fracDigits = 0;
    size_t i = 0;
    for (; i < n && IsDigit(p[i]); ++i, ++digits) {
        whole = whole * 10 + (p[i] - '0');
        if (whole > 100000000000LL)
            return false;
    }
    if (i < n && p[i] == '.') {
        for (++i; i < n && IsDigit(p[i]); ++i, ++digits) {
            if (fracDigits < 7) {
                frac = frac * 10 + (p[i] - '0');
                ++fracDigits;
            }
        }
    }
    // Anything left over, such as a second point or a blank, makes the text no number.
    if (i != n || digits == 0)
        return false;
    for (; fracDigits < 7; ++fracDigits)
        frac *= 10;
    // "0.25" gives a fraction of 2500000 after padding, and so 2500000 units.
    units = whole * kEdfUnitsPerSecond + frac;
    return true;
}

// The TALs of one record's annotation signal: each "±onset" [0x15
// "duration"] 0x14, then texts each closed by 0x14, then 0x00. TALs without
// text (the time-keeping ones) and malformed ones are passed over.
void ParseTals(const uint8_t* p, size_t n, std::vector<EdfAnnotation>& out)
{
    size_t i = 0;
    while (i < n) {
        // Zeros end an entry and also fill the rest of the signal, so they are skipped one by one.
        if (p[i] == 0) {
            ++i;
            continue;
        }
        const size_t end = size_t(std::find(p + i, p + n, uint8_t(0)) - p);
        const uint8_t* t = p + i;
        const size_t len = end - i;
        // Moved on before the checks, so that each `continue` below goes to the next entry and the
        // loop cannot stall.
        i = end;
        const size_t firstMark = size_t(std::find(t, t + len, uint8_t(0x14)) - t);
        if (firstMark == len || len == 0 || (t[0] != '+' && t[0] != '-'))
            continue;
        // Looks for the duration mark before the first 0x14 only; without one, durMark equals
        // firstMark and the onset reaches up to there.
        const size_t durMark = size_t(std::find(t, t + firstMark, uint8_t(0x15)) - t);
        EdfAnnotation a;
        // The sign is the first byte, so durMark is at least 1 and the length cannot fall below 0.
        // For "+12.5" 0x15 "0.5" 0x14 "Note" 0x14 this gives an onset of 125000000, a duration of
        // 5000000 and the text "Note".
        if (!ParseSeconds(t + 1, durMark - 1, a.onset))
            continue;
        if (t[0] == '-')
            a.onset = -a.onset;
        // An unreadable duration is dropped, while the annotation itself is kept.
        if (durMark < firstMark && !ParseSeconds(t + durMark + 1, firstMark - durMark - 1, a.duration))
            a.duration = -1;
        size_t at = firstMark + 1;
        while (at < len) {
            const size_t next = size_t(std::find(t + at, t + len, uint8_t(0x14)) - t);
            // One entry may carry several texts, and each becomes an annotation of its own with
            // the shared onset and duration. The time-keeping entry has an empty text and so adds
            // nothing.
            if (next > at) {
                a.text.assign(reinterpret_cast<const char*>(t + at), next - at);
                out.push_back(a);
            }
            at = next + 1;
        }
    }
}
}  // namespace

int EdfReadAnnotations(int handle, std::vector<EdfAnnotation>& out)
{
    // Appends to `out` without clearing it. Returns -1 for an unusable handle and -2 for a read
    // error, when the annotations of the records before it are already in `out`.
    EdfHandle* h = Slot(handle);
    if (!h || h->writeMode)
        return -1;
    std::vector<uint8_t> bytes;
    for (int64_t record = 0; record < h->recordCount; ++record) {
        for (int signal : h->annotationSignals) {
            const EdfSignal& s = h->signals[size_t(signal)];
            bytes.resize(size_t(s.samplesPerRecord) * (h->bdf ? 3 : 2));
            // Reads just the annotation signal and leaves the record cache untouched, so this can
            // run between calls of EdfReadSamples.
            if (!ReadAt(*h, h->headerSize + record * h->recordSize + s.byteOffset, bytes.data(), bytes.size()))
                return -2;
            ParseTals(bytes.data(), bytes.size(), out);
        }
    }
    return 0;
}

int EdfReadSamples(int handle, int signal, int n, double* buffer)
{
    // Continues where the last call for this signal ended and returns the number of samples
    // delivered: fewer than asked for near the end, 0 after it, -1 on an error.
    EdfHandle* h = Slot(handle);
    if (!h || h->writeMode || signal < 0 || signal >= int(h->dataSignals.size()) || n < 0 || !buffer)
        return -1;
    if (n == 0)
        return 0;
    EdfSignal& s = h->signals[h->dataSignals[signal]];
    const int64_t spr = s.samplesPerRecord;
    const int64_t left = spr * h->recordCount - s.readPos;
    if (left <= 0)
        return 0;
    if (n > left)
        n = int(left);
    const int sampleBytes = h->bdf ? 3 : 2;
    const double scale = s.bitValue;
    const double digMin = s.digMin;
    const double physMin = s.physMin;
    const bool cacheRecords = h->recordSize <= kMaxCachedRecordBytes;
    // 12288 bytes divide evenly by both sample sizes, into 6144 samples of two bytes or 4096 of
    // three, so a run does not split a sample.
    uint8_t chunk[3 * 4096];
    int64_t pos = s.readPos;
    int done = 0;
    while (done < n) {
        // With 256 samples per record, position 600 is sample 88 of record 2. A run ends at the
        // record's end, because other signals' samples follow there.
        int64_t record = pos / spr;
        int64_t within = pos % spr;
        const uint8_t* src;
        int64_t run;
        if (cacheRecords) {
            if (!CacheRecord(*h, record))
                return -1;
            run = std::min<int64_t>(spr - within, n - done);
            src = h->recordCache.data() + s.byteOffset + within * sampleBytes;
        } else {
            // Records too large to keep: the signal's run inside each record.
            run = std::min<int64_t>({spr - within, n - done, int64_t(sizeof chunk / sampleBytes)});
            off_t at = off_t(h->headerSize + record * h->recordSize + s.byteOffset + within * sampleBytes);
            size_t bytes = size_t(run * sampleBytes);
            if (!ReadAt(*h, at, chunk, bytes))
                return -1;
            src = chunk;
        }
        for (int64_t k = 0; k < run; ++k) {
            // Samples are stored low byte first. A three-byte value is shifted to the top of 32
            // bits and back so that its sign spreads: FF FF FF becomes FFFFFF00 and then -1.
            const uint8_t* p = src + k * sampleBytes;
            int32_t d;
            if (sampleBytes == 2)
                d = int16_t(uint16_t(p[0] | (p[1] << 8)));
            else
                d = int32_t(uint32_t(p[0] | (p[1] << 8) | (p[2] << 16)) << 8) >> 8;
            buffer[done + k] = (double(d) - digMin) * scale + physMin;
        }
        done += int(run);
        pos += run;
    }
    // Advanced only when the whole call succeeded, so after a read error the same samples can be
    // asked for again.
    s.readPos = pos;
    return n;
}

// Creates the file, replacing one of that name, and returns the handle or -1. signalCount does not
// include the annotation signal, which WriteHeader adds.
int EdfCreateFile(const std::string& path, int signalCount)
{
    std::lock_guard lock(gTableMutex);
    // The path is tested before fopen, because opening for writing would empty a file that is
    // still in use under another handle.
    if (gOpenCount >= kEdfMaxHandles || PathOpen(path))
        return -1;
    if (signalCount < 0 || signalCount > kEdfMaxSignals - 1)
        return -1;
    auto h = std::make_unique<EdfHandle>();
    h->file = std::fopen(path.c_str(), "wb");
    if (!h->file)
        return -1;
    h->path = path;
    h->writeMode = true;
    // Files are EDF+ with records of 1 s unless EdfSetBdf and EdfSetRecordDuration say otherwise.
    h->edf = h->edfPlus = true;
    h->recordDurationSec = 1.0;
    h->recordDuration = kEdfUnitsPerSecond;
    h->callerSignals = signalCount;
    h->signals.resize(size_t(signalCount));
    for (auto& s : h->signals) {
        s.digMin = kEdfDigMin;
        s.digMax = kEdfDigMax;
        s.physMin = -1;
        s.physMax = 1;
    }
    int slot = FreeSlot();
    gHandles[slot] = std::move(h);
    ++gOpenCount;
    return slot;
}

namespace {
// The gate for all setters: null for a free handle, a handle open for reading, or a file whose
// header is written. From then on the record layout is fixed, and a changed setting would
// contradict it.
EdfHandle* WritableBeforeData(int handle)
{
    EdfHandle* h = Slot(handle);
    if (!h || !h->writeMode || h->headerWritten)
        return nullptr;
    return h;
}
}  // namespace

int EdfSetStart(int handle, int year, int month, int day, int hour, int minute, int second)
{
    EdfHandle* h = WritableBeforeData(handle);
    if (!h || year < 1970 || year > 3000 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return -1;
    h->startYear = year;
    h->startMonth = month;
    h->startDay = day;
    h->startHour = hour;
    h->startMinute = minute;
    h->startSecond = second;
    h->startSet = true;
    return 0;
}

int EdfSetStartOffset(int handle, int64_t units)
{
    EdfHandle* h = WritableBeforeData(handle);
    // Whole seconds belong in the start time, so the offset stays below one second.
    if (!h || units < 0 || units >= kEdfUnitsPerSecond)
        return -1;
    h->startOffset = units;
    return 0;
}

int EdfSetRecordDuration(int handle, int64_t units)
{
    EdfHandle* h = WritableBeforeData(handle);
    // The duration must fit into its 8-character field exactly; a rounded one would let the stated
    // and the real record times drift apart.
    if (!h || units <= 0 || DurationText(units).empty())
        return -1;
    h->recordDuration = units;
    h->recordDurationSec = double(units) / kEdfUnitsPerSecond;
    return 0;
}

int EdfSetSignal(int handle, int signal, int samplesPerRecord, int digMin, int digMax, const std::string& label,
                 double physMin, double physMax, const std::string& dimension)
{
    EdfHandle* h = WritableBeforeData(handle);
    if (!h || signal < 0 || signal >= h->callerSignals)
        return -1;
    auto& s = h->signals[signal];
    // A count below 1 leaves the earlier setting in place; WriteHeader refuses the signal if none
    // was ever valid.
    if (samplesPerRecord >= 1)
        s.samplesPerRecord = samplesPerRecord;
    s.digMin = digMin;
    s.digMax = digMax;
    s.physMin = physMin;
    s.physMax = physMax;
    // Look-alikes first, so that no character is cut in half.
    s.label = label;
    s.dimension = dimension;
    EdfTransliterate(s.label);
    EdfTransliterate(s.dimension);
    // Cut to the width of the field first, then trimmed, so that a blank left at the cut goes as
    // well.
    s.label = Trim(s.label.substr(0, 16), " ");
    s.dimension = Trim(s.dimension.substr(0, 8), " ");
    return 0;
}

int EdfSetSignalFactor(int handle, int signal, double factor)
{
    EdfHandle* h = WritableBeforeData(handle);
    if (!h || signal < 0 || signal >= h->callerSignals || !std::isfinite(factor) || factor == 0)
        return -1;
    // EdfWriteSamples multiplies the caller's samples by this before scaling, so physMin and
    // physMax refer to the values after the factor. A factor of 0 would flatten the signal and is
    // refused.
    h->signals[signal].factor = factor;
    return 0;
}

int EdfSetSignalTransducer(int handle, int signal, const std::string& text)
{
    EdfHandle* h = WritableBeforeData(handle);
    if (!h || signal < 0 || signal >= h->callerSignals)
        return -1;
    std::string ascii = text;
    EdfTransliterate(ascii);
    h->signals[signal].transducer = Trim(ascii.substr(0, 80), " ");
    return 0;
}

namespace {

// A text field of a signal that holds printable ASCII as given, up to its
// width; -1 for other text.
int SetSignalField(int handle, int signal, const std::string& text, size_t width, std::string EdfSignal::*field)
{
    // Text that is too long is refused here, not cut as in EdfSetSignalTransducer.
    EdfHandle* h = WritableBeforeData(handle);
    if (!h || signal < 0 || signal >= h->callerSignals || text.size() > width ||
        !Printable(reinterpret_cast<const uint8_t*>(text.data()), text.size()))
        return -1;
    h->signals[signal].*field = text;
    return 0;
}

}  // namespace

int EdfSetSignalPrefilter(int handle, int signal, const std::string& text)
{
    return SetSignalField(handle, signal, text, 80, &EdfSignal::prefilter);
}

int EdfSetSignalReserved(int handle, int signal, const std::string& text)
{
    return SetSignalField(handle, signal, text, 32, &EdfSignal::reserved);
}

int EdfSetBdf(int handle)
{
    EdfHandle* h = WritableBeforeData(handle);
    if (!h)
        return -1;
    // The signals' digital limits are left alone; they stay at the 16-bit range until EdfSetSignal
    // states others.
    h->edf = h->edfPlus = false;
    h->bdf = h->bdfPlus = true;
    return 0;
}

int EdfAddAnnotation(int handle, const EdfAnnotation& annotation)
{
    EdfHandle* h = WritableBeforeData(handle);
    // The limit keeps the sums and differences of onsets and offsets well inside int64. A negative
    // duration passes, as it means that none is stated.
    if (!h || std::llabs(annotation.onset) > int64_t(kEdfMaxSpanSec) * kEdfUnitsPerSecond ||
        annotation.duration > int64_t(kEdfMaxSpanSec) * kEdfUnitsPerSecond)
        return -1;
    // Annotations may be added in any order, since WriteHeader sorts them, but all must be in
    // before the first samples, because they decide the size of the annotation signal.
    h->annotations.push_back(annotation);
    return 0;
}

int EdfWriteSamples(int handle, const float* samples)
{
    // Takes one signal's samples for one record; `samples` must hold that signal's
    // samplesPerRecord values. The calls go through the signals in order, so with three signals
    // every third call completes a record.
    EdfHandle* h = Slot(handle);
    if (!h || !h->writeMode || h->callerSignals == 0 || !samples)
        return -1;
    if (!h->headerWritten) {
        // Unsuitable settings come to light here, and the caller gets the code that WriteHeader
        // gave.
        if (int rc = WriteHeader(*h); rc != 0)
            return rc;
    }
    if (h->recordCount >= kMaxRecordsInField)
        return -1;
    EdfSignal& s = h->signals[h->nextSignal];
    uint8_t* out = h->recordBuffer.data() + s.byteOffset;
    const double inverse = 1.0 / s.bitValue;
    const double span = double(s.digMax) - double(s.digMin);
    const size_t sampleBytes = h->bdf ? 3 : 2;
    for (int i = 0; i < s.samplesPerRecord; ++i) {
        // EdfPhysToDig with the division taken out of the loop.
        double up = (double(samples[i]) * s.factor - s.physMin) * inverse + 0.5;
        // NaN and values below the range become digMin. At physMax of a 16-bit signal `up` is
        // 65535.5, which is not below the span of 65535, and so gives 32767.
        int32_t d = !(up >= 0.5) ? s.digMin : up >= span ? s.digMax : s.digMin + static_cast<int32_t>(up);
        // Low byte first. The shift works on the unsigned value, so negative samples give their
        // two's complement bytes.
        for (size_t b = 0; b < sampleBytes; ++b)
            out[sampleBytes * size_t(i) + b] = uint8_t((uint32_t(d) >> (8 * b)) & 0xFF);
    }
    if (++h->nextSignal < h->callerSignals)
        return 0;
    // Records reach the file whole, so a failed write never leaves half a record.
    h->nextSignal = 0;
    const size_t annotationBytes = sampleBytes * size_t(h->annotationSamples);
    // The annotation signal is the last part of the record, so its place is counted back from the
    // end of the buffer.
    PutAnnotations(*h, h->recordBuffer.data() + h->recordBuffer.size() - annotationBytes, annotationBytes);
    // The flush makes a full disk show at the record it affects, not later in EdfClose.
    if (fwrite(h->recordBuffer.data(), 1, h->recordBuffer.size(), h->file) != h->recordBuffer.size() ||
        fflush(h->file) != 0) {
        // Put the stream back after the last complete record, keeping the
        // reason of the failure in errno for the caller.
        const int reason = errno;
        fflush(h->file);
        fseeko(h->file, h->headerSize + h->recordCount * h->recordSize, SEEK_SET);
        errno = reason;
        return -1;
    }
    // Counted only after the record has reached the file, because the seek above and EdfClose
    // compute the end of the good data from this number.
    ++h->recordCount;
    return 0;
}

int EdfClose(int handle)
{
    std::unique_ptr<EdfHandle> h;
    {
        // The lock covers only the removal from the table. The file work below runs on the handle
        // owned here, while other threads can open files or reuse the number.
        std::lock_guard lock(gTableMutex);
        if (!Slot(handle))
            return -1;
        h = std::move(gHandles[handle]);
        --gOpenCount;
    }
    if (!h->writeMode) {
        std::fclose(h->file);
        return 0;
    }
    // A file without a complete record would be refused by every reader
    // (ours included): it is removed instead.
    bool ok = h->headerWritten && h->recordCount > 0;
    if (ok) {
        std::string count = Padded(std::to_string(h->recordCount), 8);
        // 236 is the offset of the record count, where WriteHeader had put -1. The eight
        // characters overwrite the field in place.
        ok = fseeko(h->file, 236, SEEK_SET) == 0 && fwrite(count.data(), 1, count.size(), h->file) == count.size();
    }
    int64_t complete = h->headerSize + h->recordCount * h->recordSize;
    // Closing can still fail while the last bytes are written out, and the file then does not
    // count as complete.
    if (std::fclose(h->file) != 0)
        ok = false;
    std::error_code ec;
    // Cuts off what a failed write may have left behind the last whole record. This comes after
    // fclose, so the size includes the buffered bytes.
    if (ok && std::filesystem::file_size(h->path, ec) != uint64_t(complete))
        std::filesystem::resize_file(h->path, uint64_t(complete), ec);
    if (!ok || ec) {
        // A file that could not be completed is deleted, so -1 from a handle open for writing also
        // means that no recording is left at the path.
        std::filesystem::remove(h->path, ec);
        return -1;
    }
    return 0;
}
