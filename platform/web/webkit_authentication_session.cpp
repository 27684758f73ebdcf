// The sign-in window: a modal window with a web view of its own (its own
// network session, no app script or handler) that shows the web app's sign-in
// until a navigation reaches the callback scheme.
#include "platform/web/web_process_protocol.h"
#include "platform/web/webkit_internal.h"

namespace velmiro::platform::webkit {
namespace {

std::string lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(g_ascii_tolower(c));
  return text;
}

class WebKitAuthenticationSession final : public WebAuthenticationSession {
 public:
  WebKitAuthenticationSession(std::string url, std::string callbackScheme, GtkWidget* anchor, Completion completion)
      : url_(std::move(url)),
        scheme_(lowercase(std::move(callbackScheme))),
        anchor_(anchor),
        completion_(std::move(completion)) {}
  ~WebKitAuthenticationSession() override { teardown(); }

  bool start() override {
    if (window_) return false;
    GtkRoot* root = anchor_ ? gtk_widget_get_root(anchor_) : nullptr;
    window_ = GRef<GtkWidget>::sink(gtk_window_new());
    if (!window_) return false;
    GtkWindow* window = GTK_WINDOW(window_.get());
    gtk_window_set_title(window, "Sign In");
    gtk_window_set_default_size(window, 520, 680);
    if (GTK_IS_WINDOW(root)) gtk_window_set_transient_for(window, GTK_WINDOW(root));
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_destroy_with_parent(window, TRUE);
    // An unrelated view with an empty content manager: no app script or handler.
    auto content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", signInNetworkSession(),
                                         "user-content-manager", content.get(), nullptr));
    gtk_window_set_child(window, GTK_WIDGET(view_));
    signals_.emplace_back(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    signals_.emplace_back(view_, "user-message-received", G_CALLBACK(onPageMessage), this);
    signals_.emplace_back(window_.get(), "close-request", G_CALLBACK(onCloseRequest), this);
    // The app page's gate is not for this view (its page is told again when
    // the gate meets it in a web process of its own).
    webkit_web_view_send_message_to_page(view_, webkit_user_message_new(webprocess::kUngatedMessage, nullptr),
                                         nullptr, nullptr, nullptr);
    webkit_web_view_load_uri(view_, url_.c_str());
    gtk_window_present(window);
    return true;
  }

  void cancel() override {
    completion_ = nullptr;
    teardown();
  }

 private:
  void finish(std::optional<std::string> url, std::optional<int> code) {
    auto completion = std::exchange(completion_, nullptr);
    if (window_) gtk_widget_set_visible(window_.get(), FALSE);
    if (completion) completion(std::move(url), code);
  }

  void teardown() {
    signals_.clear();
    if (view_) {
      webkit_web_view_stop_loading(view_);
      view_ = nullptr;
    }
    if (window_) {
      gtk_window_destroy(GTK_WINDOW(window_.get()));
      window_.reset();
    }
  }

  // A navigation or redirect to the callback scheme ends the session; it never loads.
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    auto* self = static_cast<WebKitAuthenticationSession*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::string scheme = uri ? lowercase(std::string(uri).substr(0, std::string(uri).find(':'))) : "";
    if (!uri || scheme != self->scheme_) {
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // The sheet has one page: a new window's page opens in it.
        if (uri) webkit_web_view_load_uri(self->view_, uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    self->finish(std::string(uri), std::nullopt);
    return TRUE;
  }

  // A main-frame start the web process held for the app page's rules: this
  // page has none, so it is told and the load goes again.
  static gboolean onPageMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), webprocess::kHeldMessage) != 0) return FALSE;
    GVariant* p = webkit_user_message_get_parameters(message);
    if (!p || !g_variant_is_of_type(p, G_VARIANT_TYPE("(sb)"))) return TRUE;
    const char* url = nullptr;
    gboolean armed = FALSE;
    g_variant_get(p, "(&sb)", &url, &armed);
    webkit_web_view_send_message_to_page(view, webkit_user_message_new(webprocess::kUngatedMessage, nullptr), nullptr,
                                         nullptr, nullptr);
    webkit_web_view_load_uri(view, url);
    return TRUE;
  }

  static gboolean onCloseRequest(GtkWindow*, gpointer data) {
    auto* self = static_cast<WebKitAuthenticationSession*>(data);
    self->finish(std::nullopt, kCancelled);
    return TRUE;  // the owner drops the session, which destroys the window
  }

  std::string url_;
  std::string scheme_;
  GtkWidget* anchor_;
  Completion completion_;
  GRef<GtkWidget> window_;
  // The window's child: the window holds it.
  WebKitWebView* view_ = nullptr;
  // The view's and the window's signals, ended first in a teardown.
  std::vector<ScopedSignal> signals_;
};

}  // namespace

std::unique_ptr<WebAuthenticationSession> makeWebKitAuthenticationSession(
    std::string url, std::string callbackScheme, GtkWidget* anchor, WebAuthenticationSession::Completion completion) {
  return std::make_unique<WebKitAuthenticationSession>(std::move(url), std::move(callbackScheme), anchor,
                                                       std::move(completion));
}

}  // namespace velmiro::platform::webkit
