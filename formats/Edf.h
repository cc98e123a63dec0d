// A small handle-based library for EDF, EDF+, BDF and BDF+ files: opening a
// file for reading with a full check of its header, reading one signal's
// samples as physical values, and writing continuous EDF+ files.
//
// Every failure is a result code with the reason in words; nothing is shown
// or logged here. Annotation signals are checked and hidden from callers:
// only the onsets of the data records (the time-keeping annotations, which
// carry the fraction of the start second and place the records of
// discontinuous files) are read.
//
// The reader takes the files found in the field as they are where their
// samples stay unambiguous: bytes after the last whole record are ignored
// (and counted), text fields may hold characters beyond ASCII, an EDF+ file
// without an annotation signal is read as plain EDF, and the identification
// subfields of EDF+ are not held against a file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "formats/ImportTarget.h"

constexpr int kEdfMaxHandles = 64;
// The last year a header's two-digit date states (85 to 99: 1985 to 1999,
// 00 to 84: 2000 to 2084); later starts write "yy" and give the year in the
// EDF+ recording field.
constexpr int kEdfLastTwoDigitYear = 2084;
constexpr int kEdfMaxSignals = 256;               // in a file, annotation signals included
constexpr int64_t kEdfUnitsPerSecond = 10000000;  // time unit: 100 ns

// Result codes of an open (placed in EdfFileInfo::fileType).
constexpr int kEdfErrNoMemory = -1;
constexpr int kEdfErrCannotOpen = -2;
constexpr int kEdfErrBadHeader = -3;
constexpr int kEdfErrNoHandle = -4;
constexpr int kEdfErrShortHeader = -5;
constexpr int kEdfErrAlreadyOpen = -6;
constexpr int kEdfErrDiscontinuous = -10;

// Result codes of writing the header.
constexpr int kEdfErrNegativeSignals = -20;
constexpr int kEdfErrTooManySignals = -21;
constexpr int kEdfErrNoSamples = -22;
constexpr int kEdfErrDigitalEqual = -23;
constexpr int kEdfErrDigitalInverted = -24;
constexpr int kEdfErrPhysicalEqual = -25;

enum EdfFileType : int32_t { kEdfTypeEdf = 0, kEdfTypeEdfPlus = 1, kEdfTypeBdf = 2, kEdfTypeBdfPlus = 3 };

struct EdfSignalInfo {
    std::string label;  // 16 characters as stored, trailing blanks kept
    double physMax = 0;
    double physMin = 0;
    int32_t samplesPerRecord = 0;
    std::string dimension;   // 8 characters as stored, trailing blanks kept
    std::string transducer;  // 80 characters as stored, trailing blanks kept
    std::string prefilter;   // 80 characters as stored, trailing blanks kept
    std::string reserved;    // 32 characters as stored, trailing blanks kept
};

struct EdfFileInfo {
    int32_t handle = -1;
    int32_t fileType = 0;     // EdfFileType, or the negative error code of a failed open
    int32_t signalCount = 0;  // data signals only
    int32_t startDay = 0, startMonth = 0, startYear = 0;
    int32_t startSecond = 0, startMinute = 0, startHour = 0;
    // Onset of the first data record after the header's start time, in units
    // (EDF+/BDF+ time-keeping annotation; 0 in plain EDF/BDF).
    int64_t startOffset = 0;
    int64_t recordDuration = 0;  // units
    int64_t recordCount = 0;
    std::vector<EdfSignalInfo> signals;  // data signals in file order
    // EDF+D/BDF+D: each record's onset comes from EdfReadRecordOnset.
    bool discontinuous = false;
    // Bytes after the last whole data record, which are not read.
    int64_t trailingBytes = 0;
    // The header gave the number of data records as -1 (not known, as a
    // writer that stopped leaves it): recordCount is the whole records the
    // file holds.
    bool recordCountUnknown = false;
    // Marked EDF+/BDF+ but without an annotation signal: read as EDF/BDF.
    bool plusWithoutAnnotations = false;
    // Why the open failed, in words (empty after a successful open).
    std::string errorText;
};

struct EdfSignal {
    std::string label, transducer, dimension, prefilter, reserved;
    double physMin = 0, physMax = 0;
    int32_t digMin = 0, digMax = 0;
    int32_t samplesPerRecord = 0;
    double bitValue = 0;     // physical units per digital step
    int32_t byteOffset = 0;  // of the signal inside a data record
    bool annotation = false;
    int64_t readPos = 0;  // sample index, from 0
    double factor = 1;    // writing: each sample is multiplied by it (a unit of another power of ten)
};

// One annotation of an EDF+/BDF+ file: onset after the header's start time
// and duration in units (duration -1: none stated), text as UTF-8.
struct EdfAnnotation {
    int64_t onset = 0;
    int64_t duration = -1;
    std::string text;
};

struct EdfHandle {
    FILE* file = nullptr;
    std::string path;
    bool writeMode = false;
    int64_t headerSize = 0;
    int signalCount = 0;  // in the file, annotation signals included
    int64_t recordCount = 0;
    int64_t recordSize = 0;  // bytes
    std::vector<int> annotationSignals;
    std::vector<int> dataSignals;
    bool edf = false, edfPlus = false, bdf = false, bdfPlus = false, discontinuous = false;
    int startDay = 0, startMonth = 0, startYear = 0;
    int startHour = 0, startMinute = 0, startSecond = 0;
    int64_t startOffset = 0;  // units
    double recordDurationSec = 0;
    int64_t recordDuration = 0;  // units
    int nextSignal = 0;          // write mode: signal whose samples come next
    std::vector<EdfSignal> signals;
    // Write mode: caller's signals (the annotation signal is added on writing).
    int callerSignals = 0;
    bool headerWritten = false;
    bool startSet = false;
    std::vector<uint8_t> recordBuffer;  // write mode: the record being built
    // Write mode: the annotations, in onset order once the header is written,
    // and the first not yet written; the annotation signal's samples a record.
    std::vector<EdfAnnotation> annotations;
    size_t nextAnnotation = 0;
    int annotationSamples = 0;
    // Read mode: the last data record read whole, so that reading each signal
    // of a record in turn costs one file read.
    int64_t cachedRecord = -1;
    std::vector<uint8_t> recordCache;
    // Read mode: where the stream stands, so that records read in order need
    // no seek (-1: unknown).
    int64_t filePos = -1;
    int64_t trailingBytes = 0;
    bool recordCountUnknown = false;
    bool plusWithoutAnnotations = false;
};

// Reading.
int EdfOpenRead(const std::string& path, EdfFileInfo& info);
int EdfReadSamples(int handle, int signal, int n, double* buffer);
// The onset of data record `record` after the header's start time, in units,
// from its time-keeping annotation. -1 when the file has no annotation signal
// or the record's annotation holds no onset.
int EdfReadRecordOnset(int handle, int64_t record, int64_t& units);
// Every annotation of the file except the time-keeping ones, in file order.
// -1 when the handle is not open for reading, -2 when a record cannot be read.
int EdfReadAnnotations(int handle, std::vector<EdfAnnotation>& out);
int EdfClose(int handle);

// Writing (continuous EDF+ with 16-bit samples, or BDF+ with 24-bit samples
// after EdfSetBdf). Calling order: EdfCreateFile, EdfSetBdf / EdfSetStart /
// EdfSetStartOffset / EdfSetRecordDuration / EdfSetSignal / EdfAddAnnotation,
// then EdfWriteSamples for signals 0..n-1 of each record, then EdfClose.
// Each annotation is written into the record its onset falls in (the first
// record for earlier ones); one past the last record is not written.
// The file declares n + 1 signals, so n is at most kEdfMaxSignals - 1: the
// writer never produces a file that its own reader refuses.
int EdfCreateFile(const std::string& path, int signalCount);
int EdfSetStart(int handle, int year, int month, int day, int hour, int minute, int second);
// Onset of the first record after the start second, in units (0 to 1 s).
int EdfSetStartOffset(int handle, int64_t units);
// Data-record duration in units (default one second; at most 8 characters).
int EdfSetRecordDuration(int handle, int64_t units);
int EdfSetSignal(int handle, int signal, int samplesPerRecord, int digMin, int digMax, const std::string& label,
                 double physMin, double physMax, const std::string& dimension);
// Each sample of the signal is multiplied by `factor` (in double precision)
// before it is scaled to digital: the limits and dimension then state the
// values in a unit of another power of ten (V as uV).
int EdfSetSignalFactor(int handle, int signal, double factor);
// The transducer field (80 characters after the look-alikes), where a
// track's whole name stands when its label had to be cut or changed.
int EdfSetSignalTransducer(int handle, int signal, const std::string& text);
// The prefiltering field: up to 80 characters of printable ASCII, written
// as they are (leading blanks kept). -1 for other text.
int EdfSetSignalPrefilter(int handle, int signal, const std::string& text);
// The signal's reserved field (32 characters of printable ASCII), which
// readers of the format pass over: where the program leaves a mark on how
// the signal's other fields read. -1 for other text.
int EdfSetSignalReserved(int handle, int signal, const std::string& text);
// 24-bit BDF+ instead of 16-bit EDF+ ("\xFFBIOSEMI", "BDF+C", "BDF
// Annotations"); the caller gives digital limits within -8388608..8388607.
int EdfSetBdf(int handle);
int EdfAddAnnotation(int handle, const EdfAnnotation& annotation);
int EdfWriteSamples(int handle, const float* samples);

// Pure helpers, exposed for tests.
// The header check over the bytes of a file's header (at least 256 bytes);
// fileSize is the whole file's length. Returns the new handle state or
// nothing with error set to kEdfErrBadHeader / kEdfErrShortHeader and, when
// given, `why` set to the reason in words.
std::unique_ptr<EdfHandle> EdfCheckHeaderBytes(const uint8_t* bytes, size_t length, int64_t fileSize, int& error,
                                               std::string* why = nullptr);
// The reason of a failed open's result code, in words.
std::string EdfErrorText(int code);
// Highest sampling rate and longest recording the reader accepts: beyond
// them the header describes no recording (a duration of "1e308").
constexpr double kEdfMaxRate = kMaxImportRateHz;
constexpr double kEdfMaxSpanSec = kMaxImportSpanSec;
int EdfCheckNumber(const char* text, size_t length);  // 0 valid, 1 invalid
double EdfParseReal(const char* text, size_t length);
int64_t EdfParseDuration(const char* text, size_t length);
// The shortest text of at most 8 characters that states the value as closely
// as 8 characters allow (rounded to nearest); no exponent.
std::string EdfFormatReal(double value);
// Letters beyond ASCII to their plain ASCII look-alikes, in place (UTF-8 text;
// bytes that are not UTF-8 are read as Windows-1252).
void EdfTransliterate(std::string& text);
// Physical value to digital, rounded to nearest and clamped; NaN gives the
// digital minimum (gaps have no value of their own in EDF).
int32_t EdfPhysToDig(double value, double physMin, double bitValue, int32_t digMin, int32_t digMax);
