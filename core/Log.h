// The one log function of the program, callable from every thread.
// Each line is stamped with the local time, written to standard error and
// waits in a bounded queue until the log pane takes it.
#pragma once
#include <string>
#include <vector>

// Time-stamps the text ("2024-03-05 07:08:09.012 text"), with carriage returns
// removed and every line feed written as carriage return plus line feed.
// The line is queued for the log pane and written to standard error at once,
// as one line there (line breaks inside as "\n", a final one left out).
void AddLog(std::string text);

// Lines the queue holds at most; beyond that the oldest are dropped, so a
// run in which nobody takes the lines cannot grow it without end.
inline constexpr size_t kMaxQueuedLogLines = 10000;

// Moves the queued lines out (the log pane calls this once a second). When
// lines were dropped since the last call, a line saying how many comes first.
std::vector<std::string> TakeLogLines();

// Whether log lines go to standard error too (on unless switched off).
void SetLogToStderr(bool on);

// The standard-error form of a queued line: its line breaks as "\n", a
// final one left out, ending with one line feed.
std::string LogLineForStderr(const std::string& line);

// The line AddLog queues for a text at a given local time (seconds since
// 1970 in local time, i.e. UTC time minus the UTC offset).
std::string FormatLogLine(double localSeconds, std::string text);

// The text part of a queued line (the line without its time stamp and blank).
std::string LogLineText(const std::string& line);

// UTC minus local time in seconds, taken once when the process first logs;
// log time stamps are local time computed with it.
double LogUtcOffset();
