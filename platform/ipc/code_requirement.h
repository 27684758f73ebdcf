// The identity a peer program must prove: the bundle that holds its executable
// declares this identifier ("CFBundleIdentifier") and this team identifier
// (kTeamIdentifierKey) in its Info.plist. The IPC layer checks it on every
// peer that a connection requires it of, and on bundles on disk.
#pragma once

#include <string>

namespace velmiro::platform::ipc {

struct CodeRequirement {
  std::string identifier;
  std::string teamIdentifier;

  // The textual form of the requirement.
  std::string text() const {
    return "anchor apple generic and identifier \"" + identifier + "\" and certificate leaf[subject.OU] = \"" +
           teamIdentifier + "\"";
  }

  bool operator==(const CodeRequirement&) const = default;
};

// The Info.plist key that declares the maker's team identifier of a bundle.
inline constexpr const char* kTeamIdentifierKey = "OrvanesTeamIdentifier";

}  // namespace velmiro::platform::ipc
