// Opens a number of plain client windows owned by this process (_NET_WM_PID,
// WM_CLASS, a title), as an app would, and keeps them until standard input
// closes. Prints "ready" once they are mapped.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 1;
  std::string klass = argc > 2 ? argv[2] : "BenchApp";
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  long pid = getpid();
  Atom netPid = XInternAtom(display, "_NET_WM_PID", False);
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  for (int i = 0; i < count; ++i) {
    Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 20 * i, 20 * i, 320, 200, 0, 0,
                                   0xffffff);
    std::string title = klass + " window " + std::to_string(i);
    XChangeProperty(display, w, netName, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XStoreName(display, w, title.c_str());
    std::string instance = klass;
    for (char& c : instance) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    XClassHint hint{instance.data(), klass.data()};
    XSetClassHint(display, w, &hint);
    XChangeProperty(display, w, netPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XChangeProperty(display, w, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(host), static_cast<int>(std::string(host).size()));
    XMapWindow(display, w);
  }
  XSync(display, False);
  std::puts("ready");
  std::fflush(stdout);
  char buffer[64];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  XCloseDisplay(display);
  return 0;
}
