// Test support (velmiro_wayland_desktop_testing): a browser's form filled in
// and submitted by index.
#include "computer/wayland/testing/browser_form.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "computer/wayland/testing/wayland_desktop.h"

namespace velmiro::computer::wayland_desktop {
namespace {

using namespace std::chrono_literals;

// The first element of the role whose label contains `label`.
const Json* elementLabelled(const Json& observation, const std::string& role, const std::string& label) {
  for (const auto& e : observation["elements"]) {
    if (e.value("role", std::string()) == role && e.value("label", std::string()).find(label) != std::string::npos) {
      return &e;
    }
  }
  return nullptr;
}

bool listsTheForm(const Json& observation) {
  return observation.value("window_title", std::string()).find(testing::FormServer::kTitle) != std::string::npos &&
         elementLabelled(observation, "TextField", "Name") && elementLabelled(observation, "CheckBox", "Agree") &&
         elementLabelled(observation, "Button", "Submit");
}

std::int64_t indexOf(const Json& observation, const std::string& role, const std::string& label) {
  const Json* e = elementLabelled(observation, role, label);
  return e ? (*e)["index"].get<std::int64_t>() : -1;
}

}  // namespace

void expectFormFilledAndSubmitted(const std::string& app, pid_t pid, const testing::FormServer& server,
                                  const FormText& text, const std::function<bool()>& personAsBefore) {
  // Once its list holds still: a browser still laying out the page or its
  // bars moves what was listed, and a request by index then is refused as
  // stale.
  Json reply;
  Json identities;
  std::string last;
  bool listed = waitFor(
      [&] {
        reply = desktopOrvanes().run({{"operation", "observe"}, {"app", app}}).json;
        Json shown = reply;
        if (shown.contains("result")) shown["result"].erase("image_base64");
        last = shown.dump().substr(0, 3000);
        if (!reply.value("success", false) || !listsTheForm(reply["result"])) return false;
        bool steady = reply["result"]["element_identities"] == identities;
        identities = reply["result"]["element_identities"];
        return steady;
      },
      40s);
  ASSERT_TRUE(listed) << last;
  const Json& form = reply["result"];
  EXPECT_EQ(form["app"]["pid"], pid);
  EXPECT_FALSE(form.contains("elements_note")) << last;

  // The field is red and the button blue in the image, where their frames say.
  auto picture = testing::decodePicture(form["image_base64"].get<std::string>());
  ASSERT_TRUE(picture);
  auto fieldFrame = (*elementLabelled(form, "TextField", "Name"))["frame"].get<std::vector<int>>();
  auto button = (*elementLabelled(form, "Button", "Submit"))["frame"].get<std::vector<int>>();
  EXPECT_GT(picture->shareNear(fieldFrame, testing::FormServer::kFieldColour), 0.9) << Json(fieldFrame).dump();
  EXPECT_GT(picture->shareNear(button, testing::FormServer::kButtonColour), 0.9) << Json(button).dump();
  EXPECT_TRUE(personAsBefore());

  // The browser answers the accessibility write and keeps the field as it
  // was: the text goes in as keys typed while its window is active, which
  // the request must allow.
  const std::int64_t field = indexOf(form, "TextField", "Name");
  Json refused =
      desktopOrvanes().input(form, {{"operation", "set_text"}, {"element", field}, {"text", text.typed}});
  EXPECT_EQ(refused.value("error_type", ""), "not_editable") << refused.dump();
  EXPECT_TRUE(waitFor(personAsBefore));
  if (text.untypable) {
    Json untyped = desktopOrvanes().input(
        form, {{"operation", "set_text"}, {"element", field}, {"text", *text.untypable}, {"allow_activation", true}});
    EXPECT_EQ(untyped.value("error_type", ""), "invalid_arguments") << untyped.dump();
    EXPECT_TRUE(waitFor(personAsBefore));
  }
  Json set = desktopOrvanes().input(
      form, {{"operation", "set_text"}, {"element", field}, {"text", text.typed}, {"allow_activation", true}});
  EXPECT_EQ(set["success"], true) << set.dump();
  EXPECT_EQ(set["result"]["delivery_verified"], true) << set.dump();
  EXPECT_EQ(set["result"]["method"], "brief_activation") << set.dump();
  EXPECT_TRUE(waitFor(personAsBefore));

  Json checked = desktopOrvanes().input(form, {{"operation", "click"}, {"element", indexOf(form, "CheckBox", "Agree")}});
  EXPECT_EQ(checked["success"], true) << checked.dump();
  EXPECT_EQ(checked["result"]["delivery_verified"], true) << checked.dump();
  EXPECT_TRUE(personAsBefore());
  Json submitted = desktopOrvanes().input(form, {{"operation", "click"}, {"element", indexOf(form, "Button", "Submit")}});
  EXPECT_EQ(submitted["success"], true) << submitted.dump();
  ASSERT_TRUE(waitFor([&] { return !server.submissions().empty(); }, 20s)) << "nothing was submitted";
  auto fields = server.submissions().front();
  EXPECT_EQ(fields["name"], text.typed);
  EXPECT_EQ(fields["agree"], "yes");
  EXPECT_TRUE(waitFor(personAsBefore));
}

}  // namespace velmiro::computer::wayland_desktop
