// The IntelliVue monitor's fixed tables: the label table that maps a
// (label, unit code) pair to a standard track name, and the track catalogue
// that the Intellivue and VueLink drivers declare.
#pragma once

#include <cstddef>
#include <cstdint>

class DEVICE;
struct TRACK;

namespace intellivue {

// One row of the label table: physio id = partition * 65536 + code.
struct LabelRow {
    uint32_t physio;
    uint16_t unit;
    const char* name;
};

// The label table in table order.
const LabelRow* LabelRows(size_t* count);

// Track name for a label (a full TextId, or a bare 16-bit physio id with
// partition 0) and a unit code; "" for label 0 or an unknown pair. Safe to
// call from several threads; the lookup map is built once.
const char* LabelName(uint32_t label, uint16_t unit);

// Number of keys in the lookup map (full and partition-less keys together).
size_t LabelKeyCount();

// Gain and offset that turn raw counts into values: a count lo maps to
// loValue and hi to hiValue.
void ScaleFromRange(double loValue, double hiValue, uint16_t loCount, uint16_t hiCount, double* offset, double* gain);

constexpr size_t kWaveSlots = 49;

// Declares the whole catalogue on the device (waves and numerics, in the
// catalogue's order) and fills waveSlots in slot order. vueLink chooses the
// VueLink scalings of the four waves that differ.
void DeclareTracks(DEVICE& device, bool vueLink, TRACK* waveSlots[kWaveSlots]);

}  // namespace intellivue
