// Test support (velmiro_web_testing): a loopback form server, browsers'
// command lines in throwaway profiles, pictures and the accessibility setting.
#include "computer/orvanes/testing/web/web_pages.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/crypto.h"

namespace velmiro::computer::testing {
namespace {

constexpr const char* kFormPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Order form</title></head><body>"
    "<style>body{margin:40px;background:#fff}#name{background:#f00;color:#fff;border:0;width:320px;height:40px}"
    "button{background:#00f;color:#fff;border:0;width:160px;height:40px}</style>"
    "<form method=\"post\" action=\"/submit\">"
    "<p><label for=\"name\">Name</label> <input id=\"name\" name=\"name\" type=\"text\"></p>"
    "<p><input id=\"agree\" name=\"agree\" type=\"checkbox\" value=\"yes\"><label for=\"agree\">Agree</label></p>"
    "<p><button type=\"submit\">Submit</button></p>"
    "</form></body></html>";
constexpr const char* kReceivedPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Received</title></head><body>"
    "<p>Received</p></body></html>";

// A port on loopback nobody listens on: what the browsers would fetch from
// elsewhere is refused there.
constexpr const char* kNowhere = "127.0.0.1:9";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string temporaryFolder(const char* prefix) {
  std::string pattern = std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX");
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  return pattern;
}

// Firefox's preferences for a test profile: no first-run or what's-new pages,
// no default-browser question, no updates, reports or remote settings, and a
// proxy for everything but loopback.
void writeFirefoxProfile(const std::string& folder) {
  std::ofstream prefs(std::filesystem::path(folder) / "user.js");
  const std::vector<std::pair<const char*, std::string>> values = {
      {"browser.shell.checkDefaultBrowser", "false"},
      {"browser.startup.homepage_override.mstone", "\"ignore\""},
      {"startup.homepage_welcome_url", "\"\""},
      {"startup.homepage_welcome_url.additional", "\"\""},
      {"browser.aboutwelcome.enabled", "false"},
      {"browser.startup.firstrunSkipsHomepage", "true"},
      {"trailhead.firstrun.didSeeAboutWelcome", "true"},
      {"browser.newtabpage.enabled", "false"},
      {"browser.tabs.warnOnClose", "false"},
      {"browser.sessionstore.resume_from_crash", "false"},
      {"browser.uitour.enabled", "false"},
      {"datareporting.policy.dataSubmissionEnabled", "false"},
      {"datareporting.healthreport.uploadEnabled", "false"},
      {"datareporting.policy.firstRunURL", "\"\""},
      {"toolkit.telemetry.enabled", "false"},
      {"toolkit.telemetry.reportingpolicy.firstRun", "false"},
      {"app.update.enabled", "false"},
      {"app.update.auto", "false"},
      {"app.normandy.enabled", "false"},
      {"extensions.update.enabled", "false"},
      {"extensions.getAddons.cache.enabled", "false"},
      {"browser.safebrowsing.malware.enabled", "false"},
      {"browser.safebrowsing.phishing.enabled", "false"},
      {"browser.safebrowsing.downloads.enabled", "false"},
      {"network.captive-portal-service.enabled", "false"},
      {"network.connectivity-service.enabled", "false"},
      {"network.dns.disablePrefetch", "true"},
      {"network.prefetch-next", "false"},
      {"network.trr.mode", "5"},
      {"services.settings.server", "\"http://" + std::string(kNowhere) + "/\""},
      {"network.proxy.type", "1"},
      {"network.proxy.http", "\"127.0.0.1\""},
      {"network.proxy.http_port", "9"},
      {"network.proxy.ssl", "\"127.0.0.1\""},
      {"network.proxy.ssl_port", "9"},
      {"network.proxy.no_proxies_on", "\"\""},
      {"signon.rememberSignons", "false"},
      {"dom.disable_open_during_load", "false"},
  };
  for (const auto& [name, value] : values) prefs << "user_pref(\"" << name << "\", " << value << ");\n";
}

}  // namespace

std::map<std::string, std::string> formFields(const std::string& body) {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(start, end - start);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      fields[decoded(pair.substr(0, eq))] = eq == std::string::npos ? "" : decoded(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return fields;
}

FormServer::FormServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0) {
    close(listener_);
    throw std::runtime_error("bind");
  }
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  thread_ = std::thread([this] { serve(); });
}

FormServer::~FormServer() {
  (void)!write(wake_[1], "x", 1);
  thread_.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

std::string FormServer::formUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/form"; }

std::vector<std::map<std::string, std::string>> FormServer::submissions() const {
  std::lock_guard lock(mutex_);
  return submissions_;
}

void FormServer::serve() {
  while (true) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client);
    close(client);
  }
}

// One request per connection: its head, then as much body as it announces
// (read with a bound, so that a browser's idle speculative connection holds
// nothing up for long).
void FormServer::answer(int client) {
  std::string request;
  std::size_t headEnd = std::string::npos;
  std::size_t wanted = 0;
  char buffer[4096];
  while (true) {
    pollfd fd{client, POLLIN, 0};
    if (poll(&fd, 1, 2000) <= 0) return;
    ssize_t got = read(client, buffer, sizeof buffer);
    if (got <= 0) return;
    request.append(buffer, static_cast<std::size_t>(got));
    if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
      std::string head = request.substr(0, headEnd);
      for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        wanted = std::strtoul(head.c_str() + at + 17, nullptr, 10);
      }
    }
    if (headEnd != std::string::npos && request.size() >= headEnd + 4 + wanted) break;
  }
  std::string line = request.substr(0, request.find("\r\n"));
  std::string body;
  int status = 200;
  if (line.starts_with("GET /form ")) {
    body = kFormPage;
  } else if (line.starts_with("POST /submit ")) {
    {
      std::lock_guard lock(mutex_);
      submissions_.push_back(formFields(request.substr(headEnd + 4, wanted)));
    }
    body = kReceivedPage;
  } else {
    status = 404;
  }
  std::string reply = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                      "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  std::size_t sent = 0;
  while (sent < reply.size()) {
    ssize_t n = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::uint32_t Picture::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  const unsigned char* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
  return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
}

double Picture::shareNear(const std::vector<int>& frame, std::uint32_t colour) const {
  if (frame.size() != 4) return 0;
  auto near = [](std::uint32_t a, std::uint32_t b) {
    for (int shift : {0, 8, 16}) {
      if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > 48) return false;
    }
    return true;
  };
  int total = 0;
  int matching = 0;
  for (int y = frame[1] + 3; y < frame[1] + frame[3] - 3; ++y) {
    for (int x = frame[0] + 3; x < frame[0] + frame[2] - 3; ++x) {
      ++total;
      if (near(at(x, y), colour)) ++matching;
    }
  }
  return total ? static_cast<double>(matching) / total : 0;
}

std::optional<Picture> decodePicture(const std::string& base64Jpeg) {
  auto jpeg = base64Decode(base64Jpeg);
  if (!jpeg) return std::nullopt;
  tjhandle handle = tjInitDecompress();
  Picture picture;
  int subsampling = 0;
  int colourspace = 0;
  auto* bytes = reinterpret_cast<const unsigned char*>(jpeg->data());
  if (tjDecompressHeader3(handle, bytes, jpeg->size(), &picture.width, &picture.height, &subsampling,
                          &colourspace) != 0) {
    tjDestroy(handle);
    return std::nullopt;
  }
  picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
  int status = tjDecompress2(handle, bytes, jpeg->size(), picture.rgb.data(), picture.width, 0, picture.height,
                             TJPF_RGB, 0);
  tjDestroy(handle);
  if (status != 0) return std::nullopt;
  return picture;
}

std::optional<std::string> browserProgram(BrowserKind kind) {
  const char* name = kind == BrowserKind::firefox ? "firefox-esr" : "chromium";
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

std::string browserAppName(BrowserKind kind) { return kind == BrowserKind::firefox ? "firefox-esr" : "chromium"; }

BrowserProfile::BrowserProfile(BrowserKind kind, const std::string& url) {
  auto executable = browserProgram(kind);
  if (!executable) throw std::runtime_error("no browser installed");
  if (kind == BrowserKind::firefox) {
    folder_ = temporaryFolder("orvanes-firefox-");
    writeFirefoxProfile(folder_);
    argv_ = {*executable, "--profile", folder_, "--no-remote", "--new-instance", url};
    environment_.emplace("MOZ_CRASHREPORTER_DISABLE", "1");
  } else {
    folder_ = temporaryFolder("orvanes-chromium-");
    argv_ = {*executable,
             "--user-data-dir=" + folder_,
             "--no-first-run",
             "--no-default-browser-check",
             "--disable-background-networking",
             "--disable-component-update",
             "--disable-sync",
             "--disable-default-apps",
             "--disable-extensions",
             "--no-pings",
             "--password-store=basic",
             "--disable-gpu",
             std::string("--proxy-server=http://") + kNowhere,
             url};
    // Chromium refuses to run as root with its sandbox (CI runs as root).
    if (geteuid() == 0) argv_.insert(argv_.begin() + 1, "--no-sandbox");
  }
}

BrowserProfile::~BrowserProfile() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

namespace {

GDBusConnection* sessionBus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

}  // namespace

std::optional<bool> AccessibilitySetting::read() {
  GDBusConnection* bus = sessionBus();
  if (!bus) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                                                "Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  bool on = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return on;
}

void AccessibilitySetting::set(bool on) {
  GDBusConnection* bus = sessionBus();
  if (!bus) throw std::runtime_error("no session bus");
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) throw std::runtime_error("the accessibility setting could not be set");
  g_variant_unref(reply);
}

AccessibilitySetting::AccessibilitySetting(bool on) : before_(read()) { set(on); }

AccessibilitySetting::~AccessibilitySetting() {
  try {
    set(before_.value_or(false));
  } catch (...) {
  }
}

}  // namespace velmiro::computer::testing
