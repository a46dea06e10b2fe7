// Writing a document where a user asked: whole or not at all.
#pragma once

#include <string>

namespace platform {

// Writes `text` to what `path` names, symbolic links followed. A file is
// replaced whole or not at all (a temporary file beside it, then a rename),
// keeping its mode and owner; a new one gets 0666 less the umask. A file
// with other hard links is rewritten in place, and a device, pipe or
// terminal written directly. False with `error` set when it cannot.
bool WriteFileWhole(const std::string& path, const std::string& text, std::string* error);
// Whether WriteFileWhole could write `path` now (the check writes nothing):
// not a folder, and its folder exists and can be written.
bool CanWriteFile(const std::string& path, std::string* error);

}  // namespace platform
