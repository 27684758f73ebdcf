// Test helper shared by the desktops' browser tests (X11, sway, GNOME): a
// small form served on 127.0.0.1 whose submissions the test reads back, the
// browsers' command lines in throwaway profiles that show no first-run pages
// and reach nothing beyond loopback, what an observation's image shows, and
// the desktop's accessibility setting.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmiro::computer::testing {

// A page with a form on 127.0.0.1: GET /form gives a text field ("name",
// filled red: kFieldColour), a check box ("agree", value "yes") and a Submit
// button (filled blue: kButtonColour), posted to /submit, whose answer is a
// page titled "Received". Served on a thread of its own until the object goes.
class FormServer {
 public:
  FormServer();
  ~FormServer();
  FormServer(const FormServer&) = delete;
  FormServer& operator=(const FormServer&) = delete;

  // "http://127.0.0.1:PORT/form".
  std::string formUrl() const;
  // The bodies posted to /submit so far, each decoded into its fields.
  std::vector<std::map<std::string, std::string>> submissions() const;

  // The page's title, for the window title the browser shows.
  static constexpr const char* kTitle = "Order form";
  static constexpr std::uint32_t kFieldColour = 0xff0000;
  static constexpr std::uint32_t kButtonColour = 0x0000ff;

 private:
  void serve();
  void answer(int client);

  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::map<std::string, std::string>> submissions_;
};

// The decoded fields of an application/x-www-form-urlencoded body.
std::map<std::string, std::string> formFields(const std::string& body);

// A JPEG decoded into RGB, to look at what an observation's image shows
// where its elements are said to be.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  // The colour at (x, y), as 0xRRGGBB; 0 outside.
  std::uint32_t at(int x, int y) const;
  // The share of the pixels inside [x, y, width, height] (shrunk by 3 on each
  // side, against the JPEG's blur at edges) near `colour`.
  double shareNear(const std::vector<int>& frame, std::uint32_t colour) const;
};
std::optional<Picture> decodePicture(const std::string& base64Jpeg);

enum class BrowserKind { firefox, chromium };

// The browser's program on PATH; none where it is not installed.
std::optional<std::string> browserProgram(BrowserKind kind);
// What orvanes observes it by.
std::string browserAppName(BrowserKind kind);

// The command line and environment that start the browser on a page in a
// profile folder of its own (gone with the object). Everything it would fetch
// from elsewhere goes to a proxy on a loopback port nobody listens on;
// loopback itself is reached directly. The browser's own defaults stay as a
// person's launcher gives them (toolkit, display backend).
class BrowserProfile {
 public:
  BrowserProfile(BrowserKind kind, const std::string& url);
  ~BrowserProfile();
  BrowserProfile(const BrowserProfile&) = delete;
  BrowserProfile& operator=(const BrowserProfile&) = delete;

  const std::vector<std::string>& argv() const { return argv_; }
  const std::map<std::string, std::string>& environment() const { return environment_; }

 private:
  std::string folder_;
  std::vector<std::string> argv_;
  std::map<std::string, std::string> environment_;
};

// The desktop's accessibility setting (org.a11y.Status "IsEnabled" on the
// session's accessibility bus), set as the person's "Allow" in Velmiro's setup
// sets it; the test desktop keeps settings in memory, so nothing outlives it.
// Put back as it was when the object goes.
class AccessibilitySetting {
 public:
  explicit AccessibilitySetting(bool on);
  ~AccessibilitySetting();
  void set(bool on);
  static std::optional<bool> read();

 private:
  std::optional<bool> before_;
};

}  // namespace velmiro::computer::testing
