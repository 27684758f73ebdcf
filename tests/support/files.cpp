// Test support (velmiro_system_testing): file reads and writes.
#include "tests/support/files.h"

#include <fstream>
#include <sstream>

namespace velmiro::testing {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::path temp = path.string() + ".writing";
  {
    std::ofstream out(temp, std::ios::binary);
    out << text;
  }
  fs::rename(temp, path);
}

Json readJson(const fs::path& path) {
  Json j = Json::parse(readFile(path), nullptr, false);
  return j.is_discarded() ? Json() : j;
}

std::vector<Json> jsonLines(const fs::path& path) {
  std::vector<Json> lines;
  for (const auto& line : linesOf(readFile(path))) {
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_discarded()) lines.push_back(j);
  }
  return lines;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

}  // namespace velmiro::testing
