// Display defaults of analog-input channels by channel name: the byte-stream
// and analog-input devices fill unit, display range, colour and monitor type
// of a channel's track from here.
#pragma once
#include "core/Track.h"

#include <string>
#include <vector>

const std::vector<TRACK_INFO>& ChannelKinds();
// The row of that exact name, or nullptr.
const TRACK_INFO* FindChannelKind(const std::string& name);
