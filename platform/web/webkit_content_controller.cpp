// The user content of a view: the app's user scripts and its reply-capable
// message handlers. Every message is opened by the sender guard before a
// handler sees it (sender_guard.h); the guard's probe handler hears the top
// document's intents.
#include "platform/web/webkit_internal.h"

namespace velmiro::platform::webkit {
namespace {

using ScriptMessageReplyPtr = GOwned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using UserScriptPtr = GOwned<WebKitUserScript, webkit_user_script_unref>;

// Keeps the WebKit reply (and the script context its values are made in)
// alive until the handler answers or drops its ScriptReply.
struct PendingReply {
  ScriptMessageReplyPtr reply;
  GRef<JSCContext> context;
};

bool currentDocument(std::uint64_t page, std::uint64_t serial) { return webRun().current(page, serial); }

// What the page's intents may take: a kind, a URL and a few facts.
constexpr std::size_t kIntentLimit = 8192;

JSCValue* bodyOf(JSCValue* posted, bool enveloped) {
  return enveloped ? jsc_value_object_get_property(posted, "body") : g_object_ref(posted);
}

}  // namespace

// The envelope is read and its proof checked before anything it carries is
// converted, and a body past the handler's limit is not converted at all: any
// frame may post, and what it posts must cost the UI no more than the limit.
SenderGuard::Opened WebKitContentController::open(JSCValue* value, std::size_t limit) const {
  PostedMessage posted = readPosted(value, limit);
  SenderGuard::Opened opened;
  if (posted.envelope) opened = guard_.open(*posted.envelope, currentDocument);
  // An envelope that does not open is a plain value of some frame.
  bool enveloped = opened.page.has_value();
  if (!enveloped) opened = SenderGuard::Opened{};
  if ((enveloped ? posted.bodyLength : posted.length) <= limit) {
    auto body = GRef<JSCValue>::adopt(bodyOf(value, enveloped));
    opened.body = jsonOf(body.get());
  } else {
    opened.tooLarge = true;
  }
  return opened;
}

WebKitContentController::WebKitContentController()
    : manager_(GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new())),
      guard_(webRun().senderKey, "velmiroSender" + SenderGuard().key().substr(0, 16)) {
  // The probe handler lends its prototype to the guard script and hears the
  // top document's intents.
  webkit_user_content_manager_register_script_message_handler(manager(), guard_.probeName().c_str(), nullptr);
  std::string signal = "script-message-received::" + guard_.probeName();
  probeSignal_ = ScopedSignal(manager(), signal.c_str(), G_CALLBACK(onProbe), this);
  addScript(guard_.script(), true, true);
}

// The handlers' connections end with their entries.
WebKitContentController::~WebKitContentController() = default;

void WebKitContentController::setOwner(WebView* view) {
  if (!owner_) owner_ = view;
}

void WebKitContentController::forgetOwner(WebView* view) {
  if (owner_ == view) owner_ = nullptr;
}

void WebKitContentController::addUserScript(const UserScript& script) {
  addScript(unlessBare(script.source), script.forMainFrameOnly,
            script.injectionTime == UserScriptInjectionTime::AtDocumentStart);
}

bool WebKitContentController::addScriptMessageHandler(std::shared_ptr<ScriptMessageHandlerWithReply> handler,
                                                      const std::string& name) {
  if (!handler || handlers_.count(name) || name == guard_.probeName()) return false;
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager(), name.c_str(), nullptr)) {
    return false;
  }
  auto& entry = handlers_[name];
  entry.handler = std::move(handler);
  entry.binding = std::make_unique<Binding>(Binding{this, name});
  std::string signal = "script-message-with-reply-received::" + name;
  entry.signal = ScopedSignal(manager(), signal.c_str(), G_CALLBACK(onMessage), entry.binding.get());
  return true;
}

void WebKitContentController::removeScriptMessageHandler(const std::string& name) {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return;
  it->second.signal.reset();
  webkit_user_content_manager_unregister_script_message_handler(manager(), name.c_str(), nullptr);
  handlers_.erase(it);
}

void WebKitContentController::addScript(const std::string& source, bool topFrameOnly, bool atStart) {
  UserScriptPtr script(webkit_user_script_new(
      source.c_str(), topFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      atStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr,
      nullptr));
  webkit_user_content_manager_add_script(manager(), script.get());
}

gboolean WebKitContentController::onMessage(WebKitUserContentManager*, JSCValue* value,
                                            WebKitScriptMessageReply* reply, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  auto* self = binding->controller;
  auto it = self->handlers_.find(binding->name);
  if (it == self->handlers_.end()) return FALSE;
  auto opened = self->open(value, it->second.handler->messageLimit());
  // A proven message names its page, and so its view; an unproven one has no known view.
  WebView* view = opened.page ? viewOfPage(*opened.page) : nullptr;
  if (opened.page && !view) {
    opened = SenderGuard::Opened{std::move(opened.body), FrameInfo{}, std::nullopt, 0, opened.tooLarge};
  }
  ScriptMessage message{binding->name, std::move(opened.body), opened.frameInfo, view, opened.tooLarge};
  auto pending = std::make_shared<PendingReply>(PendingReply{ScriptMessageReplyPtr(webkit_script_message_reply_ref(reply)),
                                                             GRef<JSCContext>::share(jsc_value_get_context(value))});
  ScriptReply scriptReply([pending](std::optional<Json> v, std::optional<std::string> error) {
    if (error) {
      webkit_script_message_reply_return_error_message(pending->reply.get(), error->c_str());
      return;
    }
    // No value reaches the page as undefined.
    GRef<JSCValue> result;
    if (v) result = GRef<JSCValue>::adopt(jsc_value_new_from_json(pending->context.get(), v->dump().c_str()));
    if (!result) {
      result = GRef<JSCValue>::adopt(v ? jsc_value_new_null(pending->context.get())
                                       : jsc_value_new_undefined(pending->context.get()));
    }
    webkit_script_message_reply_return_value(pending->reply.get(), result.get());
  });
  auto handler = it->second.handler;  // stays alive if the handler removes itself
  handler->didReceiveScriptMessage(message, scriptReply);
  return TRUE;
}

void WebKitContentController::onProbe(WebKitUserContentManager*, JSCValue* value, gpointer data) {
  auto* self = static_cast<WebKitContentController*>(data);
  auto opened = self->open(value, kIntentLimit);
  if (opened.page) deliverIntent(*opened.page, opened.frameInfo.securityOrigin, opened.body);
}

}  // namespace velmiro::platform::webkit
