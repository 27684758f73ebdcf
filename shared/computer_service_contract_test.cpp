#include "shared/computer_service_contract.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <velmiro/build_settings.h>

namespace velmiro {
namespace {

namespace Contract = ComputerServiceContract;

TEST(ComputerServiceContract, OperationAndPermissionNames) {
  const Contract::NameSet& operations = Contract::operations();
  const Contract::NameSet& service = Contract::serviceOperations();
  EXPECT_EQ(operations.size(), 10u);
  EXPECT_EQ(service.size(), 12u);
  for (const std::string& name : operations) EXPECT_TRUE(service.contains(name)) << name;
  for (const char* name : {"detach", "lifecycleStatus"}) {
    EXPECT_FALSE(operations.contains(name));
    EXPECT_TRUE(service.contains(name));
  }
  for (const char* name : {"Status", "status ", "", "STATUS"}) {
    EXPECT_FALSE(operations.contains(std::string_view(name)));
    EXPECT_FALSE(service.contains(std::string_view(name)));
  }
  EXPECT_EQ(Contract::permissions(),
            (Contract::NameSet{"accessibility", "screen_recording", "full_disk_access", "automation"}));
  EXPECT_EQ(Contract::requestLimit, 16384u);
  EXPECT_EQ(Contract::responseLimit, 65536u);
}

TEST(ComputerServiceContract, AgentLaunch) {
  const std::string label = "com.orvanesinc.orvanes-inc.computer-agent";
  struct {
    const char* name;
    Contract::Environment environment;
    bool expected;
  } cases[] = {
      {"empty environment", {}, false},
      {"neither variable", {{"HOME", "/home/u"}}, false},
      {"only the service name", {{"XPC_SERVICE_NAME", label}}, true},
      {"only the agent label", {{"ORVANES_COMPUTER_AGENT_LABEL", label}}, true},
      {"both equal", {{"XPC_SERVICE_NAME", label}, {"ORVANES_COMPUTER_AGENT_LABEL", label}}, true},
      {"one of two differs",
       {{"XPC_SERVICE_NAME", label}, {"ORVANES_COMPUTER_AGENT_LABEL", label + "x"}},
       false},
      {"different case", {{"XPC_SERVICE_NAME", "COM.orvanesinc.orvanes-inc.computer-agent"}}, false},
      {"empty value", {{"XPC_SERVICE_NAME", ""}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Contract::isAgentLaunch(label, c.environment), c.expected);
  }
}

TEST(ComputerServiceContract, ControllerEnvironmentIsExactlyEightVariables) {
  Contract::Environment environment = Contract::controllerEnvironment(
      "/home/ada", "", "ada", "/home/ada/state dir", "https://api.example.com");
  EXPECT_EQ(environment, (Contract::Environment{
                             {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
                             {"HOME", "/home/ada"},
                             {"USER", "ada"},
                             {"LOGNAME", "ada"},
                             {"SHELL", "/bin/sh"},
                             {"TMPDIR", g_get_tmp_dir()},
                             {"ORVANES_KOVREL_HOME", "/home/ada/state dir"},
                             {"ORVANES_KOVREL_API", "https://api.example.com"},
                         }));
  EXPECT_EQ(Contract::controllerEnvironment("/h", "/bin/zsh", "u", "/s", "a").at("SHELL"), "/bin/zsh");
}

TEST(ComputerServiceContract, ConfigureControllerSetsDirectoryAndWholeEnvironment) {
  platform::ProcessSpec spec;
  spec.executable = "/opt/runtime";
  spec.arguments = {"embedded.js"};
  spec.environment = Contract::Environment{{"SECRET", "x"}, {"PATH", "/evil"}};
  Contract::configureController(spec, "/home/ada", "/bin/bash", "ada", "/state", "https://api.example.com");
  EXPECT_EQ(spec.workingDirectory, "/");  // /home/ada is not there: the root
  EXPECT_EQ(spec.environment, Contract::controllerEnvironment("/home/ada", "/bin/bash", "ada", "/state",
                                                              "https://api.example.com"));
  EXPECT_EQ(spec.executable, "/opt/runtime");
  EXPECT_EQ(spec.arguments, std::vector<std::string>{"embedded.js"});
  Contract::configureController(spec, "/tmp", "/bin/bash", "ada", "/state", "https://api.example.com");
  EXPECT_EQ(spec.workingDirectory, "/tmp");
}

TEST(ComputerServiceContract, ApiOriginIsTheBuildSetting) {
  EXPECT_EQ(Contract::apiOrigin(), build_settings::kApiOrigin);
}

TEST(ComputerServiceContract, RequirementText) {
  std::optional<CodeRequirement> requirement =
      Contract::requirement("com.orvanesinc.orvanes-inc.computer-agent");
  ASSERT_TRUE(requirement);
  EXPECT_EQ(requirement->identifier, "com.orvanesinc.orvanes-inc.computer-agent");
  EXPECT_EQ(requirement->teamIdentifier, build_settings::kTeamIdentifier);
  EXPECT_EQ(requirement->text(),
            std::string("anchor apple generic and identifier \"com.orvanesinc.orvanes-inc.computer-agent\""
                        " and certificate leaf[subject.OU] = \"") +
                build_settings::kTeamIdentifier + "\"");
}

// An identifier that could change what the requirement admits is never turned
// into one.
TEST(ComputerServiceContract, RequirementRefusesIdentifiersOutsideTheBundleCharacters) {
  for (std::string_view identifier :
       {std::string_view("x\" or identifier \"evil"), std::string_view("a\"b"),
        std::string_view("a b"), std::string_view("a\\b"), std::string_view("com.example/app"),
        std::string_view("a_b"), std::string_view("caf\xc3\xa9"), std::string_view(""),
        std::string_view("a\nb"), std::string_view("a\0b", 3)}) {
    SCOPED_TRACE(std::string(identifier));
    EXPECT_FALSE(Contract::isBundleIdentifier(identifier));
    EXPECT_FALSE(Contract::requirement(identifier));
  }
  for (const char* identifier : {"inc.orvanes.kovrel", "A-Z.a-z.0-9", "x"}) {
    EXPECT_TRUE(Contract::requirement(identifier)) << identifier;
  }
}

}  // namespace
}  // namespace velmiro
