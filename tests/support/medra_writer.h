// Recording files for tests, written by the independent python writer
// (tests/peers/medra_file.py) from a description built here.
#pragma once
#include <string>
#include <vector>

namespace medra::test {

class MedraSpec {
public:
    MedraSpec& Device(int id, const std::string& model, const std::string& name);
    // rectype 1 wave, 2 number, 5 text; fmt 1 float32. dev 0 = no device.
    MedraSpec& Track(int id, int rectype, const std::string& name, const std::string& unit, double srate, int dev,
                     double mindisp = 0, double maxdisp = 0, int fmt = 1);
    MedraSpec& Order(const std::vector<int>& ids);
    MedraSpec& Wave(int tid, double time, const std::vector<float>& samples);
    MedraSpec& Num(int tid, double time, double value);
    MedraSpec& Text(int tid, double time, const std::string& text);
    std::string Json() const;
    // Writes the file; false (with the writer's message on stderr) on failure.
    bool Write(const std::string& path) const;

private:
    std::vector<std::string> packets_;
};

}  // namespace medra::test
