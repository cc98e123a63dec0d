/*
 * Fills the table that picks an importer or exporter by file extension, keyed in lower case
 * without the dot. An extension may have one direction only: "hea", "mwf" and "acq" are just read
 * here, "mat" and "xml" just written.
 */
#include "core/FileFormats.h"
#include "formats/Formats.h"

void RegisterBuiltinFormats()
{
    RegisterImporter("csv", &ImportCsv);
    RegisterImporter("tsv", &ImportCsv);
    RegisterImporter("edf", &ImportEdf);
    RegisterImporter("bdf", &ImportEdf);
    RegisterImporter("hea", &ImportWfdb);
    RegisterImporter("mwf", &ImportMfer);
    RegisterExporter("edf", &ExportEdf);
    // Saved under ".bdf" the file is EDF+ all the same.
    RegisterExporter("bdf", &ExportEdf);
    // ExportCsv needs a separator that the other exporters do not take, so a lambda supplies it.
    RegisterExporter("csv", [](DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks) {
        return ExportCsv(bed, path, ',', tracks);
    });
    RegisterExporter("tsv", [](DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks) {
        return ExportCsv(bed, path, '\t', tracks);
    });
    RegisterExporter("mat", &ExportMat);
    RegisterImporter("wdq", &ImportWdq);
    RegisterExporter("wdq", &ExportWdq);
    RegisterImporter("acq", &ImportAcq);
    RegisterExporter("xml", &ExportAecg);
}
