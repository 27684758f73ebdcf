// The floor of a display screenshot: one MIT-SHM grab of the whole screen and
// one TurboJPEG encode of it at quality 80 (4:2:0), written to standard output.
// Nothing else: no scaling, no windows left out, no pointer, no JSON.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <turbojpeg.h>

#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display || !XShmQueryExtension(display)) return 1;
  int screen = DefaultScreen(display);
  int width = DisplayWidth(display, screen);
  int height = DisplayHeight(display, screen);
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                  nullptr, &segment, width, height);
  if (!image) return 1;
  segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
  if (segment.shmid < 0) return 1;
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  segment.readOnly = False;
  XShmAttach(display, &segment);
  XSync(display, False);
  shmctl(segment.shmid, IPC_RMID, nullptr);
  if (!XShmGetImage(display, RootWindow(display, screen), image, 0, 0, AllPlanes)) return 1;
  tjhandle encoder = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(encoder, reinterpret_cast<unsigned char*>(image->data), width, image->bytes_per_line, height,
                  TJPF_BGRX, &jpeg, &size, TJSAMP_420, 80, 0) != 0) {
    return 1;
  }
  fwrite(jpeg, 1, size, stdout);
  tjFree(jpeg);
  tjDestroy(encoder);
  XShmDetach(display, &segment);
  shmdt(segment.shmaddr);
  XCloseDisplay(display);
  return 0;
}
