// The test vectors kept in tests/vectors/ (values read by independent GS1 parsers): their
// tab-separated rows, and the texts with the bytes the files write as "<GS>", "<HT>", "<SOH>".
#pragma once
#include <fstream>
#include <string>
#include <vector>

#ifndef TAVELO_VECTORS_DIR
#error "TAVELO_VECTORS_DIR names tests/vectors"
#endif

// The rows of tests/vectors/Name without its header line, each split at tabs (a last empty
// field kept); none when the file cannot be read.
inline std::vector<std::vector<std::string>> ReadVectors(const std::string& Name) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(std::string(TAVELO_VECTORS_DIR) + "/" + Name);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> fields;
    size_t from = 0;
    while (true) {
      const size_t tab = line.find('\t', from);
      fields.push_back(
          line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    rows.push_back(fields);
  }
  return rows;
}

// A vector text with its named bytes put back.
inline std::string VectorText(std::string Text) {
  const struct {
    const char* name;
    char byte;
  } names[] = {{"<GS>", '\x1D'}, {"<HT>", '\t'}, {"<SOH>", '\x01'}};
  for (const auto& n : names) {
    const std::string name = n.name;
    for (size_t p = Text.find(name); p != std::string::npos; p = Text.find(name, p + 1))
      Text.replace(p, name.size(), 1, n.byte);
  }
  return Text;
}
