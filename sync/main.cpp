// MedraSync, the cloud download tool: one dialog, whose modal run is the
// program's whole life. It reads no command-line arguments.
#include <QApplication>
#include <clocale>

#include "sync/MedraSyncApp.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("MedraSync");
    // Number texts are always written and read in the "C" form.
    std::setlocale(LC_NUMERIC, "C");
    theApp.InitInstance();
    return 0;
}
