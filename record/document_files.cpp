#include "record/document_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "record/results_document.h"

bool ReadDocumentFile(const std::string& path, size_t limit, std::string* text, std::string* why) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) {
    *why = ec.message();
    return false;
  }
  if (std::filesystem::is_directory(status)) {
    *why = "it is a folder";
    return false;
  }
  // A device or a pipe may never end; only a file has a size to trust.
  if (!std::filesystem::is_regular_file(status)) {
    *why = "it is not a regular file";
    return false;
  }
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > limit) {
    *why = "it is larger than " + std::to_string(limit >> 20) + " MB";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = std::strerror(errno);
    return false;
  }
  // As much room as the file takes, not as the limit allows: texts read
  // one after another keep no more than each needs.
  text->clear();
  text->shrink_to_fit();
  if (!ec) text->reserve(static_cast<size_t>(std::min<std::uintmax_t>(size, limit)) + 1);
  char chunk[64 * 1024];
  while (text->size() <= limit && in.read(chunk, sizeof chunk).gcount() > 0) {
    text->append(chunk, static_cast<size_t>(in.gcount()));
  }
  if (text->size() > limit) {
    *why = "it is larger than " + std::to_string(limit >> 20) + " MB";
    return false;
  }
  if (in.bad()) {
    *why = "it could not be read";
    return false;
  }
  return true;
}

std::string DocumentText(const nlohmann::ordered_json& document) { return document.dump(2) + "\n"; }

std::string DocumentText(const RunRecord& record) { return DocumentText(ResultsDocument(record)); }

std::string UnkeptName(const std::string& time) {
  // "2026-12-15T12:44:47Z" as a file name's part: "20261215T124447Z".
  std::string compact;
  for (const char c : time) {
    if (c != '-' && c != ':') compact += c;
  }
  return "unkept-" + compact + ".json";
}
