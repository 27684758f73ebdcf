// Test support: small file reads and writes of the tests that run the built
// programs and judge what they left on disk.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"

namespace velmiro::testing {

// The whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// Written under a side name and renamed, so that a reader never sees half a file.
void writeFile(const std::filesystem::path& path, const std::string& text);
// The file as JSON; null when it is missing or not JSON.
Json readJson(const std::filesystem::path& path);
// The lines of a file of JSON lines that parse.
std::vector<Json> jsonLines(const std::filesystem::path& path);
// The text's lines, without their line breaks.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace velmiro::testing
