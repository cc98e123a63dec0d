// Entry point of the recorder and viewer program.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "formats/Formats.h"
#include "formats/qt/ExportDialogs.h"

int main(int argc, char** argv)
{
    // A lone version switch ends the program at once.
    if (argc == 2 && (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "-v") ||
                      !std::strcmp(argv[1], "--ver"))) {
        std::printf("Medra %s\n", MEDRA_VERSION);
        return 0;
    }
    QApplication qapp(argc, argv);
    // Number texts are always read and written in the "C" locale.
    std::setlocale(LC_NUMERIC, "C");
    // The readers and writers of foreign files, and their option dialogs.
    RegisterBuiltinFormats();
    InstallFormatDialogs();
    QMainWindow w;
    w.setWindowTitle("Medra");
    w.setCentralWidget(new QLabel("Medra"));
    w.resize(1024, 768);
    w.show();
    return qapp.exec();
}
