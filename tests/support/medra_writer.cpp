#include "support/medra_writer.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "support/support.h"

namespace medra::test {
namespace {
std::string Num17(double v)
{
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "Infinity" : "-Infinity";
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}
std::string Quote(const std::string& s)
{
    std::string o = "\"";
    for (char c : s) {
        switch (c) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '\n': o += "\\n"; break;
        case '\t': o += "\\t"; break;
        case '\r': o += "\\r"; break;
        default: o += c;
        }
    }
    return o + "\"";
}
}  // namespace

MedraSpec& MedraSpec::Device(int id, const std::string& model, const std::string& name)
{
    packets_.push_back("{\"kind\":\"dev\",\"id\":" + std::to_string(id) + ",\"model\":" + Quote(model) +
                       ",\"name\":" + Quote(name) + ",\"port\":\"\",\"vendor\":\"\"}");
    return *this;
}

MedraSpec& MedraSpec::Track(int id, int rectype, const std::string& name, const std::string& unit, double srate,
                            int dev, double mindisp, double maxdisp, int fmt)
{
    packets_.push_back("{\"kind\":\"trk\",\"id\":" + std::to_string(id) + ",\"rectype\":" + std::to_string(rectype) +
                       ",\"fmt\":" + std::to_string(fmt) + ",\"name\":" + Quote(name) + ",\"unit\":" + Quote(unit) +
                       ",\"mindisp\":" + Num17(mindisp) + ",\"maxdisp\":" + Num17(maxdisp) +
                       ",\"colour\":4294967295,\"srate\":" + Num17(srate) +
                       ",\"gain\":1,\"offset\":0,\"montype\":0,\"dev\":" + std::to_string(dev) + "}");
    return *this;
}

MedraSpec& MedraSpec::Order(const std::vector<int>& ids)
{
    std::string list;
    for (int id : ids)
        list += (list.empty() ? "" : ",") + std::to_string(id);
    packets_.push_back("{\"kind\":\"order\",\"ids\":[" + list + "]}");
    return *this;
}

MedraSpec& MedraSpec::Wave(int tid, double time, const std::vector<float>& samples)
{
    std::string list;
    for (float v : samples)
        list += (list.empty() ? "" : ",") + Num17(v);
    packets_.push_back("{\"kind\":\"rec\",\"tid\":" + std::to_string(tid) + ",\"time\":" + Num17(time) +
                       ",\"value\":[" + list + "]}");
    return *this;
}

MedraSpec& MedraSpec::Num(int tid, double time, double value)
{
    packets_.push_back("{\"kind\":\"rec\",\"tid\":" + std::to_string(tid) + ",\"time\":" + Num17(time) +
                       ",\"value\":" + Num17(value) + "}");
    return *this;
}

MedraSpec& MedraSpec::Text(int tid, double time, const std::string& text)
{
    packets_.push_back("{\"kind\":\"rec\",\"tid\":" + std::to_string(tid) + ",\"time\":" + Num17(time) +
                       ",\"value\":" + Quote(text) + "}");
    return *this;
}

std::string MedraSpec::Json() const
{
    std::string out = "{\"bias_min\":0,\"version\":3,\"program\":65793,\"packets\":[";
    for (size_t i = 0; i < packets_.size(); ++i)
        out += (i ? "," : "") + packets_[i];
    return out + "]}";
}

bool MedraSpec::Write(const std::string& path) const
{
    const std::string specPath = path + ".json";
    WriteFile(specPath, Json());
    ProcessResult r =
        RunProcess({MEDRA_PYTHON, std::string(MEDRA_TEST_DIR) + "/peers/medra_file.py", "write", specPath, path});
    std::remove(specPath.c_str());
    if (r.exitCode != 0)
        std::cerr << "medra_file.py write failed: " << r.err << "\n";
    return r.exitCode == 0;
}

}  // namespace medra::test
