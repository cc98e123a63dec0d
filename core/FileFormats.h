// The importer/exporter table: which function reads or writes a file of a
// given extension. The formats layer fills it at start-up (core does not
// depend on it); the loading thread and the save command look it up.
#pragma once
#include <string>
#include <vector>

class DISPLAY;
class TRACK;

using ImportFunc = bool (*)(DISPLAY* bed, const std::string& path);
using ExportFunc = bool (*)(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks);

// The extension after the last "." of the file name, in lower case ("" when none).
std::string FileExtension(const std::string& path);

// Registers (or replaces) the reader or writer of an extension, given
// without its dot, in any case; a null reader removes the extension's.
void RegisterImporter(const std::string& extension, ImportFunc func);
void RegisterExporter(const std::string& extension, ExportFunc func);
ImportFunc FindImporter(const std::string& extension);
// The extensions that have a reader, in alphabetical order.
std::vector<std::string> ImporterExtensions();
ExportFunc FindExporter(const std::string& extension);
// The extensions that have a writer, in alphabetical order.
std::vector<std::string> RegisteredExporters();

// Reads or writes by the path's extension. An unknown extension gives false
// with the reason in `error` (the file is not touched). A file read without
// a single record (sample, value or event) is refused: false with the
// reason in `error`, unless the load was stopped.
bool ImportFile(DISPLAY* bed, const std::string& path, std::string& error);
bool ExportFile(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks, std::string& error);
