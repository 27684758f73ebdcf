/* A GTK 3 window for the computer-control tests: one entry, "Number", that
 * takes digits only. Text with anything else is dropped whole, the way such
 * fields filter what is typed or set, while the toolkit still answers a write
 * of it as done. Every change is reported on standard output
 * ("number <text>").
 * GTK 3 comes in at run time (tests/support/gtk3_calls.h). */
#include <stdio.h>
#include <string.h>

#include "tests/support/gtk3_calls.h"

static struct Gtk3 gtk;

static void changed(Widget entry, void* unused) {
  (void)unused;
  printf("number %s\n", gtk.entry_text(entry));
  fflush(stdout);
}

static void inserting(Widget entry, const char* text, int length, void* position, void* unused) {
  (void)position;
  (void)unused;
  size_t n = length < 0 ? strlen(text) : (size_t)length;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      gtk.stop_emission(entry, "insert-text");
      return;
    }
  }
}

int main(int argc, char** argv) {
  Widget window;
  Widget box = gtk3_open(&gtk, &argc, &argv, "Number", 360, 120, &window);
  if (!box) return 1;
  Widget number = gtk.entry_new();
  gtk.add(box, gtk.label_new("Number"));
  gtk.add(box, number);
  gtk.connect(number, "insert-text", (Callback)inserting, NULL, NULL, 0);
  gtk.connect(number, "changed", (Callback)changed, NULL, NULL, 0);
  gtk.show_all(window);
  gtk3_run(&gtk);
  return 0;
}
