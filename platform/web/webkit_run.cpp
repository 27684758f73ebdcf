// The run: what every view of this process shares with its web processes.
// The extension is found and set up once, before the first view; every new web
// process (also after a process swap) gets the run's keys and gate data.
#include <filesystem>

#include "platform/web/web_process_protocol.h"
#include "platform/web/webkit_internal.h"

namespace velmiro::platform::webkit {
namespace {

std::string extensionDirectory() {
  // A program inside a bundle takes the extension of that bundle.
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    auto bundled = exe.parent_path().parent_path() / "PlugIns" / "web-process";
    if (std::filesystem::exists(bundled / "libvelmiro_web_process.so", error)) return bundled.string();
  }
  return VELMIRO_WEB_PROCESS_EXTENSION_DIR;
}

void onInitializeWebProcess(WebKitWebContext* context, gpointer) {
  WebRun& run = webRun();
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  auto add = [&b](const char* key, const std::string& value) {
    g_variant_builder_add(&b, "{sv}", key, g_variant_new_string(value.c_str()));
  };
  add("senderKey", run.senderKey);
  add("gateSecret", run.gateSecret);
  add("gateScheme", kGateScheme);
  if (run.gate) {
    add("origin", run.gate->origin);
    add("signInStart", run.gate->signInStartPrefix);
    add("signOut", run.gate->signOutPath);
  }
  webkit_web_context_set_web_process_extensions_initialization_user_data(context, g_variant_builder_end(&b));
}

}  // namespace

bool WebRun::current(std::uint64_t page, std::uint64_t serial) const {
  auto it = documents.find(page);
  return it == documents.end() || serial >= it->second;
}

void WebRun::document(std::uint64_t page, std::uint64_t serial) {
  auto& newest = documents[page];
  if (serial > newest) newest = serial;
}

WebRun& webRun() {
  static WebRun* run = new WebRun();
  return *run;
}

void prepareWebProcesses() {
  static bool done = false;
  if (done) return;
  done = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  std::string dir = extensionDirectory();
  webkit_web_context_set_web_process_extensions_directory(context, dir.c_str());
  webkit_web_context_add_path_to_sandbox(context, dir.c_str(), TRUE);
  g_signal_connect(context, "initialize-web-process-extensions", G_CALLBACK(onInitializeWebProcess), nullptr);
  webkit_web_context_register_uri_scheme(context, kGateScheme, onGateRequest, nullptr, nullptr);
}

WebKitWebViewImpl* viewOfPage(std::uint64_t page) {
  auto& views = webRun().views;
  auto it = views.find(page);
  return it == views.end() ? nullptr : it->second;
}

void deliverIntent(std::uint64_t page, const SecurityOrigin& origin, const Json& body) {
  if (WebKitWebViewImpl* view = viewOfPage(page)) view->addIntent(origin, body);
}

}  // namespace velmiro::platform::webkit
