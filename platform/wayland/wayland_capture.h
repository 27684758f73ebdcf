// What the captures on Wayland desktops share: the displays are the
// compositor's outputs, identified by a hash of their names
// (platform/wayland/wayland_client.h), and each stream makes its one frame on a
// thread of its own and hands it to the output from there. Private to this
// folder.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/capture/capture.h"
#include "platform/wayland/wayland_client.h"

namespace velmiro::platform::capture {

// Makes the one frame of a stream's content by the deadline, at the content's
// own size or already at the stream's (then delivered as it is); throws
// CaptureError when it cannot. Runs on the stream's thread.
using FrameMaker = std::function<Image(const ContentFilter& filter, const StreamConfiguration& configuration,
                                       std::chrono::steady_clock::time_point deadline)>;

// The compositor's outputs, read afresh by a client of their own on the
// run's connection (bounds must be those of now); their wl_output is gone
// with that client.
std::vector<wayland::Output> readCurrentOutputs();

// Paints black every part of `image` (which shows `area` in global points)
// that one of the rectangles covers.
void leaveOut(Image& image, const Rect& area, const std::vector<Rect>& covering);

// A capture whose displays are the compositor's outputs (the main one the
// output at the origin of the global space, else the first) and whose
// streams make their frame with `make`.
std::unique_ptr<ScreenCapture> makeOutputsScreenCapture(FrameMaker make);

}  // namespace velmiro::platform::capture
