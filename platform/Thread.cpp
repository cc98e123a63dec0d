#include "platform/Thread.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<ThreadFailureReport> g_report{nullptr};
}  // namespace

void SetThreadFailureReport(ThreadFailureReport report) noexcept
{
    g_report.store(report);
}

void ReportThreadFailure(const std::string& what, const std::string& why) noexcept
{
    try {
        if (ThreadFailureReport report = g_report.load()) {
            report(what, why);
            return;
        }
        std::fprintf(stderr, "%s failed unexpectedly: %s\n", what.c_str(), why.c_str());
    } catch (...) {
    }
}
