// Credentials kept out of what the program shows and logs.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// A text from a server (or a line that holds one) with every credential
// hidden, fit for a window or the log: the value after a word naming one
// ("access_token", "refresh_token", "token", "password", "pw", "secret",
// any word ending in "token") and ':' or '=' (JSON members, query and form
// fields, quoted or not, a value cut short included), the word after
// "Bearer", and every occurrence of the given secrets of 4 bytes or more
// becomes "***". Everything else stays as it was.
std::string WithoutCredentials(std::string_view text, const std::vector<std::string>& secrets = {});
