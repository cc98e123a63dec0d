// The Wi-Fi network the machine is connected to, for the bridge set-up.
// This stands in for GetWifiKey: the network key is never read from the
// system; the bridge dialog asks the user for it in a masked field.
#pragma once
#include <string>
#include <string_view>

// The interface name and SSID of the connected Wi-Fi network, asked of
// NetworkManager (nmcli). False, with nothing filled in, when there is none,
// when NetworkManager is not running or nmcli is missing. When several
// interfaces are connected, the last one listed wins.
bool GetWifiSsid(std::string& interfaceId, std::string& ssid);

// Reads the terse output of "nmcli -t -f ACTIVE,SSID,DEVICE device wifi list"
// (values separated by ':', with '\:' and '\\' escapes).
bool ParseNmcliWifiList(std::string_view text, std::string& interfaceId, std::string& ssid);
