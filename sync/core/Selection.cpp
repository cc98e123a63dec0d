#include "sync/core/Selection.h"

std::string LocalPath(const std::string&, const REMOTE_FILE&)
{
    return {};
}
std::vector<REMOTE_FILE> CollectSelection(const std::vector<REMOTE_FILE>&, const std::set<std::string>&,
                                          const std::string&, SelectionTotals& totals)
{
    totals = {};
    return {};
}
std::string TotalsLine(const SelectionTotals&)
{
    return {};
}
