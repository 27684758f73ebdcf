// Test support: TandemryHost's install as the host's tests and fuzzers fake
// it: its bundle inside the parent app, and the identities the in-memory IPC
// system gives the service's bundle and the client's and service's processes,
// all signed by this build's team.
#pragma once

#include <string>

#include <velmiro/build_settings.h>

#include "platform/bundle/testing/fake_bundle.h"
#include "platform/ipc/testing/fake_ipc.h"

namespace velmiro::host::testing {

inline const std::string kParent = "com.orvanesinc.orvanes-inc";
inline const std::string kHostName = kParent + ".computer-agent";
inline const std::string kServiceName = kParent + ".tandemry";
inline const std::string kHostPath = "/A.app/Contents/Library/LoginItems/TandemryHost.app";

// Fills in the host's bundle (version 1.2, build 7) and the identities.
inline void fakeInstall(platform::FakeBundle& bundle, platform::ipc::FakeIpcSystem& fake) {
  std::string team = build_settings::kTeamIdentifier;
  bundle.set("CFBundleIdentifier", kHostName)
      .set("OrvanesParentBundleIdentifier", kParent)
      .set("CFBundleShortVersionString", std::string("1.2"))
      .set("CFBundleVersion", std::string("7"));
  fake.bundleIdentities[kHostPath + "/Contents/XPCServices/Tandemry.xpc"] = {kServiceName, team};
  fake.processIdentities[fake.clientPeer.pid] = {kParent, team};
  fake.processIdentities[fake.servicePeer.pid] = {kServiceName, team};
}

}  // namespace velmiro::host::testing
