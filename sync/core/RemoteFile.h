// The recording files the cloud service lists, the checks that keep a
// listed name from leaving the download folder, and the relative folder of
// each file in the two folder layouts.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// One recording file listed by the cloud service (a value: copied into the
// listing and again into a download list; nothing points into it).
struct REMOTE_FILE {
    // Relative folder below the download folder in the chosen layout, parts
    // separated by "/"; empty until AssignFolders runs.
    std::string folder;
    // The name exactly as listed (already checked by IsSafeFileName).
    std::string filename;
    // "20" and the date digits YYMMDD of the name (see MakeDateKey).
    std::string datekey;
    // The name up to, not including, its second-to-last '_'.
    std::string bed;
    // The listed size in bytes.
    uint64_t filesize = 0;
};

// Longest listed name accepted (a file name on the local disk).
inline constexpr size_t kMaxRemoteNameBytes = 255;

// True when the name can stand as one file name inside the download folder:
// not empty, at most kMaxRemoteNameBytes, not "." or "..", no "/" or "\",
// no control character (bytes below 0x20 and 0x7F).
bool IsSafeFileName(const std::string& name);

// "20" followed by the characters at L-19..L-18, L-17..L-16 and L-15..L-14 of
// the name (L its length); a piece that lies before the start is empty.
// BED1_YYMMDD_HHMMSS.medra -> "20YYMMDD".
std::string MakeDateKey(const std::string& name);

// The record for a listed name and size, when the name ends in ".medra"
// (case matters) and holds at least two '_'. Returns false (record
// untouched) for any other name and for a name, bed or date part that could
// leave the download folder (IsSafeFileName; a bed or day part "." or "..").
bool MakeRemoteFile(const std::string& name, uint64_t size, REMOTE_FILE& out);

// Folder layouts (the index of the layout combo box; any other index is 1).
enum SyncLayout : int {
    kLayoutMonthBedDay = 0,  // "YYYYMM/BED/YYMMDD"
    kLayoutBedMonthDay = 1,  // "BED/YYYYMM/YYMMDD"
};
// The combo box texts, in index order.
inline constexpr const char* kLayoutNames[2] = {"YYYYMM/BED/YYMMDD", "BED/YYYYMM/YYMMDD"};

// The relative folder of a record in a layout: month part (first six
// characters of datekey), bed, day part (datekey without its first two
// characters), joined by "/" in the layout's order. An empty bed leaves an
// empty component ("202401//240105" in layout 0).
std::string ComposeFolder(const REMOTE_FILE& file, int layout);

// Writes every record's folder for the layout and returns the distinct
// folders in ascending byte order.
std::set<std::string> AssignFolders(std::vector<REMOTE_FILE>& files, int layout);

// The text without its leading and trailing runs of '/' ("//a/b//" -> "a/b",
// "/" -> "", "a\b/" -> "a\b").
std::string TrimSlashes(std::string text);
