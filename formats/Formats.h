// The importers and exporters of foreign file formats that the bed's loading
// thread and the main window's save command call (through the table of
// core/FileFormats.h, filled by RegisterBuiltinFormats).
#pragma once
#include <string>
#include <vector>

class DISPLAY;
class TRACK;

// EDF, EDF+, BDF and BDF+ files into wave tracks, their annotations into the
// bed's events (up to the mark of held values past a recording's end, which
// our export writes: no sample from there on is read); false when the file
// cannot be opened or is refused.
bool ImportEdf(DISPLAY* bed, const std::string& path);
// The tracks into a continuous EDF+ file with 16-bit samples (a name ending
// in ".bdf": BDF+ with 24-bit samples), the bed's events as its annotations,
// covering what the export's plan (formats/ExportPlan.h) gives: every wave
// at its highest rate, the last record of every track included. Gaps and a
// track's end before the last record hold the track's last value, each
// marked by an annotation, as is the last record's tail past the
// recording's end. Written beside the target and renamed over it only when
// complete. False, with an existing file of that name untouched and the
// reason (file name, system text, or the track whose values or name the
// file cannot hold) logged and shown, when the tracks cannot be written;
// the plan's notes (names changed, units cut, tracks left out) are shown
// with a file written.
bool ExportEdf(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks);
// Like ExportEdf; the reason of a failure goes to `error` and the notes to
// `notes` instead of the user.
bool ExportEdfTo(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks, std::string& error,
                 std::vector<std::string>* notes = nullptr);

bool ImportCsv(DISPLAY* bed, const std::string& path);

// A WFDB record (its ".hea" header and the signal files it names) and an
// MFER file into wave tracks; false, with the reason logged and shown, when
// the file is refused.
bool ImportWfdb(DISPLAY* bed, const std::string& path);
bool ImportMfer(DISPLAY* bed, const std::string& path);
// Every export below covers what the export's plan gives (formats/
// ExportPlan.h): each wave at the highest rate among its blocks, the last
// record of every track included; what the format leaves out or changes
// (tracks, names, units) is shown with the file written, and a bed before
// 1970 is refused by every format that states a date.
//
// CSV (separator ',') or TSV (separator TAB) after the options dialog. False
// when the dialog is cancelled, or when writing fails: the reason is then
// logged and shown, and an existing file of that name stays as it was.
bool ExportCsv(DISPLAY* bed, const std::string& path, char separator, const std::vector<TRACK*>& tracks);
// MAT level 4 after the options dialog; failures as for ExportCsv.
bool ExportMat(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks);

// WinDaq (CODAS) files: one wave track per used channel; false when the
// file cannot be opened or is refused (the reason logged and shown).
bool ImportWdq(DISPLAY* bed, const std::string& path);
// The wave tracks among `tracks` into a WinDaq file, each channel scaled to
// the values it holds; written beside the target and renamed over it only
// when complete. False, with the reason logged and shown, when none is a
// wave track, there are more than 29, a track's values need steps or an
// offset its reader refuses (naming the track), or the file cannot be
// written.
bool ExportWdq(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks);
// AcqKnowledge files (revision 30 or later): one wave track per channel;
// false when the file cannot be opened or is refused.
bool ImportAcq(DISPLAY* bed, const std::string& path);
// The wave tracks among `tracks` as an HL7 annotated ECG document over the
// bed's whole time range, at 1000 Hz in microvolts; failures as for ExportWdq.
bool ExportAecg(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks);
bool ExportAecgTo(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks, std::string& error,
                  std::vector<std::string>* notes = nullptr);

// Fills the importer/exporter table with the formats above.
void RegisterBuiltinFormats();
