/* The floor under a display observation on a wlroots compositor: one
 * connection, one wlr-screencopy frame of the first output into shared memory,
 * one TurboJPEG encode of all its pixels at quality 80, written to the file
 * named. Nothing else: no window tree, no scaling.
 *
 *   velmiro-bench-sway-floor OUT.jpg
 *
 * Exits 0 only when the frame was copied and the JPEG written. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <turbojpeg.h>
#include <wayland-client.h>

#include "wlr-screencopy-unstable-v1-client.h"

static struct wl_shm* shm;
static struct wl_output* output;
static struct zwlr_screencopy_manager_v1* manager;
static uint32_t format, width, height, stride;
static int have_buffer, ready, failed;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, wl_shm_interface.name) == 0) {
    shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
  } else if (strcmp(interface, wl_output_interface.name) == 0 && !output) {
    output = wl_registry_bind(registry, name, &wl_output_interface, 1);
  } else if (strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0) {
    manager = wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1);
  }
}
static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}
static const struct wl_registry_listener registry_listener = {global, global_remove};

static void on_buffer(void* data, struct zwlr_screencopy_frame_v1* frame, uint32_t f, uint32_t w, uint32_t h,
                      uint32_t s) {
  (void)data;
  (void)frame;
  format = f, width = w, height = h, stride = s, have_buffer = 1;
}
static void on_flags(void* data, struct zwlr_screencopy_frame_v1* frame, uint32_t flags) {
  (void)data;
  (void)frame;
  (void)flags;
}
static void on_ready(void* data, struct zwlr_screencopy_frame_v1* frame, uint32_t hi, uint32_t lo, uint32_t ns) {
  (void)data;
  (void)frame;
  (void)hi;
  (void)lo;
  (void)ns;
  ready = 1;
}
static void on_failed(void* data, struct zwlr_screencopy_frame_v1* frame) {
  (void)data;
  (void)frame;
  failed = 1;
}
static const struct zwlr_screencopy_frame_v1_listener frame_listener = {on_buffer, on_flags, on_ready, on_failed};

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: velmiro-bench-sway-floor OUT.jpg\n");
    return 2;
  }
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) return fprintf(stderr, "no Wayland display\n"), 1;
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!shm || !output || !manager) return fprintf(stderr, "no wl_shm, output or screencopy\n"), 1;
  struct zwlr_screencopy_frame_v1* frame = zwlr_screencopy_manager_v1_capture_output(manager, 0, output);
  zwlr_screencopy_frame_v1_add_listener(frame, &frame_listener, NULL);
  while (!have_buffer && !failed && wl_display_dispatch(display) != -1) {
  }
  if (!have_buffer) return fprintf(stderr, "no buffer offered\n"), 1;
  size_t size = (size_t)stride * height;
  int fd = memfd_create("floor", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, (off_t)size) != 0) return perror("memfd"), 1;
  unsigned char* pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) return perror("mmap"), 1;
  struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, (int32_t)size);
  struct wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, (int32_t)width, (int32_t)height, (int32_t)stride, format);
  zwlr_screencopy_frame_v1_copy(frame, buffer);
  while (!ready && !failed && wl_display_dispatch(display) != -1) {
  }
  if (!ready) return fprintf(stderr, "the copy failed\n"), 1;
  /* XRGB8888 and ARGB8888 are B, G, R, X in memory on a little-endian machine;
   * the BGR variants are R, G, B, X. */
  int pixel_format = (format == WL_SHM_FORMAT_XBGR8888 || format == WL_SHM_FORMAT_ABGR8888) ? TJPF_RGBX : TJPF_BGRX;
  tjhandle jpeg = tjInitCompress();
  unsigned char* out = NULL;
  unsigned long out_size = 0;
  if (tjCompress2(jpeg, pixels, (int)width, (int)stride, (int)height, pixel_format, &out, &out_size, TJSAMP_420, 80, 0) != 0) {
    return fprintf(stderr, "encode: %s\n", tjGetErrorStr2(jpeg)), 1;
  }
  FILE* file = fopen(argv[1], "wb");
  if (!file || fwrite(out, 1, out_size, file) != out_size || fclose(file) != 0) return perror(argv[1]), 1;
  tjFree(out);
  tjDestroy(jpeg);
  return 0;
}
