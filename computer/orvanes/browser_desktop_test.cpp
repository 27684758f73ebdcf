// orvanes on Firefox and Chromium on the desktop of scripts/with-desktop.sh,
// each behind the person's own window, on a form served on loopback: what an
// observation says while the browser keeps its accessibility tree off, the
// tree once the desktop's accessibility setting asks for it, element frames
// against what the image shows there, and the form filled and submitted by
// element index, checked at the server. The person's pointer, active window
// and stacking order stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "base/json.h"
#include "computer/orvanes/observe_notes.h"
#include "computer/orvanes/testing/browsers.h"
#include "computer/orvanes/testing/input_desktop.h"
#include "computer/orvanes/testing/seen_apps.h"

namespace velmiro::computer {
namespace {

using testing::AccessibilitySetting;
using testing::Browser;
using testing::BrowserKind;
using testing::DesktopApp;
using testing::FormServer;
using testing::PersonState;
using testing::PersonWindow;
using testing::request;
using testing::Seen;
using testing::waitFor;
using namespace std::chrono_literals;

using elements_note::kTreeOff;
using elements_note::kTreeOffAsked;

// Matches the elements of the role whose label contains `part`.
std::function<bool(const Json&)> labelled(std::string role, std::string part) {
  return [role = std::move(role), part = std::move(part)](const Json& e) {
    return e["role"] == role && e.value("label", std::string()).find(part) != std::string::npos;
  };
}

bool titled(const Seen& o, const std::string& title) {
  return o.result.value("window_title", std::string()).find(title) != std::string::npos;
}

// Observes the browser until `ready` accepts the observation (within 40 s: a
// browser under load takes its time to load a page and build its tree).
std::optional<Seen> observeUntil(const std::string& app, const std::function<bool(const Seen&)>& ready,
                                 std::string& last) {
  return testing::observeUntil(app, ready, std::nullopt, 40s, &last);
}

// Its form's text field, check box and Submit button are listed where the
// image shows them, and (with `fill`) filling them in by index submits what
// was filled in.
void listAndSubmit(BrowserKind kind, FormServer& server, pid_t pid, const PersonState& before, bool fill) {
  std::string last;
  auto form = observeUntil(
      Browser::appName(kind),
      [](const Seen& o) {
        return titled(o, FormServer::kTitle) && o.index(labelled("TextField", "Name")) >= 0 &&
               o.index(labelled("CheckBox", "Agree")) >= 0 && o.index(labelled("Button", "Submit")) >= 0;
      },
      last);
  ASSERT_TRUE(form) << last;
  EXPECT_EQ((*form).result["app"]["pid"], pid);
  EXPECT_FALSE(form->result.contains("elements_note"));

  // The field is red and the button blue in the image, where their frames say.
  auto picture = testing::decodePicture(form->result["image_base64"]);
  ASSERT_TRUE(picture);
  auto field = (*form->element(labelled("TextField", "Name")))["frame"].get<std::vector<int>>();
  auto button = (*form->element(labelled("Button", "Submit")))["frame"].get<std::vector<int>>();
  EXPECT_GT(picture->shareNear(field, FormServer::kFieldColour), 0.9) << Json(field).dump();
  EXPECT_GT(picture->shareNear(button, FormServer::kButtonColour), 0.9) << Json(button).dump();
  EXPECT_EQ(PersonState::now(), before);
  if (!fill) return;

  // The browser answers the accessibility write and keeps the field as it
  // was: the text goes in as keys typed while its window is active, which
  // the request must allow, and only where the keyboard has a key for every
  // character (this desktop's has none for "ß" or "日"). Each refusal leaves
  // the field empty, which the submission shows.
  struct Fill {
    const char* text;
    bool allowActivation;
    const char* error;
  };
  for (const Fill& attempt : {Fill{"Order 42", false, "not_editable"}, Fill{"Grüße 日本", true, "invalid_arguments"},
                              Fill{"Order 42", true, nullptr}}) {
    Json set = request({{"operation", "set_text"},
                        {"element", form->index(labelled("TextField", "Name"))},
                        {"text", attempt.text},
                        {"allow_activation", attempt.allowActivation},
                        {"expected", form->expected}});
    if (attempt.error) {
      EXPECT_EQ(set.value("error_type", ""), attempt.error) << attempt.text << ": " << set.dump();
    } else {
      EXPECT_EQ(set["success"], true) << set.dump();
      EXPECT_EQ(set["result"]["delivery_verified"], true) << set.dump();
      EXPECT_EQ(set["result"]["method"], "brief_activation") << set.dump();
    }
    EXPECT_TRUE(waitFor([&] { return PersonState::now() == before; })) << attempt.text;
  }
  Json checked =
      request({{"operation", "click"}, {"element", form->index(labelled("CheckBox", "Agree"))}, {"expected", form->expected}});
  EXPECT_EQ(checked["success"], true) << checked.dump();
  EXPECT_EQ(checked["result"]["delivery_verified"], true) << checked.dump();
  Json submitted =
      request({{"operation", "click"}, {"element", form->index(labelled("Button", "Submit"))}, {"expected", form->expected}});
  EXPECT_EQ(submitted["success"], true) << submitted.dump();
  ASSERT_TRUE(waitFor([&] { return !server.submissions().empty(); }, 20s)) << "nothing was submitted";
  auto fields = server.submissions().front();
  EXPECT_EQ(fields["name"], "Order 42");
  EXPECT_EQ(fields["agree"], "yes");
  EXPECT_TRUE(waitFor([&] { return PersonState::now() == before; }));
  EXPECT_EQ(PersonState::now(), before);
}

class BrowserDesktop : public testing::DesktopTest {
 protected:
  // A browser started while the setting is off says why it has no elements,
  // and still does once the setting is turned on while it runs in the
  // background (Chromium reads the setting only as it starts, and Firefox
  // takes up a change only while it is the active window); one started after
  // has its tree, and its form is filled and submitted by index.
  // How far a run goes: the notes of the browser started early, its form
  // listed by the one started late, that form filled in and submitted.
  enum class Stage { notes, list, fill };
  void run(BrowserKind kind, Stage stage) {
    if (!Browser::program(kind)) GTEST_SKIP() << Browser::appName(kind) << " is not installed";
    std::string name = Browser::appName(kind);
    AccessibilitySetting setting(false);
    FormServer server;
    {
      Browser early(kind, server.formUrl());
      ASSERT_TRUE(testing::listedAs(early.pid(), name)) << early.output();
      PersonWindow person;
      ASSERT_TRUE(person.inFront());
      std::string last;
      auto off = observeUntil(name, [](const Seen& o) { return titled(o, FormServer::kTitle); }, last);
      ASSERT_TRUE(off) << last;
      EXPECT_EQ(off->result["elements"], Json::array());
      EXPECT_EQ(off->result.value("elements_note", Json()), kTreeOff);
      // As the person's "Allow" in Velmiro's setup does.
      setting.set(true);
      auto asked = observeUntil(name, [](const Seen& o) { return titled(o, FormServer::kTitle); }, last);
      ASSERT_TRUE(asked) << last;
      EXPECT_EQ(asked->result["elements"], Json::array());
      EXPECT_EQ(asked->result.value("elements_note", Json()), kTreeOffAsked);
    }
    if (stage == Stage::notes) return;
    Browser browser(kind, server.formUrl());
    ASSERT_TRUE(testing::listedAs(browser.pid(), name)) << browser.output();
    PersonWindow person;
    ASSERT_TRUE(person.inFront());
    listAndSubmit(kind, server, browser.pid(), PersonState::now(), stage == Stage::fill);
  }
};

TEST_F(BrowserDesktop, FirefoxSaysWhyItHasNoElementsAndListsItsForm) { run(BrowserKind::firefox, Stage::list); }

TEST_F(BrowserDesktop, FirefoxFillsAndSubmitsAFormByIndex) { run(BrowserKind::firefox, Stage::fill); }

TEST_F(BrowserDesktop, ChromiumSaysWhyItHasNoElements) { run(BrowserKind::chromium, Stage::notes); }

// Chromium 156 puts its windows on the bus under the setting, but their
// children (its own toolbar as much as the page) read as the null object
// until it runs with --force-renderer-accessibility, which a person's
// launcher does not give it. Nothing else an assistive technology does on
// this desktop turns them on: "ScreenReaderEnabled" true as it starts or set
// while it runs, its window made active and given a key, listeners for the
// focus, text and children events registered with the bus, its tree walked
// again for half a minute, ACCESSIBILITY_ENABLED=1 in its environment.
TEST_F(BrowserDesktop, DISABLED_ChromiumFillsAndSubmitsAFormByIndex) { run(BrowserKind::chromium, Stage::fill); }

}  // namespace
}  // namespace velmiro::computer
