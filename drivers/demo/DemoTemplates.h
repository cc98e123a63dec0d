// The six sample signals that the demonstration device replays in a loop.
#pragma once
#include <cstddef>
#include <vector>

namespace demo_templates {
extern const float kEcg[4452];    // 1000 Hz, mV
extern const float kPleth[4452];  // 1000 Hz, no unit
extern const float kArt[4452];    // 1000 Hz, mmHg
extern const float kCvp[15604];   // 100 Hz, cmH2O
extern const float kEeg[937];     // 100 Hz, uV
extern const float kCo2[627];     // 100 Hz, mmHg
}  // namespace demo_templates

// The process-wide copies of the templates, built on first use (thread-safe)
// and shared by every demonstration device until the program ends.
struct DemoTemplateSet {
    std::vector<float> ecg, pleth, art;  // 1000 Hz
    std::vector<float> cvp, eeg, co2;    // 100 Hz
};
const DemoTemplateSet& GetDemoTemplates();
