// The admission report: every live bed of the recorder tells the admission
// server once a minute which patient it records into which file (a form
// POST of "hid" and "filename" to "/adt" on "ADT_SERVER_IP"). The answer's
// text is not used; a report the server does not accept (any status but
// 200, no answer in time) is logged, at most once a minute while the
// failures last, and not retried.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

class DISPLAY;

inline constexpr int kAdmissionIntervalMs = 60000;
// Test-only: when set, the interval between reports in milliseconds.
inline constexpr const char* kAdmissionIntervalTestEnv = "MEDRA_TEST_ADMISSION_INTERVAL_MS";
// A report that has not ended after this fails.
inline constexpr long kAdmissionTimeoutMs = 30000;
// The most bytes an answer to a report may have (it is not read).
inline constexpr uint64_t kAdmissionReplyBytes = 65536;
// Failures are logged at most this often.
inline constexpr double kAdmissionFailureLogSec = 60;

// The failure log of one bed's reports: the first failure is logged, later
// ones only when the last line is a minute old (with how many were not
// logged), and a success after failures once.
class AdmissionFailureLog {
public:
    // A failed report at steady time now (seconds), with its reason.
    void Failed(double now, const std::string& address, const std::string& why);
    void Succeeded(const std::string& address);

private:
    bool failing_ = false;
    double lastLogged_ = 0;
    uint64_t unlogged_ = 0;
};

enum class AdmissionResult {
    NotSent,   // no address, no patient or no file
    Accepted,  // the server answered 200
    Failed,    // any other status, no answer, a time-out (cancelled too)
};

// One report: nothing is sent when the address or the file stem is empty,
// or the patient id is "UNSET". A failure's reason goes to why.
AdmissionResult SendAdmissionReport(const std::string& address, const std::string& patientId,
                                    const std::string& filePath, const std::function<bool()>& stopping,
                                    std::string* why = nullptr);
// The bed's thread body: a report every minute until the bed stops.
void AdmissionThread(DISPLAY* bed);
