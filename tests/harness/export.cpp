// The export subcommand: a loaded file written by the exporter of another
// format, exactly as the main window's save command writes it.
#include <cstdio>
#include <string>

#include "core/Display.h"
#include "core/FileFormats.h"
#include "tests/harness/Harness.h"

namespace harness {
namespace {
int RunExport(const std::vector<std::string>& args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "export: IN and OUT are needed\n");
        return 2;
    }
    const std::string ext = FileExtension(args[1]);
    const ExportFunc writer = FindExporter(ext);
    if (!writer) {
        std::fprintf(stderr, "export: no exporter for \"%s\"\n", ext.c_str());
        return 2;
    }
    auto bed = LoadBedOrSay({args[0]});
    if (!bed)
        return 1;
    // The shown tracks in their order, as the save command passes them; the
    // options dialogs are not installed, so their defaults apply.
    return writer(bed.get(), args[1], bed->GetTrackOrder()) ? 0 : 1;
}
}  // namespace

MEDRA_HARNESS_SUBCOMMAND("export", "export IN OUT  (OUT's extension: edf bdf csv tsv mat wdq xml)", RunExport);

}  // namespace harness
