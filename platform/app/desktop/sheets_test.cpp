// The GTK sheets and folder panel on a real X display: what the user's keys and
// the window manager's close answer, and what the panel gives.
#include <gtest/gtest.h>

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/run_until.h"
#include "base/uuid.h"
#include "platform/app/gtk_app.h"
#include "platform/app/gtk_key_guard.h"
#include "platform/app/save_panel.h"

namespace velmiro::platform {
namespace {

// Runs the main context until `done` or ten seconds passed.
bool pumpUntil(const std::function<bool()>& done) {
  return velmiro::testing::runUntil(done, std::chrono::seconds(10));
}

template <class T>
T* findToplevel() {
  GListModel* list = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
    auto* w = static_cast<GtkWidget*>(g_list_model_get_item(list, i));
    g_object_unref(w);
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, gtk_message_dialog_get_type()) && std::is_same_v<T, GtkMessageDialog>) {
      return reinterpret_cast<T*>(w);
    }
    if (GTK_IS_FILE_CHOOSER_DIALOG(w) && std::is_same_v<T, GtkFileChooserDialog>) return reinterpret_cast<T*>(w);
  }
  return nullptr;
}

void run(const std::string& command) {
  ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr)) << command;
}

std::string xid(GtkWidget* w) {
  return std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(w))));
}

class SheetsOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(initToolkitWithoutApplication());
    frames = std::filesystem::temp_directory_path() / ("sheets-" + Uuid::random().str() + ".ini");
    window = makeGtkWindow({640, 480}, WindowStyle{}, FrameStore(frames.string()));
    window->makeKeyAndOrderFront();
    auto* gtkWindow = static_cast<GtkWindow*>(nullptr);
    (void)gtkWindow;
  }
  void TearDown() override {
    window.reset();
    pumpUntil([] { return true; });
    std::filesystem::remove(frames);
  }

  static Alert consent() {
    return Alert{"Connect this computer?", "Stays connected when you quit Velmiro. Your new private chats can use this computer.",
                 {"Connect", "Cancel"}, 1};
  }

  // Shows `alert` (the consent sheet), waits until it has the focus, lets
  // `answer` act on it and gives the response.
  std::optional<int> answer(const std::function<void(GtkWidget*)>& act, const Alert& alert = consent(),
                            bool afterTheKeyGuard = true) {
    std::optional<int> response;
    int calls = 0;
    window->beginSheet(alert, [&](int r) {
      response = r;
      ++calls;
    });
    GtkMessageDialog* dialog = nullptr;
    EXPECT_TRUE(pumpUntil([&] {
      dialog = findToplevel<GtkMessageDialog>();
      return dialog && gtk_window_is_active(GTK_WINDOW(dialog));
    }));
    if (!dialog) return std::nullopt;
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_NE(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    EXPECT_EQ(std::string(text ? text : ""), alert.messageText);
    g_free(text);
    EXPECT_TRUE(window->hasAttachedSheet());
    // A sheet that just took the focus ignores Return and Space for a moment.
    if (afterTheKeyGuard) {
      EXPECT_TRUE(pumpUntil([] { return !activationKeysGuarded(); }));
    }
    act(GTK_WIDGET(dialog));
    EXPECT_TRUE(pumpUntil([&] { return response.has_value(); }));
    EXPECT_FALSE(window->hasAttachedSheet());
    EXPECT_EQ(calls, 1);
    return response;
  }

  std::filesystem::path frames;
  std::unique_ptr<Window> window;
};

TEST_F(SheetsOnTheDesktop, ReturnConsentsAndEscapeClosingOrEndingFromCodeDecline) {
  EXPECT_EQ(answer([](GtkWidget*) { run("xdotool key Return"); }), 0);
  EXPECT_EQ(answer([](GtkWidget*) { run("xdotool key Escape"); }), 1);
  EXPECT_EQ(answer([](GtkWidget* d) { run("wmctrl -i -c " + xid(d)); }), 1);
  EXPECT_EQ(answer([this](GtkWidget*) { window->endSheet(); }), kAlertEndedFromCode);
}

// A key in flight when a sheet takes the focus presses nothing there: Return
// and Space go to no button for half a second after the sheet shows or comes
// back to the front, and Return answers it after that.
TEST_F(SheetsOnTheDesktop, ReturnOrSpaceJustAfterTheSheetTakesTheFocusPressesNothing) {
  // The keys come while the sheet still ignores them (it counts from the
  // focus coming in, here again just before they are typed); the Escape
  // after them is what answers it.
  EXPECT_EQ(answer(
                [](GtkWidget* d) {
                  ASSERT_TRUE(gtk::activationKeysGuardedOn(GTK_WINDOW(d)));
                  gtk::key_guard_detail::arm(d);
                  run("xdotool key Return space KP_Enter Escape");
                },
                consent(), false),
            1);
}

// Escape and the window manager's close choose the sheet's cancel button: the
// one titled "Cancel", else the last one; never the first (a page's confirm()
// would read it as "OK").
TEST_F(SheetsOnTheDesktop, EscapeAndClosingChooseTheCancelButtonOrTheLast) {
  struct Case {
    std::vector<std::string> buttons;
    int cancel;
  };
  const Case cases[] = {
      {{"OK", "Cancel"}, 1}, {{"Retry", "Cancel"}, 1}, {{"Try again", "Close"}, 1},
      {{"Don't Allow", "Allow"}, 1}, {{"OK"}, 0}, {{}, 0}, {{"Cancel", "Go on", "Later"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.buttons));
    Alert alert{"Question?", "", c.buttons};
    EXPECT_EQ(cancelButtonOf(alert), c.cancel);
    EXPECT_EQ(answer([](GtkWidget*) { run("xdotool key Escape"); }, alert), c.cancel);
    EXPECT_EQ(answer([](GtkWidget* d) { run("wmctrl -i -c " + xid(d)); }, alert), c.cancel);
  }
  EXPECT_EQ(answer([](GtkWidget*) { run("xdotool key Return"); }, Alert{"Question?", "", {"OK", "Cancel"}}), 0);
}

// A window that goes away, closed or destroyed, answers its sheet and its
// folder panel; a sheet begun on a closed window, or over another one, is
// answered at once.
TEST_F(SheetsOnTheDesktop, AWindowThatGoesAwayAnswersItsSheetAndPanel) {
  std::vector<int> responses;
  window->beginSheet(consent(), [&](int r) { responses.push_back(r); });
  ASSERT_TRUE(pumpUntil([] { return findToplevel<GtkMessageDialog>() != nullptr; }));
  window->beginSheet(consent(), [&](int r) { responses.push_back(100 + r); });
  EXPECT_EQ(responses, std::vector<int>{100 + kAlertEndedFromCode});
  window->close();
  EXPECT_EQ(responses, (std::vector<int>{100 + kAlertEndedFromCode, kAlertEndedFromCode}));
  EXPECT_FALSE(window->hasAttachedSheet());
  window->beginSheet(consent(), [&](int r) { responses.push_back(200 + r); });
  EXPECT_EQ(responses.back(), 200 + kAlertEndedFromCode);
  EXPECT_FALSE(window->beginFolderPanel(FolderPanel{"Choose a working folder", "Choose"},
                                        [](std::optional<std::string>) {}));
  EXPECT_TRUE(pumpUntil([] { return findToplevel<GtkMessageDialog>() == nullptr; }));

  // The folder panel, then the sheet, of a window that is destroyed.
  for (bool panel : {true, false}) {
    SCOPED_TRACE(panel);
    window = makeGtkWindow({640, 480}, WindowStyle{}, FrameStore(frames.string()));
    window->makeKeyAndOrderFront();
    int ended = 0;
    if (panel) {
      ASSERT_TRUE(window->beginFolderPanel(FolderPanel{"Choose a working folder", "Choose"},
                                           [&](std::optional<std::string> p) { ended += p ? 100 : 1; }));
      ASSERT_TRUE(pumpUntil([] { return findToplevel<GtkFileChooserDialog>() != nullptr; }));
    } else {
      window->beginSheet(consent(), [&](int r) { ended += r == kAlertEndedFromCode ? 1 : 100; });
      ASSERT_TRUE(pumpUntil([] { return findToplevel<GtkMessageDialog>() != nullptr; }));
    }
    window.reset();
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(pumpUntil([] {
      auto* d = findToplevel<GtkFileChooserDialog>();
      return findToplevel<GtkMessageDialog>() == nullptr && (!d || !gtk_widget_get_visible(GTK_WIDGET(d)));
    }));
  }
}

// The save panel stands on its own (not modal), but belongs to the window in
// front, so that it is not placed anywhere on the screen.
TEST_F(SheetsOnTheDesktop, TheSavePanelBelongsToTheWindowInFront) {
  window->setTitle("The window in front");
  ASSERT_TRUE(pumpUntil([this] { return window->isVisible(); }));
  std::optional<std::optional<std::string>> chosen;
  gtkSavePanel()(SavePanelOptions{"report.txt", "/tmp", true}, [&](std::optional<std::string> p) { chosen = p; });
  GtkFileChooserDialog* dialog = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (dialog = findToplevel<GtkFileChooserDialog>()) != nullptr; }));
  GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
  ASSERT_NE(parent, nullptr);
  EXPECT_STREQ(gtk_window_get_title(parent), "The window in front");
  EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pumpUntil([&] { return chosen.has_value(); }));
  EXPECT_FALSE(chosen->has_value());
}

TEST_F(SheetsOnTheDesktop, TheFolderPanelGivesTheFolderShownAndCancelsFromCode) {
  auto dir = std::filesystem::temp_directory_path() / ("panel-" + Uuid::random().str());
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");

  std::optional<std::optional<std::string>> chosen;
  ASSERT_TRUE(window->beginFolderPanel(FolderPanel{"Choose a working folder", "Choose"},
                                       [&](std::optional<std::string> p) { chosen = std::move(p); }));
  EXPECT_TRUE(window->hasAttachedSheet());
  EXPECT_FALSE(window->beginFolderPanel(FolderPanel{"again", "Choose"}, [](std::optional<std::string>) {}));
  GtkFileChooserDialog* dialog = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (dialog = findToplevel<GtkFileChooserDialog>()) != nullptr; }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Choose a working folder");
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_NE(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
  EXPECT_TRUE(gtk_file_chooser_get_create_folders(GTK_FILE_CHOOSER(dialog)));
  GFile* link = g_file_new_for_path((dir / "link").c_str());
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), link, nullptr);
  g_object_unref(link);
  GtkWidget* choose = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_NE(choose, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(choose)), "Choose");
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_is_sensitive(choose) && gtk_widget_get_mapped(choose); }));
  gtk_widget_activate(choose);
  ASSERT_TRUE(pumpUntil([&] { return chosen.has_value(); }));
  ASSERT_TRUE(chosen->has_value());
  // The panel keeps the link as shown; resolving it is the caller's.
  EXPECT_EQ(std::filesystem::canonical(**chosen), std::filesystem::canonical(dir / "real"));
  EXPECT_FALSE(window->hasAttachedSheet());

  chosen.reset();
  ASSERT_TRUE(window->beginFolderPanel(FolderPanel{"Choose a working folder", "Choose"},
                                       [&](std::optional<std::string> p) { chosen = std::move(p); }));
  ASSERT_TRUE(pumpUntil([&] { return findToplevel<GtkFileChooserDialog>() != nullptr; }));
  window->cancelFolderPanel();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_FALSE(chosen->has_value());
  EXPECT_FALSE(window->hasAttachedSheet());
  ASSERT_TRUE(pumpUntil([] {
    auto* d = findToplevel<GtkFileChooserDialog>();
    return !d || !gtk_widget_get_visible(GTK_WIDGET(d));
  }));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmiro::platform
