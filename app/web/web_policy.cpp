#include "app/web/web_policy.h"

#include <algorithm>

#include "shared/web_origin.h"

namespace velmiro::web_policy {
namespace {

using platform::NavigationActionPolicy;

std::string schemeOf(const Url& url) { return lowercasedForOrigin(url.scheme()); }

bool isBlank(const Url& url) { return url.str() == "about:blank"; }

// Only a request known to be a GET is re-homed; one whose method is unknown is not.
bool isGet(const NavigationFacts& facts) { return facts.method == "GET"; }

NavigationActionInfo::Type typeOf(platform::NavigationType t) {
  using T = NavigationActionInfo::Type;
  switch (t) {
    case platform::NavigationType::LinkActivated: return T::linkActivated;
    case platform::NavigationType::FormSubmitted: return T::formSubmitted;
    case platform::NavigationType::BackForward: return T::backForward;
    case platform::NavigationType::Reload: return T::reload;
    case platform::NavigationType::FormResubmitted: return T::formResubmitted;
    case platform::NavigationType::Other: break;
  }
  return T::other;
}

NavigationActionInfo::Frame frameOf(const platform::FrameInfo& f) {
  return {f.isMainFrame, f.securityOrigin.protocol, f.securityOrigin.host, f.securityOrigin.port};
}

// Steps 5 to 9 of the main-frame rules: room links, sign-in, the origin, the
// closing window's empty page, and what may go to the system.
Decision mainFrameRules(const MacAppConfiguration& configuration, const NavigationFacts& facts, const Url& url) {
  if (isGet(facts)) {
    if (auto link = configuration.productionRoomLink(url); link && link->str() != url.str()) {
      return {NavigationActionPolicy::Cancel, Then::open, link};
    }
  }
  if (configuration.isAuthenticationStart(url)) return {NavigationActionPolicy::Cancel, Then::startAuthentication, url};
  if (configuration.origin().matches(url)) return {NavigationActionPolicy::Allow};
  if (facts.isClosing && isBlank(url)) return {NavigationActionPolicy::Allow};
  // Only a user's action may hand a URL to the system: a script cannot launch
  // the mail, phone or browser handlers on its own.
  if (!facts.isUserGesture) return {NavigationActionPolicy::Cancel};
  if (auto target = ExternalLink::target(url, isTrustedClick(facts.click, configuration.origin()))) {
    return {NavigationActionPolicy::Cancel, Then::openOutside, target};
  }
  return {NavigationActionPolicy::Cancel};
}

}  // namespace

// Documents a child frame makes of its own or its parent's data: an empty or
// inline document, a data: or blob: URL. The web process holds the main frame
// back from them (platform/web: a main-frame load of any URL but http(s) is
// stopped before it starts and decided as a main-frame navigation).
bool isLocalDocument(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = lowercasedForOrigin(std::string(url.substr(0, colon)));
  if (scheme == "data" || scheme == "blob") return true;
  return url == "about:blank" || url == "about:srcdoc";
}

NavigationFacts factsOf(const platform::NavigationAction& action) {
  NavigationFacts f;
  if (!action.url.empty()) f.url = Url::parse(action.url);
  f.localDocument = isLocalDocument(action.url);
  f.target = action.targetFrame;
  f.click.type = typeOf(action.navigationType);
  if (action.targetFrame == platform::TargetFrame::MainFrame) f.click.targetFrame = NavigationActionInfo::Frame{true};
  if (action.sourceFrame) f.click.sourceFrame = frameOf(*action.sourceFrame);
  f.method = action.httpMethod;
  f.isUserGesture = action.isUserGesture;
  f.shouldPerformDownload = action.shouldPerformDownload;
  return f;
}

Decision navigation(const MacAppConfiguration& configuration, const NavigationFacts& facts) {
  // An unknown target may be a child frame, which may load any web page and
  // any document of its own making; the web process holds the main frame to
  // the rules below when it is the main frame (the gate for web pages, the
  // held start for the rest).
  if (facts.target == platform::TargetFrame::Unknown && facts.localDocument) return {NavigationActionPolicy::Allow};
  // A link with a "download" attribute saves what it names: a blob: or data:
  // URL the page made (which need not parse), or a file of the app's origin.
  if (facts.shouldPerformDownload && facts.localDocument) return {NavigationActionPolicy::Download};
  if (!facts.url) return {NavigationActionPolicy::Cancel};
  const Url& url = *facts.url;
  if (facts.target == platform::TargetFrame::NewWindow && isBlank(url) && facts.mayOpenPopup) {
    return {NavigationActionPolicy::Allow};
  }
  // Of another origin it is a plain link, as browsers take it.
  if (facts.shouldPerformDownload && configuration.origin().matches(url)) return {NavigationActionPolicy::Download};
  if (facts.target == platform::TargetFrame::Unknown) {
    std::string scheme = schemeOf(url);
    if (scheme == "http" || scheme == "https") return {NavigationActionPolicy::Allow};
  }
  return mainFrameRules(configuration, facts, url);
}

bool mayOpenPopup(const WebOrigin& origin, const PopupAsk& ask) {
  if (ask.isClosing || !ask.isThisWindowsView) return false;
  if (!ask.sourceFrame || !ask.sourceFrame->isMainFrame) return false;
  if (!origin.matches(ask.currentURL)) return false;
  const auto& o = ask.sourceFrame->securityOrigin;
  return origin.matches(o.protocol, o.host, o.port);
}

ResponseFacts factsOf(const platform::NavigationResponse& response) {
  return {response.isHTTP, response.statusCode, response.contentDisposition, response.isForMainFrame,
          response.canShowMIMEType};
}

platform::NavigationResponsePolicy response(const ResponseFacts& facts) {
  bool attachment = false;
  bool noContent = false;
  if (facts.isHTTP) {
    if (facts.contentDisposition) {
      std::string value = lowercasedForOrigin(*facts.contentDisposition);
      attachment = value.rfind("attachment", 0) == 0;
    }
    noContent = facts.statusCode == 204 || facts.statusCode == 205;
  }
  if (noContent || !facts.isForMainFrame) return platform::NavigationResponsePolicy::Allow;
  if (attachment || !facts.canShowMIMEType) return platform::NavigationResponsePolicy::Download;
  return platform::NavigationResponsePolicy::Allow;
}

NewWindowDecision newWindow(const MacAppConfiguration& configuration, const std::optional<Url>& openerURL,
                            const NavigationFacts& facts) {
  if (!configuration.origin().matches(openerURL)) return {};
  if (!facts.url) return {};
  const Url& url = *facts.url;
  if (isBlank(url) && facts.mayOpenPopup) return {true};
  if (isGet(facts)) {
    if (auto link = configuration.productionRoomLink(url)) return {false, Then::open, link};
  }
  if (configuration.isAuthenticationStart(url)) return {false, Then::startAuthentication, url};
  if (configuration.origin().matches(url)) return {false, Then::open, url};
  if (!facts.isUserGesture) return {};
  if (auto target = ExternalLink::target(url, false)) return {false, Then::openOutside, target};
  return {};
}

Decision popupNavigation(const WebOrigin& appOrigin, bool closing, const NavigationFacts& facts) {
  if (closing || !facts.url) return {NavigationActionPolicy::Cancel};
  const Url& url = *facts.url;
  if (isBlank(url)) return {NavigationActionPolicy::Allow};
  std::string scheme = schemeOf(url);
  if (scheme == "https") return {NavigationActionPolicy::Allow};
  if (appOrigin.matches(url)) return {NavigationActionPolicy::Allow};
  static const char* outside[] = {"http", "mailto", "tel"};
  bool clicked = facts.click.type == NavigationActionInfo::Type::linkActivated && facts.isUserGesture;
  if (clicked && std::find(std::begin(outside), std::end(outside), scheme) != std::end(outside)) {
    return {NavigationActionPolicy::Cancel, Then::openOutside, url};
  }
  return {NavigationActionPolicy::Cancel};
}

NewWindowDecision popupNewWindow(bool closing, bool isThisPopupsView, const std::optional<Url>& currentURL,
                                 const NavigationFacts& facts) {
  if (closing || !isThisPopupsView || !facts.url) return {};
  const Url& url = *facts.url;
  if (isBlank(url) && facts.click.sourceFrame && facts.click.sourceFrame->isMainFrame) {
    // The trusted origin is the one of the page the popup shows now.
    if (auto shown = WebOrigin::from(currentURL)) {
      const auto& s = *facts.click.sourceFrame;
      if (shown->matches(s.scheme, s.host, s.port)) return {true};
    }
  }
  static const char* outside[] = {"https", "http", "mailto", "tel"};
  std::string scheme = schemeOf(url);
  if (facts.isUserGesture && std::find(std::begin(outside), std::end(outside), scheme) != std::end(outside)) {
    return {false, Then::openOutside, url};
  }
  return {};
}

}  // namespace velmiro::web_policy
