// MFER files (".mwf") opened as beds; the decoder itself is core/Mfer.h.
#pragma once
#include <string>

#include "core/Mfer.h"

class ImportTarget;

// Fills the target with the decoded tracks and records. False with the
// reason when the file cannot be read or holds no waveform.
bool ImportMferTo(ImportTarget& target, const std::string& path, std::string& error);
