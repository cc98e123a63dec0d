// Whether beds keep a device's wave blocks that continue each other as one
// record (TRACK::AddRec's join): a block of a few samples costs more than its
// samples. The recorder turns it on at its start; off (the default), each
// block stays a record of its own, as the driver made it.
#pragma once

void SetJoinDeviceBlocks(bool on);
bool JoinDeviceBlocks();
