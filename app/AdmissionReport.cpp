#include "app/AdmissionReport.h"

#include "app/Http.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Log.h"
#include "core/StrUtil.h"
#include "core/ThreadGuard.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The file's name after the last separator, cut before its last '.'.
std::string ReportStem(const std::string& path)
{
    std::string name = GetBaseName(path);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    return name;
}

}  // namespace

void AdmissionFailureLog::Failed(double now, const std::string& address, const std::string& why)
{
    if (failing_ && now - lastLogged_ < kAdmissionFailureLogSec) {
        ++unlogged_;
        return;
    }
    std::string line = "admission report to " + address + " failed: " + why;
    if (unlogged_)
        line += " (" + std::to_string(unlogged_) + " more failed since the last line)";
    AddLog(line);
    failing_ = true;
    lastLogged_ = now;
    unlogged_ = 0;
}

void AdmissionFailureLog::Succeeded(const std::string& address)
{
    if (!failing_)
        return;
    // The failures since the last logged one are counted here too.
    std::string line = "admission report to " + address + " accepted again";
    if (unlogged_)
        line += " (" + std::to_string(unlogged_) + " more failed since the last line)";
    AddLog(line);
    failing_ = false;
    unlogged_ = 0;
}

AdmissionResult SendAdmissionReport(const std::string& address, const std::string& patientId,
                                    const std::string& filePath, const std::function<bool()>& stopping,
                                    std::string* why)
{
    if (address.empty() || patientId == "UNSET")
        return AdmissionResult::NotSent;
    const std::string stem = ReportStem(filePath);
    if (stem.empty())
        return AdmissionResult::NotSent;
    Http http(address, "", "");
    // A bed that closes ends its report at once, also while it waits for
    // the reply; a server that never answers ends it at the time limit.
    http.keepGoing = [&stopping] { return !(stopping && stopping()); };
    http.timeoutMs = kAdmissionTimeoutMs;
    // The caller logs a failure once (AdmissionFailureLog).
    http.logFailures = false;
    // The answer is not read: a reply past this is refused and the report
    // counts as failed.
    http.maxReplyBytes = kAdmissionReplyBytes;
    std::string reply;
    if (http.Post("/adt", {{"hid", patientId}, {"filename", stem}}, {}, reply, nullptr))
        return AdmissionResult::Accepted;
    // Http names every failure (a status, a time limit, a refused reply).
    if (why)
        *why = !http.lastError.empty() ? http.lastError
               : http.statusCode != 0  ? "status " + std::to_string(http.statusCode)
                                       : std::string("no answer");
    return AdmissionResult::Failed;
}

void AdmissionThread(DISPLAY* bed)
{
    int interval = kAdmissionIntervalMs;
    if (const char* env = std::getenv(kAdmissionIntervalTestEnv); env && *env)
        interval = std::clamp(std::atoi(env), 10, kAdmissionIntervalMs);
    AdmissionFailureLog failures;
    while (!bed->WaitStop(interval)) {
        const std::string address = GetConfig("ADT_SERVER_IP");
        std::string why;
        AdmissionResult r = AdmissionResult::Failed;
        // Whatever fails in one report is that report's failure; the next
        // one comes a minute later.
        try {
            r = SendAdmissionReport(
                address, bed->GetPatientId(), bed->GetFilePath(), [bed] { return bed->IsStopping(); }, &why);
        } catch (...) {
            why = "an unexpected failure: " + CurrentExceptionText();
        }
        if (bed->IsStopping())
            break;
        if (r == AdmissionResult::Failed)
            failures.Failed(SteadyNow(), address, why);
        else if (r == AdmissionResult::Accepted)
            failures.Succeeded(address);
    }
}
