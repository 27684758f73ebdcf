/* A GTK 3 sign-in window for the computer-control tests: a name entry and a
 * password entry, the password entry holding the focus. Every change of either
 * is reported on standard output ("name <text>", "password <text>").
 *
 * GTK 3 comes in at run time (the libgtk-3-0 that gtk-3-examples brings), so
 * the build needs no GTK 3 headers: the few calls are looked up by name. */
#include <dlfcn.h>
#include <stdio.h>

typedef void* Widget;
typedef void (*Callback)(void);

static const char* (*entry_text)(Widget);

static void changed(Widget entry, void* which) {
  printf("%s %s\n", (const char*)which, entry_text(entry));
  fflush(stdout);
}

int main(int argc, char** argv) {
  void* gtk = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
  if (!gtk) {
    printf("no gtk 3\n");
    return 1;
  }
  void (*init)(int*, char***) = (void (*)(int*, char***))dlsym(gtk, "gtk_init");
  Widget (*window_new)(int) = (Widget(*)(int))dlsym(gtk, "gtk_window_new");
  void (*set_title)(Widget, const char*) = (void (*)(Widget, const char*))dlsym(gtk, "gtk_window_set_title");
  void (*set_size)(Widget, int, int) = (void (*)(Widget, int, int))dlsym(gtk, "gtk_window_set_default_size");
  Widget (*box_new)(int, int) = (Widget(*)(int, int))dlsym(gtk, "gtk_box_new");
  Widget (*entry_new)(void) = (Widget(*)(void))dlsym(gtk, "gtk_entry_new");
  void (*set_visibility)(Widget, int) = (void (*)(Widget, int))dlsym(gtk, "gtk_entry_set_visibility");
  void (*add)(Widget, Widget) = (void (*)(Widget, Widget))dlsym(gtk, "gtk_container_add");
  void (*show_all)(Widget) = (void (*)(Widget))dlsym(gtk, "gtk_widget_show_all");
  void (*grab_focus)(Widget) = (void (*)(Widget))dlsym(gtk, "gtk_widget_grab_focus");
  void (*run)(void) = (void (*)(void))dlsym(gtk, "gtk_main");
  unsigned long (*connect)(Widget, const char*, Callback, void*, void*, int) =
      (unsigned long (*)(Widget, const char*, Callback, void*, void*, int))dlsym(gtk, "g_signal_connect_data");
  entry_text = (const char* (*)(Widget))dlsym(gtk, "gtk_entry_get_text");
  if (!init || !window_new || !set_title || !set_size || !box_new || !entry_new || !set_visibility || !add ||
      !show_all || !grab_focus || !run || !connect || !entry_text) {
    printf("no gtk 3\n");
    return 1;
  }
  init(&argc, &argv);
  Widget window = window_new(0);
  set_title(window, "Sign in");
  set_size(window, 360, 160);
  Widget box = box_new(1, 8);
  Widget name = entry_new();
  Widget password = entry_new();
  set_visibility(password, 0);
  add(box, name);
  add(box, password);
  add(window, box);
  connect(name, "changed", (Callback)changed, "name", NULL, 0);
  connect(password, "changed", (Callback)changed, "password", NULL, 0);
  show_all(window);
  grab_focus(password);
  printf("ready\n");
  fflush(stdout);
  run();
  return 0;
}
