// The admission report: every live bed of the recorder tells the admission
// server once a minute which patient it records into which file (a form
// POST of "hid" and "filename" to "/adt" on "ADT_SERVER_IP"). The answer is
// not used; nothing is logged or retried.
#pragma once
#include <functional>
#include <string>

class DISPLAY;

inline constexpr int kAdmissionIntervalMs = 60000;

// One report: nothing is sent when the address or the file stem is empty,
// or the patient id is "UNSET". True when a request was made.
bool SendAdmissionReport(const std::string& address, const std::string& patientId, const std::string& filePath,
                         const std::function<bool()>& stopping);
// The bed's thread body: a report every minute until the bed stops.
void AdmissionThread(DISPLAY* bed);
