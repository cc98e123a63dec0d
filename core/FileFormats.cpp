#include "core/FileFormats.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/Display.h"
#include "core/StrUtil.h"

namespace {
std::mutex gMutex;
std::map<std::string, ImportFunc>& Importers()
{
    static std::map<std::string, ImportFunc> m;
    return m;
}
std::map<std::string, ExportFunc>& Exporters()
{
    static std::map<std::string, ExportFunc> m;
    return m;
}
}  // namespace

std::string FileExtension(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return ToLower(path.substr(dot + 1));
}

void RegisterImporter(const std::string& extension, ImportFunc func)
{
    std::lock_guard lock(gMutex);
    if (!func)
        Importers().erase(ToLower(extension));
    else
        Importers()[ToLower(extension)] = func;
}

void RegisterExporter(const std::string& extension, ExportFunc func)
{
    std::lock_guard lock(gMutex);
    Exporters()[ToLower(extension)] = func;
}

ImportFunc FindImporter(const std::string& extension)
{
    std::lock_guard lock(gMutex);
    auto it = Importers().find(ToLower(extension));
    return it == Importers().end() ? nullptr : it->second;
}

std::vector<std::string> ImporterExtensions()
{
    std::lock_guard lock(gMutex);
    std::vector<std::string> out;
    for (const auto& [extension, func] : Importers())
        out.push_back(extension);
    return out;
}

ExportFunc FindExporter(const std::string& extension)
{
    std::lock_guard lock(gMutex);
    auto it = Exporters().find(ToLower(extension));
    return it == Exporters().end() ? nullptr : it->second;
}

std::vector<std::string> RegisteredExporters()
{
    std::lock_guard lock(gMutex);
    std::vector<std::string> out;
    for (const auto& [extension, func] : Exporters())
        out.push_back(extension);
    return out;
}

bool ImportFile(DISPLAY* bed, const std::string& path, std::string& error)
{
    const std::string ext = FileExtension(path);
    ImportFunc f = FindImporter(ext);
    if (!f) {
        error = ext.empty() ? "The file " + path + " has no extension to tell its format"
                            : "Files of the type \"" + ext + "\" cannot be opened";
        return false;
    }
    // What every importer's file passes: one that gave no record opens as
    // nothing, which is no success. Refused with that reason (an importer
    // that knows more refuses the file itself, saying what it could not
    // read); a load the user stopped is no refusal.
    const size_t before = bed ? bed->HeldRecords() : 0;
    const size_t infiniteBefore = bed ? bed->HeldInfiniteValues() : 0;
    if (!f(bed, path))
        return false;
    if (bed && !bed->IsCancelled() && !bed->IsStopping() && bed->HeldRecords() == before) {
        error = "Cannot open " + path + ": no sample, value or event could be read from it";
        return false;
    }
    // No device measures an infinite value: a file whose values come out
    // beyond what a number holds (a physical limit of 1e39, a scale of
    // 1e308) states a scale that cannot be right, and every value it gives
    // is in doubt. A missing sample (NaN) is no value and stays.
    std::string track;
    if (const size_t infinite = bed ? bed->HeldInfiniteValues(&track) - infiniteBefore : 0; infinite > 0) {
        error = "Cannot open " + path + ": " + std::to_string(infinite) +
                (infinite == 1 ? " value comes" : " values come") + " out infinite (the first of them in " + track +
                "), beyond +/-3.4e38: the scale the file states cannot be right";
        return false;
    }
    return true;
}

bool ExportFile(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks, std::string& error)
{
    const std::string ext = FileExtension(path);
    ExportFunc f = FindExporter(ext);
    if (!f) {
        error = ext.empty() ? "The file " + path + " has no extension to tell its format"
                            : "Files of the type \"" + ext + "\" cannot be saved";
        return false;
    }
    return f(bed, path, tracks);
}
