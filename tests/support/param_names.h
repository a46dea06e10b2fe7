// Test names from a table row's own name: letters and digits, the rest '_'.
#pragma once

#include <cctype>
#include <string>

inline std::string ParamName(std::string name) {
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}
