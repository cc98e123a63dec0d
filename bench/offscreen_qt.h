// One QApplication on the off-screen platform for a painting benchmark.
#pragma once
#include <cstdlib>

#include <QApplication>

inline void StartOffscreenQt()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    // Never deleted: Qt's own statics would outlive it at exit.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}
