// The fields of a ";"-separated text (or Sep-separated), empty ones kept; none for an empty
// text.
#pragma once
#include <string>
#include <vector>

inline std::vector<std::string> SplitFields(const std::string& s, char Sep = ';') {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t from = 0;
  while (true) {
    const size_t p = s.find(Sep, from);
    out.push_back(s.substr(from, p == std::string::npos ? std::string::npos : p - from));
    if (p == std::string::npos) return out;
    from = p + 1;
  }
}
