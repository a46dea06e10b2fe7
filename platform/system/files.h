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

// A file no document is ever written over, named for the refusal ("the run
// history"). Writing is refused as well to any file this process holds
// open: replaced, it would be lost to the program using it.
void GuardFile(const std::string& path, const std::string& what);

// A file that CanWriteFile found could be written, to be written later. A
// named pipe's write end is opened by the check and held here until the
// write, so that the reader found then is still there; for anything else
// only the path is kept.
class CheckedFile {
 public:
  CheckedFile() = default;
  CheckedFile(CheckedFile&& other) noexcept;
  CheckedFile& operator=(CheckedFile&& other) noexcept;
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;
  ~CheckedFile();
  const std::string& Path() const { return path_; }

 private:
  friend bool CanWriteFile(const std::string& path, CheckedFile* checked, std::string* error);
  friend bool WriteFileWhole(CheckedFile& file, const std::string& text, std::string* error);
  std::string path_;
  int pipe_ = -1;
};

// Whether WriteFileWhole could write `path` now (the check writes nothing):
// not a folder, and its folder exists and can be written; a pipe has a
// reader. `checked` then holds what the write needs.
bool CanWriteFile(const std::string& path, CheckedFile* checked, std::string* error);
// WriteFileWhole on a file checked before; a pipe takes the text through
// the end the check opened.
bool WriteFileWhole(CheckedFile& file, const std::string& text, std::string* error);

}  // namespace platform
