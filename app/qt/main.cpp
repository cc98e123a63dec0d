// Entry point of the recorder and viewer program.
#include "app/qt/CMRApp.h"

#include <cstdio>
#include <cstring>

#include "formats/Formats.h"
#include "formats/qt/ExportDialogs.h"

int main(int argc, char** argv)
{
    // A lone version switch ends the program at once, before any window
    // system is needed.
    if (argc == 2 && (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "-v") ||
                      !std::strcmp(argv[1], "--ver"))) {
        std::printf("Medra %s\n", MEDRA_VERSION);
        return 0;
    }
    CMRApp app(argc, argv);
    // The readers and writers of foreign files, and their option dialogs,
    // before any file named on the command line is opened.
    RegisterBuiltinFormats();
    InstallFormatDialogs();
    if (!app.InitInstance())
        return app.ExitInstance();
    const int rc = app.exec();
    const int exitRc = app.ExitInstance();
    return rc != 0 ? rc : exitRc;
}
