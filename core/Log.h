// The one log function of the program, callable from every thread.
// Lines wait in a queue until the log pane takes them.
#pragma once
#include <string>
#include <vector>

void AddLog(std::string text);

// Moves the queued lines out (the log pane calls this once a second).
std::vector<std::string> TakeLogLines();

// An optional observer that sees each formatted line as it is queued
// (the harness prints the log to standard error through it).
using LogObserver = void (*)(const std::string& line);
void SetLogObserver(LogObserver observer);
