// Write access of the current user to a folder or file.
#pragma once
#include <string>

// True when the current user may write to the folder or file. A folder is
// tried for real: a probe file is created in it and removed again, so a
// read-only mount or a full quota also counts as no access. A missing path
// gives false.
bool HasWriteAccess(const std::string& path);

// Why the current user may not write to the folder or file ("Read-only file
// system", "Permission denied", "No such file or directory", ...), by the
// same test; empty when it may.
std::string WriteAccessProblem(const std::string& path);
