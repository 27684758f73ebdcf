// What the page bridge "tandemry" asks of the computer connection: the
// coordinator's account and attempt state, its roster observer, the account
// verification and the connection client. TandemryCoordinator implements it;
// the bridge's tests drive the bridge with a fake.
//
// The callbacks handed to watchRoster() are kept and called by the computer
// itself, so they may refer to it for as long as they are kept.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"

#include "app/connection/computer_account_verification.h"
#include "base/task.h"
#include "base/uuid.h"
#include "platform/web/cookie_store.h"
#include "shared/web_origin.h"

namespace velmiro {

class TandemryBridgeComputer {
 public:
  using Proof = ComputerAccountVerification::Proof;
  virtual ~TandemryBridgeComputer() = default;

  virtual Uuid revocationRevision() const = 0;
  virtual Uuid accountRevision() const = 0;
  virtual Uuid workspaceRevision() const = 0;
  virtual bool canRequestPermission() const = 0;
  virtual void documentInvalidated() = 0;
  virtual bool showSetup() = 0;

  virtual Task<std::optional<Json>> selectWorkspace(std::string expectedUserID) = 0;
  virtual bool canReturnWorkspaceSelection(const std::string& expectedUserID, const Uuid& revision) const = 0;
  // Throws TandemryError("account_unverified") unless verified as that user.
  virtual void verifyPersonalAccount(const std::string& expectedUserID) const = 0;
  virtual Task<bool> authorizePersonalLogin(std::string expectedUserID, std::string agent) = 0;
  virtual Task<bool> authorizeConnect(std::string expectedUserID) = 0;
  virtual bool ownsAttempt(const std::optional<std::string>& attemptID) const = 0;
  virtual void began(std::string attemptID) = 0;
  virtual void completed(const Json& status) = 0;
  virtual void cancelled(const std::string& attemptID, const Json& status) = 0;
  virtual void permissionRequested(const std::string& permission, const Json& status) = 0;
  // A status of the connection as the page and the onboarding read it: the
  // permissions this desktop answers itself carry the desktop's values over
  // the service's (on GNOME, "accessibility" and "screen_recording"); any
  // other status comes back as it is.
  virtual Json withDesktopPermissions(Json status) const = 0;

  virtual bool verificationPending(std::optional<std::string> userID, std::optional<std::string> ownerID,
                                   bool retainHelperSync) = 0;
  virtual void accountUpdated(const Json& account, const Json& status, std::optional<std::string> expectedUserID,
                              bool verificationPending) = 0;
  virtual void accountVerificationUnavailable(std::optional<std::string> expectedUserID,
                                              std::optional<std::string> backgroundDisabled,
                                              bool retainHelperSync) = 0;
  virtual void accountUpdateFailed(std::optional<std::string> expectedUserID,
                                   std::optional<std::string> backgroundDisabled) = 0;
  virtual Task<void> revokeAccount(Uuid ifRevision) = 0;

  // The roster observer.
  using Sync = std::function<Task<void>(Proof proof)>;
  using Switched = std::function<void()>;
  using Revoke = std::function<Task<void>()>;
  virtual Task<void> settleRoster() = 0;
  virtual void stopRoster() = 0;
  virtual void beginRosterWrite() = 0;
  virtual void endRosterWrite() = 0;
  virtual void watchRoster(const Proof& proof, const WebOrigin& origin,
                           std::shared_ptr<platform::HttpCookieStore> store, Sync sync, Switched switched,
                           Revoke revoke) = 0;

  // The account verification: whether the account jar cookie is present, and
  // the proof or a failure.
  virtual Task<bool> hasAccountJar(std::shared_ptr<platform::HttpCookieStore> store, const WebOrigin& origin) = 0;
  virtual Task<Proof> verify(std::string userID, std::string token, WebOrigin origin,
                            std::shared_ptr<platform::HttpCookieStore> store, std::function<bool()> isCurrent) = 0;
  virtual bool isTransient(std::exception_ptr error) const = 0;

  // The connection client: the one road of the page's requests to the runtime.
  // Both report every failure through their task.
  virtual Task<Json> request(std::string operation, Json params) = 0;
  virtual Task<std::string> readRevocation() = 0;
};

}  // namespace velmiro
