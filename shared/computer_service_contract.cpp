#include "shared/computer_service_contract.h"

#include <glib.h>

#include <stdexcept>
#include <velmiro/build_settings.h>

#include "base/url.h"
#include "shared/web_origin.h"

namespace velmiro {

namespace ComputerServiceContract {

const NameSet& operations() {
  static const NameSet names = {"status",          "beginConnect",      "completeConnect",
                                "cancelConnect",   "disconnect",        "requestPermission",
                                "updateAccount",   "listPersonalAgents", "openAgentLogin",
                                "cancelAgentLogin"};
  return names;
}

const NameSet& serviceOperations() {
  static const NameSet names = [] {
    NameSet result = operations();
    result.insert("detach");
    result.insert("lifecycleStatus");
    return result;
  }();
  return names;
}

const NameSet& permissions() {
  static const NameSet names = {"accessibility", "screen_recording", "full_disk_access",
                                "automation"};
  return names;
}

bool isAgentLaunch(std::string_view identifier, const Environment& environment) {
  if (environment.empty()) return false;
  bool anyPresent = false;
  for (const char* name : {"ORVANES_COMPUTER_AGENT_LABEL", "XPC_SERVICE_NAME"}) {
    auto found = environment.find(name);
    if (found == environment.end()) continue;
    anyPresent = true;
    if (found->second != identifier) return false;
  }
  return anyPresent;
}

Environment controllerEnvironment(std::string_view home, std::string_view shell,
                                  std::string_view username,
                                  const std::filesystem::path& stateDirectory,
                                  std::string_view apiOrigin) {
  return {
      {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
      {"HOME", std::string(home)},
      {"USER", std::string(username)},
      {"LOGNAME", std::string(username)},
      {"SHELL", shell.empty() ? std::string("/bin/sh") : std::string(shell)},
      {"TMPDIR", g_get_tmp_dir()},
      {"ORVANES_KOVREL_HOME", stateDirectory.string()},
      {"ORVANES_KOVREL_API", std::string(apiOrigin)},
  };
}

std::string runtimeHome(const char* environmentHome, const char* recordHome) {
  if (environmentHome && environmentHome[0] == '/') return environmentHome;
  return recordHome ? recordHome : "";
}

std::string runtimeWorkingDirectory(const std::string& home) {
  std::error_code error;
  if (!home.empty() && home[0] == '/' && std::filesystem::is_directory(home, error)) return home;
  return "/";
}

void configureController(platform::ProcessSpec& process, std::string_view home,
                         std::string_view shell, std::string_view username,
                         const std::filesystem::path& stateDirectory, std::string_view apiOrigin) {
  process.workingDirectory = runtimeWorkingDirectory(std::string(home));
  process.environment = controllerEnvironment(home, shell, username, stateDirectory, apiOrigin);
}

std::string apiOrigin() {
  std::string setting = build_settings::kApiOrigin;
  std::optional<Url> url = Url::parse(setting);
  std::optional<WebOrigin> origin = WebOrigin::from(url);
  bool schemeAndHostOnly = url && (url->percentEncodedPath().empty() || url->percentEncodedPath() == "/") &&
                           !url->percentEncodedQuery() && !url->percentEncodedFragment() && !url->port();
  if (!origin || origin->scheme() != "https" || !schemeAndHostOnly) {
    throw std::runtime_error("The API origin of this build is not an https origin: " + setting);
  }
  return setting;
}

bool isBundleIdentifier(std::string_view identifier) {
  if (identifier.empty()) return false;
  for (char c : identifier) {
    if (!g_ascii_isalnum(c) && c != '.' && c != '-') return false;
  }
  return true;
}

std::optional<CodeRequirement> requirement(std::string_view identifier) {
  if (!isBundleIdentifier(identifier)) return std::nullopt;
  return CodeRequirement{std::string(identifier), build_settings::kTeamIdentifier};
}

}  // namespace ComputerServiceContract
}  // namespace velmiro
