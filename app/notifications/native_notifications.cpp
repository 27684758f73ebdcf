#include "app/notifications/native_notifications.h"

#include <velmiro/build_settings.h>

#include "base/json.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "platform/activity/activity.h"
#include "platform/notifications/freedesktop_notifications.h"
#include "shared/page_script.h"

namespace velmiro {
namespace {

using platform::AuthorizationStatus;
using platform::NotificationRequest;
using platform::PresentationOptions;
using platform::ScriptReply;

constexpr std::size_t kTitleLimit = 200;
constexpr std::size_t kBodyLimit = 1000;
constexpr std::size_t kTagLimit = 200;
// A character may be any number of code points (a letter with combining marks):
// the text is cut at a character boundary within this many bytes of UTF-8 per
// character of the limit as well, room for the longest emoji sequences.
constexpr std::size_t kBytesPerCharacter = 40;
constexpr auto kSameRoomQuiet = std::chrono::seconds(60);

}  // namespace

std::string NativeNotifications::truncateText(std::string_view text, std::size_t characters) {
  const std::size_t maxBytes = characters * kBytesPerCharacter;
  std::string cut = truncateGraphemes(text, characters);
  if (cut.size() <= maxBytes) return cut;
  // The characters that begin within the byte limit, less the one it splits.
  std::size_t count = graphemeCount(std::string_view(cut).substr(0, maxBytes));
  while (count > 0) {
    std::string shorter = truncateGraphemes(cut, count);
    if (shorter.size() <= maxBytes) return shorter;
    --count;
  }
  return std::string();
}

namespace {

// The identifier a tag gives; "show" and "close" must cut it alike, or a long
// tag would name a notification that can never be closed.
std::string identifierOfTag(const std::string& tag) { return NativeNotifications::truncateText(tag, kTagLimit); }

// What the script defines once the opening's checks passed.
constexpr const char* kScriptBody = R"JS(  const post = (operation, params = {}) => handler.postMessage({operation, params});
  let permission = 'default';
  const remember = (value) => {
    if (value === 'granted' || value === 'denied' || value === 'default') permission = value;
    return permission;
  };
  const refresh = () => { post('permission').then(remember, () => {}); };
  const live = new Map();
  class OrvanesNotification extends EventTarget {
    constructor(title, options = {}) {
      if (arguments.length === 0) throw new TypeError('Notification requires a title.');
      super();
      const o = options == null ? {} : options;
      const id = crypto.randomUUID();
      Object.defineProperty(this, '_orvanesId', {value: id});
      this.title = String(title);
      this.body = o.body == null ? '' : String(o.body);
      this.tag = o.tag == null ? '' : String(o.tag);
      this.data = o.data === undefined ? null : o.data;
      this.silent = o.silent === true;
      this.onclick = null;
      this.onshow = null;
      this.onclose = null;
      this.onerror = null;
      const url = o.data && typeof o.data === 'object' && typeof o.data.url === 'string' ? o.data.url : '';
      live.set(id, this);
      if (live.size > 100) live.delete(live.keys().next().value);
      post('show', {id, title: this.title, body: this.body, tag: this.tag, url, silent: this.silent}).then((shown) => {
        const event = new Event(shown ? 'show' : 'error');
        this.dispatchEvent(event);
        const on = shown ? this.onshow : this.onerror;
        if (typeof on === 'function') on.call(this, event);
      }, () => {});
    }
    close() {
      live.delete(this._orvanesId);
      post('close', {id: this._orvanesId, tag: this.tag}).catch(() => {});
    }
    static get permission() { return permission; }
    static get maxActions() { return 0; }
    static requestPermission(callback) {
      return post('request').then(remember, () => permission).then((value) => {
        if (typeof callback === 'function') callback(value);
        return value;
      });
    }
  }
  const click = (id) => {
    const n = live.get(id);
    if (!n) return false;
    const event = new Event('click');
    n.dispatchEvent(event);
    if (typeof n.onclick === 'function') n.onclick.call(n, event);
    return true;
  };
  Object.defineProperty(window, 'Notification', {value: OrvanesNotification, writable: true, configurable: true});
  Object.defineProperty(window, '__orvanesNotificationClick', {value: click, writable: false, configurable: false});
  Object.defineProperty(window, 'OrvanesNativePush',
      {value: Object.freeze({token: () => post('pushToken')}), writable: false, configurable: false});
  Object.defineProperty(window, 'OrvanesDesktopActivity',
      {value: Object.freeze({idleSeconds: () => post('idle')}), writable: false, configurable: false});
  refresh();
  document.addEventListener('visibilitychange', refresh);
  window.addEventListener('focus', refresh);
})();)JS";

}  // namespace

NativeNotifications::NativeNotifications(NativeNotificationsEnvironment environment)
    : application_(environment.application),
      center_(std::move(environment.center)),
      idleSeconds_(std::move(environment.idleSeconds)) {}

std::shared_ptr<NativeNotifications> NativeNotifications::shared(platform::Application& application,
                                                                 const std::string& appIcon) {
  static std::shared_ptr<NativeNotifications> instance = std::make_shared<NativeNotifications>(
      NativeNotificationsEnvironment{application,
                                     platform::currentNotificationCenter(build_settings::kAppIdentifier, appIcon),
                                     platform::secondsSinceLastInput});
  return instance;
}

std::string NativeNotifications::script(const WebOrigin& origin) {
  return PageScript::bridgeOpening(origin, handlerName) + kScriptBody;
}

std::string NativeNotifications::hexToken(const std::vector<unsigned char>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

void NativeNotifications::start(const WebOrigin& origin) {
  origin_ = origin;
  center_->setDelegate(this);
}

std::string NativeNotifications::permissionFor(AuthorizationStatus status) {
  switch (status) {
    case AuthorizationStatus::authorized:
    case AuthorizationStatus::provisional: return "granted";
    case AuthorizationStatus::denied: return "denied";
    default: return "default";
  }
}

Task<std::string> NativeNotifications::permission() {
  auto center = center_;
  auto ask = [center](Resumer<AuthorizationStatus> r) {
    center->getAuthorizationStatus([r](AuthorizationStatus status) { r.resume(status); });
  };
  AuthorizationStatus status = co_await withContinuation<AuthorizationStatus>(ask);
  co_return permissionFor(status);
}

Task<void> NativeNotifications::requestAuthorization() {
  auto center = center_;
  auto ask = [center](Resumer<void> r) {
    center->requestAuthorization({true, true, true}, [r](bool, std::optional<std::string>) { r.resume(); });
  };
  co_await withContinuation<void>(ask);
}

void NativeNotifications::requestAuthorizationIfNeeded() {
  if (requestedAuthorization_) return;
  requestedAuthorization_ = true;
  spawn(requestOnce(shared_from_this()));
}

Task<void> NativeNotifications::requestOnce(std::shared_ptr<NativeNotifications> self) {
  std::string current = co_await self->permission();
  if (current != "default") co_return;
  co_await self->requestAuthorization();
  co_await self->permission();
}

void NativeNotifications::registerForPushIfNeeded() { application_.registerForRemoteNotifications(); }

void NativeNotifications::receivedPushToken(const std::vector<unsigned char>& deviceToken) {
  pushToken_ = hexToken(deviceToken);
  auto text = pushTokenJSON();
  if (text && publish) publish("window.dispatchEvent(new CustomEvent('orvanes-push-token',{detail:" + *text + "}))");
}

std::optional<std::string> NativeNotifications::pushTokenJSON() const {
  if (!pushToken_) return std::nullopt;
  return Json{{"platform", "macos"}, {"token", *pushToken_}, {"environment", "production"}}.dump();
}

// ---- The page bridge ----------------------------------------------------------------------------

void NativeNotifications::didReceiveScriptMessage(const platform::ScriptMessage& message, ScriptReply reply) {
  // Checks of sender and form, in this order.
  if (!origin_ || !message.frameInfo.isMainFrame) {
    reply.reject("untrusted_document");
    return;
  }
  std::optional<Url> pageURL;
  if (message.webView) {
    if (auto current = message.webView->url()) pageURL = Url::parse(*current);
  }
  if (!pageURL || !origin_->matches(pageURL)) {
    reply.reject("untrusted_document");
    return;
  }
  const auto& frame = message.frameInfo.securityOrigin;
  if (!origin_->matches(frame.protocol, frame.host, frame.port)) {
    reply.reject("untrusted_document");
    return;
  }
  const std::optional<std::string> named = stringAt(message.body, "operation");
  const Json* given = objectAt(message.body, "params");
  if (!named || !given) {
    reply.reject("untrusted_document");
    return;
  }
  const std::string& operation = *named;
  const Json& params = *given;
  auto self = shared_from_this();
  if (operation == "permission") {
    auto task = spawn(answerPermission(self, reply));
    task.whenDone([reply] { reply.resolve("default"); });  // only if the task ended without answering
  } else if (operation == "request") {
    auto task = spawn(answerRequest(self, reply));
    task.whenDone([reply] { reply.resolve("default"); });
  } else if (operation == "show") {
    show(params, message.webView, reply);
  } else if (operation == "close") {
    close(params);
    reply.resolve(true);
  } else if (operation == "pushToken") {
    if (pushToken_) {
      reply.resolve(Json{{"platform", "macos"}, {"token", *pushToken_}, {"environment", "production"}});
    } else {
      reply.resolveWithNoValue();  // the page sees undefined
    }
  } else if (operation == "idle") {
    reply.resolve(idleSeconds_ ? idleSeconds_() : 0.0);
  } else {
    reply.reject("invalid_request");
  }
}

Task<void> NativeNotifications::answerPermission(std::shared_ptr<NativeNotifications> self, ScriptReply reply) {
  std::string value = co_await self->permission();
  reply.resolve(value);
}

Task<void> NativeNotifications::answerRequest(std::shared_ptr<NativeNotifications> self, ScriptReply reply) {
  std::string value = co_await self->permission();
  if (value == "default") {
    co_await self->requestAuthorization();
    value = co_await self->permission();
  }
  reply.resolve(value);
}

void NativeNotifications::show(const Json& params, platform::WebView* view, ScriptReply reply) {
  auto id = stringAt(params, "id");
  auto title = stringAt(params, "title");
  if (!id || !Uuid::parse(*id) || !title) {
    reply.reject("invalid_request");
    return;
  }
  NotificationRequest request;
  request.content.title = truncateText(*title, kTitleLimit);
  request.content.body = truncateText(stringAt(params, "body").value_or(""), kBodyLimit);
  request.content.sound = boolAt(params, "silent") != true;
  request.content.userInfo = Json{{"id", *id}};
  if (auto link = stringAt(params, "url"); link && !link->empty()) {
    std::optional<Url> base;
    if (view) {
      if (auto current = view->url()) base = Url::parse(*current);
    }
    auto resolved = Url::resolve(*link, base);
    if (resolved && origin_->matches(resolved)) request.content.userInfo["url"] = resolved->str();
  }
  auto tag = stringAt(params, "tag");
  request.identifier = tag && !tag->empty() ? identifierOfTag(*tag) : *id;
  auto task = spawn(answerShow(shared_from_this(), std::move(request), reply));
  task.whenDone([reply] { reply.resolve(false); });
}

Task<void> NativeNotifications::answerShow(std::shared_ptr<NativeNotifications> self, NotificationRequest request,
                                           ScriptReply reply) {
  std::string current = co_await self->permission();
  if (current != "granted") {
    reply.resolve(false);
    co_return;
  }
  auto center = self->center_;
  auto add = [center, request](Resumer<bool> r) {
    center->add(request, [r](std::optional<std::string> error) { r.resume(!error); });
  };
  bool added = co_await withContinuation<bool>(add);
  reply.resolve(added);
}

void NativeNotifications::close(const Json& params) {
  std::vector<std::string> identifiers;
  if (auto tag = stringAt(params, "tag"); tag && !tag->empty()) identifiers.push_back(identifierOfTag(*tag));
  if (auto id = stringAt(params, "id"); id && !id->empty()) identifiers.push_back(*id);
  center_->removeDeliveredNotifications(identifiers);
}

// ---- Presentation and clicks --------------------------------------------------------------------

void NativeNotifications::willPresent(const platform::DeliveredNotification& notification,
                                      std::function<void(PresentationOptions)> completion) {
  const PresentationOptions shown{true, true, true, false};
  const auto& request = notification.request;
  auto roomId = stringAt(request.content.userInfo, "roomId");
  if (request.trigger != platform::NotificationTrigger::push || !roomId) {
    completion(shown);
    return;
  }
  const std::string room = "orvanes-room-" + *roomId;
  center_->getDeliveredNotifications([room, completion, shown](std::vector<platform::DeliveredNotification> list) {
    const TimePoint now = Executor::current().now();
    for (const auto& n : list) {
      if (n.request.identifier == room && now - n.date < kSameRoomQuiet) {
        completion(PresentationOptions{});
        return;
      }
    }
    completion(shown);
  });
}

void NativeNotifications::downloadSaved(const std::string& path, std::function<void()> open) {
  constexpr std::size_t kKept = 16;
  std::string identifier = "download-" + Uuid::random().str();
  platform::NotificationRequest request;
  request.identifier = identifier;
  request.content.title = kDownloadTitle;
  auto slash = path.rfind('/');
  request.content.body = slash == std::string::npos ? path : path.substr(slash + 1);
  request.content.sound = false;
  downloadNotices_[identifier] = std::move(open);
  downloadOrder_.push_back(identifier);
  if (downloadOrder_.size() > kKept) {
    downloadNotices_.erase(downloadOrder_.front());
    downloadOrder_.erase(downloadOrder_.begin());
  }
  center_->add(request, [](std::optional<std::string>) {});
}

void NativeNotifications::didReceive(const platform::NotificationResponse& response, std::function<void()> completion) {
  const auto& request = response.notification.request;
  if (auto notice = downloadNotices_.find(request.identifier); notice != downloadNotices_.end()) {
    auto open = notice->second;
    if (open) open();
    if (completion) completion();
    return;
  }
  const Json& info = request.content.userInfo;
  auto id = stringAt(info, "id");
  std::optional<Url> url;
  if (auto text = stringAt(info, "url")) url = Url::parse(*text);
  std::optional<std::string> roomId;
  if (request.trigger == platform::NotificationTrigger::push) roomId = stringAt(info, "roomId");
  // The desktop's permission to raise the window, used by the activation below.
  if (!response.activationToken.empty()) application_.useActivationToken(response.activationToken);
  spawn(route(shared_from_this(), id, url, roomId, std::move(completion)));
}

Task<void> NativeNotifications::route(std::shared_ptr<NativeNotifications> self, std::optional<std::string> id,
                                      std::optional<Url> url, std::optional<std::string> roomId,
                                      std::function<void()> completion) {
  self->activate(id, url, roomId);
  if (completion) completion();
  co_return;
}

void NativeNotifications::activate(const std::optional<std::string>& id, const std::optional<Url>& url,
                                   const std::optional<std::string>& roomId) {
  application_.activate(true);
  if (roomId && Uuid::parse(*roomId) && home_) {
    auto c = home_->components();
    if (c.percentEncodedPath.empty() || c.percentEncodedPath.back() != '/') c.percentEncodedPath += '/';
    c.percentEncodedPath += "chat/" + toLower(*roomId);
    if (open) open(Url::fromComponents(c));
    return;
  }
  if (url && origin_ && origin_->matches(url)) {
    if (open) open(url);
    return;
  }
  if (id && Uuid::parse(*id)) {
    if (click) click(*id);
    return;
  }
  if (open) open(std::nullopt);
}

}  // namespace velmiro
