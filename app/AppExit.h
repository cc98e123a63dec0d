// The end the program decides by itself (a signal, a restart, the
// installer, a reboot): nobody may be there to answer, so nothing is asked
// and nothing is saved over a file the user did not agree to replace.
#pragma once
#include <string>
#include <vector>

class MRApp;

// Logs one line per bed whose changes are left unsaved (file beds and other
// beds without a device that hold edits; a live bed's data is in its
// recording file) and returns the names logged (file path, else bed name).
// Each line starts with the reason ("signal 15", "restart").
std::vector<std::string> LogUnsavedBeds(MRApp& app, const std::string& reason);
