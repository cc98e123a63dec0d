// The one log function of the program, callable from every thread.
// Each line is stamped with the local time and waits in a queue until the log
// pane takes it.
#pragma once
#include <string>
#include <vector>

// Time-stamps the text ("2024-03-05 07:08:09.012 text"), with carriage returns
// removed and every line feed written as carriage return plus line feed.
void AddLog(std::string text);

// Moves the queued lines out (the log pane calls this once a second).
std::vector<std::string> TakeLogLines();

// An optional observer that sees each formatted line as it is queued
// (the harness prints the log to standard error through it).
using LogObserver = void (*)(const std::string& line);
void SetLogObserver(LogObserver observer);

// The line AddLog queues for a text at a given local time (seconds since
// 1970 in local time, i.e. UTC time minus the UTC offset).
std::string FormatLogLine(double localSeconds, std::string text);

// The text part of a queued line (the line without its time stamp and blank).
std::string LogLineText(const std::string& line);

// UTC minus local time in seconds, taken once when the process first logs;
// log time stamps are local time computed with it.
double LogUtcOffset();
