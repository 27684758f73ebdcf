/* A GTK 3 window for the computer-control tests: one entry, "Number", that
 * takes digits only. Text with anything else is dropped whole, the way such
 * fields filter what is typed or set, while the toolkit still answers a write
 * of it as done. Every change is reported on standard output
 * ("number <text>").
 *
 * GTK 3 comes in at run time (the libgtk-3-0 that gtk-3-examples brings), so
 * the build needs no GTK 3 headers: the few calls are looked up by name. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

typedef void* Widget;
typedef void (*Callback)(void);

static const char* (*entry_text)(Widget);
static void (*stop_emission)(void*, const char*);

static void changed(Widget entry, void* unused) {
  (void)unused;
  printf("number %s\n", entry_text(entry));
  fflush(stdout);
}

static void inserting(Widget entry, const char* text, int length, void* position, void* unused) {
  (void)position;
  (void)unused;
  size_t n = length < 0 ? strlen(text) : (size_t)length;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      stop_emission(entry, "insert-text");
      return;
    }
  }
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
  Widget (*label_new)(const char*) = (Widget(*)(const char*))dlsym(gtk, "gtk_label_new");
  Widget (*entry_new)(void) = (Widget(*)(void))dlsym(gtk, "gtk_entry_new");
  void (*add)(Widget, Widget) = (void (*)(Widget, Widget))dlsym(gtk, "gtk_container_add");
  void (*show_all)(Widget) = (void (*)(Widget))dlsym(gtk, "gtk_widget_show_all");
  void (*run)(void) = (void (*)(void))dlsym(gtk, "gtk_main");
  unsigned long (*connect)(Widget, const char*, Callback, void*, void*, int) =
      (unsigned long (*)(Widget, const char*, Callback, void*, void*, int))dlsym(gtk, "g_signal_connect_data");
  entry_text = (const char* (*)(Widget))dlsym(gtk, "gtk_entry_get_text");
  stop_emission = (void (*)(void*, const char*))dlsym(gtk, "g_signal_stop_emission_by_name");
  if (!init || !window_new || !set_title || !set_size || !box_new || !label_new || !entry_new || !add ||
      !show_all || !run || !connect || !entry_text || !stop_emission) {
    printf("no gtk 3\n");
    return 1;
  }
  init(&argc, &argv);
  Widget window = window_new(0);
  set_title(window, "Number");
  set_size(window, 360, 120);
  Widget box = box_new(1, 8);
  Widget number = entry_new();
  add(box, label_new("Number"));
  add(box, number);
  add(window, box);
  connect(number, "insert-text", (Callback)inserting, NULL, NULL, 0);
  connect(number, "changed", (Callback)changed, NULL, NULL, 0);
  show_all(window);
  printf("ready\n");
  fflush(stdout);
  run();
  return 0;
}
