/* The GTK 3 calls of the test apps' windows (tests/gtk3_*_app), looked up by
 * name at run time in the libgtk-3-0 that gtk-3-examples brings, so that their
 * build needs no GTK 3 headers. */
#pragma once

#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>

typedef void* Widget;
typedef void (*Callback)(void);

struct Gtk3 {
  void (*init)(int*, char***);
  Widget (*window_new)(int);
  void (*set_title)(Widget, const char*);
  void (*set_size)(Widget, int, int);
  Widget (*box_new)(int, int);
  Widget (*label_new)(const char*);
  Widget (*entry_new)(void);
  void (*set_visibility)(Widget, int);
  void (*add)(Widget, Widget);
  void (*show_all)(Widget);
  void (*grab_focus)(Widget);
  void (*run)(void);
  unsigned long (*connect)(Widget, const char*, Callback, void*, void*, int);
  const char* (*entry_text)(Widget);
  void (*stop_emission)(void*, const char*);
};

/* Fills `gtk` with every call; 0 when GTK 3 or one of them is missing. */
static int gtk3_load(struct Gtk3* gtk) {
  void* library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
  if (!library) return 0;
  gtk->init = (void (*)(int*, char***))dlsym(library, "gtk_init");
  gtk->window_new = (Widget(*)(int))dlsym(library, "gtk_window_new");
  gtk->set_title = (void (*)(Widget, const char*))dlsym(library, "gtk_window_set_title");
  gtk->set_size = (void (*)(Widget, int, int))dlsym(library, "gtk_window_set_default_size");
  gtk->box_new = (Widget(*)(int, int))dlsym(library, "gtk_box_new");
  gtk->label_new = (Widget(*)(const char*))dlsym(library, "gtk_label_new");
  gtk->entry_new = (Widget(*)(void))dlsym(library, "gtk_entry_new");
  gtk->set_visibility = (void (*)(Widget, int))dlsym(library, "gtk_entry_set_visibility");
  gtk->add = (void (*)(Widget, Widget))dlsym(library, "gtk_container_add");
  gtk->show_all = (void (*)(Widget))dlsym(library, "gtk_widget_show_all");
  gtk->grab_focus = (void (*)(Widget))dlsym(library, "gtk_widget_grab_focus");
  gtk->run = (void (*)(void))dlsym(library, "gtk_main");
  gtk->connect =
      (unsigned long (*)(Widget, const char*, Callback, void*, void*, int))dlsym(library, "g_signal_connect_data");
  gtk->entry_text = (const char* (*)(Widget))dlsym(library, "gtk_entry_get_text");
  gtk->stop_emission = (void (*)(void*, const char*))dlsym(library, "g_signal_stop_emission_by_name");
  return gtk->init && gtk->window_new && gtk->set_title && gtk->set_size && gtk->box_new && gtk->label_new &&
         gtk->entry_new && gtk->set_visibility && gtk->add && gtk->show_all && gtk->grab_focus && gtk->run &&
         gtk->connect && gtk->entry_text && gtk->stop_emission;
}

/* Loads GTK 3 into `gtk`, starts it and opens a window of this title and
 * default size holding a vertical box; the box, or NULL (having said "no gtk 3"
 * on standard output) when GTK 3 is missing. The window goes to `window`. */
static Widget gtk3_open(struct Gtk3* gtk, int* argc, char*** argv, const char* title, int width, int height,
                        Widget* window) {
  if (!gtk3_load(gtk)) {
    printf("no gtk 3\n");
    return NULL;
  }
  gtk->init(argc, argv);
  *window = gtk->window_new(0);
  gtk->set_title(*window, title);
  gtk->set_size(*window, width, height);
  Widget box = gtk->box_new(1, 8);
  gtk->add(*window, box);
  return box;
}

/* Says "ready" on standard output, then runs GTK's main loop. */
static void gtk3_run(struct Gtk3* gtk) {
  printf("ready\n");
  fflush(stdout);
  gtk->run();
}
