// The test app: one window with a status label, an entry, a password entry, a
// check box, 120 buttons (another number with "--buttons=N"; no password entry
// with "--no-password"; "--separators=N" puts N separators ahead of the
// buttons, among the same parent's children), a text view in a
// scrolled window and the application's menu bar (File: New Window, Save on
// Control+S, a disabled item, Quit; Edit).
// Every click, action, key and change of the entry's text is one line on
// standard output, so a test can see what arrived.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

GtkLabel* status = nullptr;
int buttonCount = 120;
int separatorCount = 0;
bool withPassword = true;

void report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (status) gtk_label_set_text(status, line.c_str());
}

void onClicked(GtkButton* button, gpointer) {
  report(std::string("clicked ") + gtk_button_get_label(button));
}

void onToggled(GtkCheckButton* check, gpointer) {
  report(std::string("toggled ") + (gtk_check_button_get_active(check) ? "on" : "off"));
}

void onAction(GSimpleAction* action, GVariant*, gpointer) {
  report(std::string("action ") + g_action_get_name(G_ACTION(action)));
}

gboolean onKey(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer) {
  std::string line = "key ";
  if (state & GDK_CONTROL_MASK) line += "ctrl+";
  if (state & GDK_SHIFT_MASK) line += "shift+";
  const char* name = gdk_keyval_name(keyval);
  report(line + (name ? name : "?"));
  return FALSE;
}

void onEntryChanged(GtkEditable* entry, gpointer) { report(std::string("entry ") + gtk_editable_get_text(entry)); }

void openWindow(GtkApplication* app, int number);

void onNewWindow(GSimpleAction* action, GVariant* parameter, gpointer app) {
  onAction(action, parameter, nullptr);
  static int next = 2;
  openWindow(GTK_APPLICATION(app), next++);
}

void onQuit(GSimpleAction* action, GVariant* parameter, gpointer app) {
  onAction(action, parameter, nullptr);
  g_application_quit(G_APPLICATION(app));
}

void openWindow(GtkApplication* app, int number) {
  GtkWidget* window = gtk_application_window_new(app);
  std::string title = number == 1 ? "Velmiro Test App" : "Velmiro Test App " + std::to_string(number);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), number == 1 ? 960 : 480, number == 1 ? 640 : 320);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
  // Client-side decorations, with their shadow margins around the window.
  if (g_getenv("VELMIRO_TEST_CSD")) gtk_window_set_titlebar(GTK_WINDOW(window), gtk_header_bar_new());

  static const GActionEntry windowActions[] = {
      {"save", onAction, nullptr, nullptr, nullptr, {}},
      {"unavailable", onAction, nullptr, nullptr, nullptr, {}},
      {"copy", onAction, nullptr, nullptr, nullptr, {}},
      {"paste", onAction, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(window), windowActions, G_N_ELEMENTS(windowActions), window);
  g_simple_action_set_enabled(
      G_SIMPLE_ACTION(g_action_map_lookup_action(G_ACTION_MAP(window), "unavailable")), FALSE);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_set_margin_start(box, 8);
  gtk_widget_set_margin_end(box, 8);
  gtk_widget_set_margin_top(box, 8);
  gtk_widget_set_margin_bottom(box, 8);
  gtk_window_set_child(GTK_WINDOW(window), box);

  GtkWidget* label = gtk_label_new("Ready");
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  gtk_box_append(GTK_BOX(box), label);
  if (number == 1) status = GTK_LABEL(label);

  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "Name");
  gtk_accessible_update_property(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_PROPERTY_LABEL, "Name", -1);
  g_signal_connect(entry, "changed", G_CALLBACK(onEntryChanged), nullptr);
  gtk_box_append(GTK_BOX(box), entry);

  if (withPassword) {
    GtkWidget* password = gtk_password_entry_new();
    // Tests check that a password's contents are never read.
    if (const char* secret = g_getenv("VELMIRO_TEST_PASSWORD")) gtk_editable_set_text(GTK_EDITABLE(password), secret);
    gtk_accessible_update_property(GTK_ACCESSIBLE(password), GTK_ACCESSIBLE_PROPERTY_LABEL, "Password", -1);
    gtk_box_append(GTK_BOX(box), password);
  }

  GtkWidget* check = gtk_check_button_new_with_label("Remember me");
  g_signal_connect(check, "toggled", G_CALLBACK(onToggled), nullptr);
  gtk_box_append(GTK_BOX(box), check);

  if (number == 1) {
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 2);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 2);
    // A row of its own for every 12 separators, above the buttons.
    int separatorRows = (separatorCount + 11) / 12;
    for (int i = 0; i < separatorCount; ++i) {
      gtk_grid_attach(GTK_GRID(grid), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), i % 12, i / 12, 1, 1);
    }
    for (int i = 0; i < buttonCount; ++i) {
      std::string name = "Button " + std::to_string(i + 1);
      GtkWidget* button = gtk_button_new_with_label(name.c_str());
      g_signal_connect(button, "clicked", G_CALLBACK(onClicked), nullptr);
      gtk_grid_attach(GTK_GRID(grid), button, i % 12, separatorRows + i / 12, 1, 1);
    }
    gtk_box_append(GTK_BOX(box), grid);
  }

  GtkWidget* scrolled = gtk_scrolled_window_new();
  gtk_widget_set_vexpand(scrolled, TRUE);
  GtkWidget* text = gtk_text_view_new();
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text)), "Notes", -1);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), text);
  gtk_box_append(GTK_BOX(box), scrolled);

  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(onKey), nullptr);
  gtk_widget_add_controller(window, keys);

  gtk_window_present(GTK_WINDOW(window));
}

void onStartup(GApplication* application, gpointer) {
  auto* app = GTK_APPLICATION(application);
  const GActionEntry appActions[] = {
      {"new-window", onNewWindow, nullptr, nullptr, nullptr, {}},
      {"quit", onQuit, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(app), appActions, G_N_ELEMENTS(appActions), app);
  const char* saveKeys[] = {"<Control>s", nullptr};
  gtk_application_set_accels_for_action(app, "win.save", saveKeys);

  GMenu* bar = g_menu_new();
  GMenu* file = g_menu_new();
  g_menu_append(file, "New Window", "app.new-window");
  // The item carries its accelerator in the model, as menus exported for
  // other processes do.
  GMenuItem* save = g_menu_item_new("Save", "win.save");
  g_menu_item_set_attribute(save, "accel", "s", "<Control>s");
  g_menu_append_item(file, save);
  g_object_unref(save);
  g_menu_append(file, "Unavailable", "win.unavailable");
  g_menu_append(file, "Quit", "app.quit");
  g_menu_append_submenu(bar, "File", G_MENU_MODEL(file));
  GMenu* edit = g_menu_new();
  g_menu_append(edit, "Copy", "win.copy");
  g_menu_append(edit, "Paste", "win.paste");
  g_menu_append_submenu(bar, "Edit", G_MENU_MODEL(edit));
  gtk_application_set_menubar(app, G_MENU_MODEL(bar));
  g_object_unref(file);
  g_object_unref(edit);
  g_object_unref(bar);
}

void onActivate(GApplication* application, gpointer) {
  if (!gtk_application_get_active_window(GTK_APPLICATION(application))) {
    openWindow(GTK_APPLICATION(application), 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Each run is its own instance, so tests on one session bus do not meet.
  GtkApplication* app = gtk_application_new("org.example.VelmiroTestApp", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "startup", G_CALLBACK(onStartup), nullptr);
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), nullptr);
  // "--two-windows" opens a second, smaller window at once.
  bool two = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--two-windows") two = true;
    if (argument == "--no-password") withPassword = false;
    if (argument.rfind("--buttons=", 0) == 0) buttonCount = std::max(0, std::atoi(argument.c_str() + 10));
    if (argument.rfind("--separators=", 0) == 0) separatorCount = std::max(0, std::atoi(argument.c_str() + 13));
  }
  if (two) {
    g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication* a, gpointer) {
                       static bool opened = false;
                       if (!opened) {
                         opened = true;
                         openWindow(GTK_APPLICATION(a), 2);
                       }
                     }),
                     nullptr);
  }
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}
