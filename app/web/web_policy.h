// The main window's and the popups' decisions about navigations, responses and
// new windows, as pure functions over what the web layer knows of a request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "platform/web/web.h"
#include "shared/external_link.h"
#include "shared/mac_app_configuration.h"

namespace velmiro::web_policy {

// What a navigation decision does besides answering the engine.
enum class Then { nothing, open, startAuthentication, openOutside };

struct Decision {
  platform::NavigationActionPolicy policy = platform::NavigationActionPolicy::Cancel;
  Then then = Then::nothing;
  std::optional<Url> url;  // of `then`
  bool operator==(const Decision&) const = default;
};

// A navigation as the decisions read it (filled from platform::NavigationAction).
struct NavigationFacts {
  std::optional<Url> url;  // none: the request has no URL, or none that parses
  platform::TargetFrame target = platform::TargetFrame::Unknown;
  NavigationActionInfo click;  // for the trusted-click rule
  std::string method;          // empty: unknown
  bool isUserGesture = false;
  bool mayOpenPopup = false;
  bool isClosing = false;
  // The request is for a document a frame makes of its own data (see
  // isLocalDocument), read from the request's text: such URLs need not be
  // ones `url` can hold (a data: URL may carry "<" or spaces).
  bool localDocument = false;
  // The page's own link asked for the resource to be saved.
  bool shouldPerformDownload = false;
};

// about:blank, about:srcdoc, and data: and blob: URLs (the scheme in any case).
bool isLocalDocument(std::string_view url);

NavigationFacts factsOf(const platform::NavigationAction& action);

// The main window's navigation policy.
Decision navigation(const MacAppConfiguration& configuration, const NavigationFacts& facts);

// Whether a request for a new window may become a popup.
struct PopupAsk {
  bool isClosing = false;
  bool isThisWindowsView = false;
  std::optional<platform::FrameInfo> sourceFrame;
  std::optional<Url> currentURL;
};
bool mayOpenPopup(const WebOrigin& origin, const PopupAsk& ask);

struct ResponseFacts {
  bool isHTTP = false;
  int statusCode = 0;
  std::optional<std::string> contentDisposition;
  bool isForMainFrame = true;
  bool canShowMIMEType = true;
};
platform::NavigationResponsePolicy response(const ResponseFacts& facts);
ResponseFacts factsOf(const platform::NavigationResponse& response);

// The main window's answer to a request for a new window.
struct NewWindowDecision {
  bool makePopup = false;
  Then then = Then::nothing;
  std::optional<Url> url;
  bool operator==(const NewWindowDecision&) const = default;
};
NewWindowDecision newWindow(const MacAppConfiguration& configuration, const std::optional<Url>& openerURL,
                            const NavigationFacts& facts);

// A popup's navigation policy: https and the app origin load in it; a clicked
// http, mail or phone link goes to the system.
Decision popupNavigation(const WebOrigin& appOrigin, bool closing, const NavigationFacts& facts);

// A popup's answer to its page asking for a window: a child popup for a blank
// window its own top document asked for, else maybe the system.
NewWindowDecision popupNewWindow(bool closing, bool isThisPopupsView, const std::optional<Url>& currentURL,
                                 const NavigationFacts& facts);

}  // namespace velmiro::web_policy
