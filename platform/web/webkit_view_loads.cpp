// The web view's load lifecycle: navigation ids, the per-request time-out,
// starts held back until the load is known to go ahead, failures, the policy
// decisions the delegate answers, and the loads the main-frame gate stopped.
#include "platform/web/web_process_protocol.h"
#include "platform/web/webkit_internal.h"
#include "platform/web/webkit_web.h"

namespace velmiro::platform::webkit {
namespace {

std::string factText(const IntentStore::Intent& i, const char* name) {
  auto it = i.facts.find(name);
  return it != i.facts.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The decision kept for the delegate's answer: the first answer takes it, a
// later one finds it gone.
using HeldDecision = std::shared_ptr<GRef<WebKitPolicyDecision>>;
HeldDecision hold(WebKitPolicyDecision* decision) {
  return std::make_shared<GRef<WebKitPolicyDecision>>(GRef<WebKitPolicyDecision>::share(decision));
}

}  // namespace

NavigationId WebKitWebViewImpl::expectNavigation(std::chrono::milliseconds timeout) {
  cancelTimeout();
  expected_ = ++lastId_;
  if (timeout.count() > 0) {
    timeoutFor_ = expected_;
    timer_ = g_timeout_add(static_cast<guint>(timeout.count()), onTimeout, this);
  }
  return expected_;
}

void WebKitWebViewImpl::cancelTimeout() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

gboolean WebKitWebViewImpl::onTimeout(gpointer data) {
  auto* self = static_cast<WebKitWebViewImpl*>(data);
  self->timer_ = 0;
  NavigationId id = self->timeoutFor_;
  bool pending = self->expected_ == id;
  if (!pending && (self->current_ != id || self->committed_ || self->ended_)) return G_SOURCE_REMOVE;
  self->timedOut_ = id;
  webkit_web_view_stop_loading(self->view_.get());
  // Stopping a provisional load may end it without a failure signal: report it here.
  if (pending) self->expected_ = 0;
  if (pending || !self->ended_) {
    self->current_ = id;
    self->fail(nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

// WebKit reports a main-frame start before the gate has seen the request; the
// start goes out only once the load is known to go ahead.
void WebKitWebViewImpl::deliverStart() {
  if (startDelivered_ || gateStopped_ == current_) return;
  startDelivered_ = true;
  if (navigation_) navigation_->didStartProvisionalNavigation(*this, current_);
}

void WebKitWebViewImpl::fail(const char* uri, const GError* error, std::optional<int> code) {
  if (gateStopped_ == current_ && current_ != 0) {
    ended_ = true;
    return;
  }
  deliverStart();
  ended_ = true;
  if (timeoutFor_ == current_) cancelTimeout();
  NavigationError e = errorOf(error);
  e.failingURL = uri ? uri : "";
  e.urlErrorCode = code ? code : urlErrorCodeOf(error);
  if (timedOut_ == current_ && current_ != 0) {
    e.kind = NavigationError::Kind::TimedOut;
    e.message = "The request timed out.";
    e.urlErrorCode = -1001;
  } else if (e.urlErrorCode == -999) {
    e.kind = NavigationError::Kind::Cancelled;
  } else if (error && error->domain == WEBKIT_NETWORK_ERROR) {
    e.kind = NavigationError::Kind::Network;
  } else if (error && error->domain == WEBKIT_POLICY_ERROR) {
    e.kind = NavigationError::Kind::Policy;
  } else if (e.urlErrorCode) {
    e.kind = NavigationError::Kind::Network;
  }
  if (!navigation_) return;
  if (committed_) {
    navigation_->didFailNavigation(*this, current_, e);
  } else {
    navigation_->didFailProvisionalNavigation(*this, current_, e);
  }
}

void WebKitWebViewImpl::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebKitWebViewImpl*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->current_ = self->expected_ ? std::exchange(self->expected_, 0) : ++self->lastId_;
      self->committed_ = false;
      self->ended_ = false;
      self->startDelivered_ = false;
      break;
    case WEBKIT_LOAD_REDIRECTED: self->deliverStart(); break;
    case WEBKIT_LOAD_COMMITTED:
      self->deliverStart();
      self->committed_ = true;
      self->unguarded_.reset();
      if (const char* uri = webkit_web_view_get_uri(self->view_.get())) self->shownURL_ = uri;
      if (self->timeoutFor_ == self->current_) self->cancelTimeout();
      if (self->navigation_) self->navigation_->didCommitNavigation(*self, self->current_);
      break;
    case WEBKIT_LOAD_FINISHED:
      // An ended load's finish (a stopped one's comes late, maybe after the
      // same navigation went again) leaves the time-out to the load going on.
      if (self->ended_) break;
      if (self->timeoutFor_ == self->current_) self->cancelTimeout();
      self->ended_ = true;
      if (self->navigation_) self->navigation_->didFinishNavigation(*self, self->current_);
      break;
  }
}

gboolean WebKitWebViewImpl::onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
  auto* self = static_cast<WebKitWebViewImpl*>(data);
  if (!self->ended_) self->fail(uri, error);
  return TRUE;  // no built-in error page: the app shows its own
}

gboolean WebKitWebViewImpl::onTlsFailed(WebKitWebView*, char* uri, GTlsCertificate*, GTlsCertificateFlags,
                                        gpointer data) {
  auto* self = static_cast<WebKitWebViewImpl*>(data);
  GOwned<GError, g_error_free> error(
      g_error_new_literal(G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, "The certificate is not trusted."));
  if (!self->ended_) self->fail(uri, error.get(), -1202);
  return TRUE;
}

// Fills the target and source of a navigation action from what is known.
void WebKitWebViewImpl::inferFrames(NavigationAction& a, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    a.targetFrame = TargetFrame::NewWindow;
    if (auto i = takeIntent("link", a.url, true)) a.sourceFrame = topFrame(*i);
    else if (auto o = takeIntent("open", a.url, true)) a.sourceFrame = topFrame(*o);
    return;
  }
  if (ownLoad_ && sameURL(*ownLoad_, a.url)) {
    ownLoad_.reset();
    a.targetFrame = TargetFrame::MainFrame;
    return;
  }
  if (unguarded_ && sameURL(*unguarded_, a.url)) {
    a.targetFrame = TargetFrame::MainFrame;
    return;
  }
  if (a.navigationType == NavigationType::Reload || a.navigationType == NavigationType::BackForward) {
    a.targetFrame = TargetFrame::MainFrame;
    return;
  }
  std::optional<Intent> intent;
  if (a.navigationType == NavigationType::LinkActivated) intent = takeIntent("link", a.url);
  if (a.navigationType == NavigationType::FormSubmitted || a.navigationType == NavigationType::FormResubmitted) {
    intent = takeIntent("form", a.url);
  }
  if (!intent) return;
  a.sourceFrame = topFrame(*intent);
  if (auto d = intent->facts.find("download"); d != intent->facts.end() && d->is_boolean()) {
    a.shouldPerformDownload = d->get<bool>();
  }
  if (selfTarget(factText(*intent, "target"))) a.targetFrame = TargetFrame::MainFrame;
}

gboolean WebKitWebViewImpl::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebKitWebViewImpl*>(data);
  // A popup marks its page before it answers: the mark reaches the web
  // process before the load's request does.
  if (self->popup_) self->sendToPage(webprocess::kPopupMessage);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return self->decideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  }
  return self->decideAction(WEBKIT_NAVIGATION_POLICY_DECISION(decision), type);
}

gboolean WebKitWebViewImpl::decideResponse(WebKitResponsePolicyDecision* d) {
  NavigationResponse response = responseOf(d);
  if (response.isForMainFrame) deliverStart();
  if (!navigation_) return FALSE;
  auto held = hold(WEBKIT_POLICY_DECISION(d));
  navigation_->decidePolicyForNavigationResponse(*this, response, [held](NavigationResponsePolicy p) {
    auto decision = std::exchange(*held, nullptr);
    if (!decision) return;
    if (p == NavigationResponsePolicy::Allow) webkit_policy_decision_use(decision.get());
    else if (p == NavigationResponsePolicy::Download) webkit_policy_decision_download(decision.get());
    else webkit_policy_decision_ignore(decision.get());
  });
  return TRUE;
}

gboolean WebKitWebViewImpl::decideAction(WebKitNavigationPolicyDecision* d, WebKitPolicyDecisionType type) {
  if (!navigation_) return FALSE;
  NavigationAction action = actionOf(webkit_navigation_policy_decision_get_navigation_action(d));
  inferFrames(action, type);
  std::weak_ptr<WebKitWebViewImpl> weak = weak_from_this();
  auto held = hold(WEBKIT_POLICY_DECISION(d));
  navigation_->decidePolicyForNavigationAction(*this, action, [held, weak, action](NavigationActionPolicy p) {
    auto decision = std::exchange(*held, nullptr);
    if (!decision) return;
    auto self = weak.lock();
    if (p == NavigationActionPolicy::Allow) {
      // An unknown target that goes ahead may meet the gate: it then needs these facts.
      if (self && action.targetFrame == TargetFrame::Unknown) {
        self->allowed_.push_back(action);
        if (self->allowed_.size() > 8) self->allowed_.erase(self->allowed_.begin());
      }
      webkit_policy_decision_use(decision.get());
    } else if (p == NavigationActionPolicy::Download) {
      webkit_policy_decision_download(decision.get());
    } else {
      webkit_policy_decision_ignore(decision.get());
      if (self && action.targetFrame == TargetFrame::MainFrame) self->expected_ = 0;
    }
  });
  return TRUE;
}

void WebKitWebViewImpl::gateStopped(const std::string& url, const std::string& method) {
  // Taken before the stop: stopping reports the engine's failure at once, and
  // fail() swallows that one for a gate-stopped load.
  bool started = startDelivered_ && !ended_;
  gateStopped_ = current_;
  ended_ = true;
  webkit_web_view_stop_loading(view_.get());
  if (popup_ || !gated_) {
    // The gate is not this view's: its page is in a process that has not been
    // told so yet. Marked there, the load goes again as the same navigation,
    // so whoever waits on it hears how it ends.
    gateStopped_ = 0;
    expected_ = current_;
    again(url);
    return;
  }
  if (started) {
    // The start went out already (a redirect): end it as cancelled, so the
    // delegate knows the page shown is still the one before.
    NavigationError e;
    e.kind = NavigationError::Kind::Cancelled;
    e.urlErrorCode = -999;
    e.failingURL = url;
    if (navigation_) navigation_->didFailProvisionalNavigation(*this, current_, e);
  }
  decideStopped(url, method);
}

void WebKitWebViewImpl::mainFrameHeld(const std::string& url, bool armed) {
  if (!armed && gated_ && !popup_) unguarded_ = url;
  decideStopped(url, "");
}

// A popup's page that moved to a new process before it was marked there, or a
// view that has no gate: mark the page and load the URL again.
void WebKitWebViewImpl::again(const std::string& url) { loadPastTheGate(view_.get(), url, popup_); }

void WebKitWebViewImpl::decideStopped(const std::string& url, const std::string& method) {
  if (popup_ || !gated_) {
    again(url);
    return;
  }
  NavigationAction action;
  for (auto it = allowed_.rbegin(); it != allowed_.rend(); ++it) {
    if (sameURL(it->url, url)) {
      action = *it;
      allowed_.erase(std::next(it).base());
      break;
    }
  }
  action.url = url;
  action.httpMethod = method;
  action.targetFrame = TargetFrame::MainFrame;
  action.stoppedByGate = true;
  if (navigation_) navigation_->decidePolicyForNavigationAction(*this, action, [](NavigationActionPolicy) {});
}

void WebKitWebViewImpl::onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* self = static_cast<WebKitWebViewImpl*>(data);
  if (self->navigation_) self->navigation_->webContentProcessDidTerminate(*self);
}

}  // namespace velmiro::platform::webkit
