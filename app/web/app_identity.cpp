#include "app/web/app_identity.h"

namespace velmiro::AppIdentity {
namespace {

bool acceptable(const std::string& v) {
  if (v.size() > 32) return false;
  int runs = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
    if (i == start) return false;
    ++runs;
    if (i == v.size()) break;
    if (v[i] != '.' || runs == 3) return false;
    ++i;
  }
  return runs == 3;
}

}  // namespace

std::string userAgent(const std::optional<std::string>& version) {
  std::string chosen = version && acceptable(*version) ? *version : "0.0.0";
  return "Version/17.0 Safari/605.1.15 OrvanesMacApp/" + chosen;
}

}  // namespace velmiro::AppIdentity
