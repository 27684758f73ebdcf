/* A GTK 3 sign-in window for the computer-control tests: a name entry and a
 * password entry, the password entry holding the focus. Every change of either
 * is reported on standard output ("name <text>", "password <text>").
 * GTK 3 comes in at run time (tests/support/gtk3_calls.h). */
#include <stdio.h>

#include "tests/support/gtk3_calls.h"

static struct Gtk3 gtk;

static void changed(Widget entry, void* which) {
  printf("%s %s\n", (const char*)which, gtk.entry_text(entry));
  fflush(stdout);
}

int main(int argc, char** argv) {
  Widget window;
  Widget box = gtk3_open(&gtk, &argc, &argv, "Sign in", 360, 160, &window);
  if (!box) return 1;
  Widget name = gtk.entry_new();
  Widget password = gtk.entry_new();
  gtk.set_visibility(password, 0);
  gtk.add(box, name);
  gtk.add(box, password);
  gtk.connect(name, "changed", (Callback)changed, "name", NULL, 0);
  gtk.connect(password, "changed", (Callback)changed, "password", NULL, 0);
  gtk.show_all(window);
  gtk.grab_focus(password);
  gtk3_run(&gtk);
  return 0;
}
