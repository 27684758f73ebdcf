/* The floors under a display observation on GNOME, written against the
 * compositor's own screen-cast interface and PipeWire, nothing else:
 *
 *   velmiro-bench-gnome-floor oneshot OUT.jpg
 *     start a cast of the primary monitor, take its first frame, encode it
 *     (TurboJPEG, quality 80) to OUT.jpg, stop: a whole one-shot capture.
 *   velmiro-bench-gnome-floor steady N OUT.jpg
 *     start one cast and take its first frame, then encode that frame, held
 *     from the running stream, N times; prints the median milliseconds of one
 *     encode. (The compositor sends a frame only when the screen changes: on
 *     a still screen the newest frame of a running stream is the one held.)
 *
 * Exits 0 only when every frame arrived and was encoded. */
#include <gio/gio.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <turbojpeg.h>

#define CAST "org.gnome.Mutter.ScreenCast"

static guint32 node_id;

static void on_stream_added(GDBusConnection* c, const gchar* sender, const gchar* path, const gchar* iface,
                            const gchar* signal, GVariant* parameters, gpointer data) {
  (void)c, (void)sender, (void)path, (void)iface, (void)signal, (void)data;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) g_variant_get(parameters, "(u)", &node_id);
}

static GVariant* call(GDBusConnection* bus, const char* path, const char* iface, const char* method, GVariant* args) {
  GError* error = NULL;
  GVariant* out = g_dbus_connection_call_sync(bus, CAST, path, iface, method, args, NULL, G_DBUS_CALL_FLAGS_NONE,
                                              5000, NULL, &error);
  if (!out) {
    fprintf(stderr, "%s: %s\n", method, error->message);
    exit(1);
  }
  return out;
}

/* Starts a cast of the primary monitor; sets *session and returns the node. */
static guint32 start_cast(GDBusConnection* bus, gchar** session) {
  GVariant* r = call(bus, "/org/gnome/Mutter/ScreenCast", CAST, "CreateSession", g_variant_new_parsed("(@a{sv} {},)"));
  g_variant_get(r, "(o)", session);
  g_variant_unref(r);
  r = call(bus, *session, CAST ".Session", "RecordMonitor", g_variant_new_parsed("('', {'cursor-mode': <uint32 0>})"));
  gchar* stream = NULL;
  g_variant_get(r, "(o)", &stream);
  g_variant_unref(r);
  node_id = 0;
  guint id = g_dbus_connection_signal_subscribe(bus, CAST, CAST ".Stream", "PipeWireStreamAdded", stream, NULL,
                                                G_DBUS_SIGNAL_FLAGS_NONE, on_stream_added, NULL, NULL);
  g_variant_unref(call(bus, *session, CAST ".Session", "Start", NULL));
  gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!node_id && g_get_monotonic_time() < until) g_main_context_iteration(NULL, TRUE);
  g_dbus_connection_signal_unsubscribe(bus, id);
  g_free(stream);
  if (!node_id) fprintf(stderr, "no stream in 5 s\n"), exit(1);
  return node_id;
}

struct grab {
  struct pw_main_loop* loop;
  struct pw_stream* stream;
  struct spa_video_info_raw format;
  int have_format, wanted, taken;
  const char* out;
  double* millis;
  struct timespec asked;
  tjhandle jpeg;
};

static double since(const struct timespec* t) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - t->tv_sec) * 1e3 + (double)(now.tv_nsec - t->tv_nsec) / 1e6;
}

static void on_param(void* data, uint32_t id, const struct spa_pod* param) {
  struct grab* g = data;
  if (!param || id != SPA_PARAM_Format || spa_format_video_raw_parse(param, &g->format) < 0) return;
  g->have_format = 1;
  uint8_t buffer[256];
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const struct spa_pod* params[1] = {spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd)))};
  pw_stream_update_params(g->stream, params, 1);
}

static void on_process(void* data) {
  struct grab* g = data;
  struct pw_buffer* b = pw_stream_dequeue_buffer(g->stream);
  if (!b) return;
  struct spa_data* d = b->buffer->n_datas ? &b->buffer->datas[0] : NULL;
  while (d && d->data && d->chunk && d->chunk->size > 0 && g->have_format && g->taken < g->wanted) {
    int w = (int)g->format.size.width, h = (int)g->format.size.height;
    int stride = d->chunk->stride ? d->chunk->stride : w * 4;
    int rgb = g->format.format == SPA_VIDEO_FORMAT_RGBx || g->format.format == SPA_VIDEO_FORMAT_RGBA;
    unsigned char* jpeg = NULL;
    unsigned long size = 0;
    if (tjCompress2(g->jpeg, (unsigned char*)d->data + d->chunk->offset, w, stride, h, rgb ? TJPF_RGBX : TJPF_BGRX,
                    &jpeg, &size, TJSAMP_420, 80, 0) != 0) {
      fprintf(stderr, "encode: %s\n", tjGetErrorStr2(g->jpeg));
      exit(1);
    }
    FILE* f = fopen(g->out, "wb");
    if (!f || fwrite(jpeg, 1, size, f) != size || fclose(f) != 0) perror(g->out), exit(1);
    tjFree(jpeg);
    g->millis[g->taken++] = since(&g->asked);
    clock_gettime(CLOCK_MONOTONIC, &g->asked);
  }
  pw_stream_queue_buffer(g->stream, b);
  if (g->taken >= g->wanted) pw_main_loop_quit(g->loop);
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  int steady = argc == 4 && strcmp(argv[1], "steady") == 0;
  if (!steady && !(argc == 3 && strcmp(argv[1], "oneshot") == 0)) {
    fprintf(stderr, "usage: velmiro-bench-gnome-floor oneshot OUT.jpg | steady N OUT.jpg\n");
    return 2;
  }
  struct grab g = {0};
  g.wanted = steady ? atoi(argv[2]) + 1 : 1; /* steady: the first encode comes with the cast's start, untimed */
  g.out = argv[argc - 1];
  g.millis = calloc((size_t)g.wanted, sizeof(double));
  g.jpeg = tjInitCompress();
  clock_gettime(CLOCK_MONOTONIC, &g.asked);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, NULL);
  if (!bus || g.wanted < 1) return fprintf(stderr, "no session bus\n"), 1;
  gchar* session = NULL;
  guint32 node = start_cast(bus, &session);
  pw_init(NULL, NULL);
  g.loop = pw_main_loop_new(NULL);
  struct pw_context* context = pw_context_new(pw_main_loop_get_loop(g.loop), NULL, 0);
  struct pw_core* core = pw_context_connect(context, NULL, 0);
  if (!core) return fprintf(stderr, "no PipeWire\n"), 1;
  g.stream = pw_stream_new(core, "floor", pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                            "Capture", PW_KEY_MEDIA_ROLE, "Screen", NULL));
  static const struct pw_stream_events events = {PW_VERSION_STREAM_EVENTS, .param_changed = on_param,
                                                 .process = on_process};
  struct spa_hook listener;
  pw_stream_add_listener(g.stream, &listener, &events, &g);
  uint8_t buffer[1024];
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  struct spa_rectangle preferred = SPA_RECTANGLE(1920, 1080), smallest = SPA_RECTANGLE(1, 1),
                       largest = SPA_RECTANGLE(16384, 16384);
  struct spa_fraction none = SPA_FRACTION(0, 1), most = SPA_FRACTION(1000, 1);
  const struct spa_pod* params[1] = {spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&preferred, &smallest, &largest),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&none, &none, &most))};
  if (pw_stream_connect(g.stream, PW_DIRECTION_INPUT, node, PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS,
                        params, 1) != 0) {
    return fprintf(stderr, "pw_stream_connect failed\n"), 1;
  }
  pw_main_loop_run(g.loop);
  g_variant_unref(call(bus, session, CAST ".Session", "Stop", NULL));
  if (g.taken < g.wanted) return fprintf(stderr, "%d of %d frames\n", g.taken, g.wanted), 1;
  if (steady) {
    qsort(g.millis + 1, (size_t)(g.wanted - 1), sizeof(double), by_value);
    printf("%.2f\n", g.millis[1 + (g.wanted - 2) / 2]);
  }
  return 0;
}
