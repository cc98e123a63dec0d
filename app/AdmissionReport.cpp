#include "app/AdmissionReport.h"

#include "app/Http.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/StrUtil.h"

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

bool SendAdmissionReport(const std::string& address, const std::string& patientId, const std::string& filePath,
                         const std::function<bool()>& stopping)
{
    if (address.empty() || patientId == "UNSET")
        return false;
    const std::string stem = ReportStem(filePath);
    if (stem.empty())
        return false;
    Http http(address, "", "");
    // A bed that closes ends its report at once, also while it waits for
    // the reply.
    http.keepGoing = [&stopping] { return !(stopping && stopping()); };
    std::string reply;
    http.Post("/adt", {{"hid", patientId}, {"filename", stem}}, {}, reply,
              [&http](uint64_t, uint64_t) { return http.keepGoing(); });
    return true;
}

void AdmissionThread(DISPLAY* bed)
{
    while (!bed->WaitStop(kAdmissionIntervalMs))
        SendAdmissionReport(GetConfig("ADT_SERVER_IP"), bed->GetPatientId(), bed->GetFilePath(),
                            [bed] { return bed->IsStopping(); });
}
