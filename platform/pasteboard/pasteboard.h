// The general pasteboard (the desktop's clipboard) as plain text.
#pragma once

#include <optional>
#include <string>

namespace velmiro::platform {

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  virtual void clearContents() = 0;
  virtual void setString(const std::string& text) = 0;
};

// The display's clipboard through GDK; GTK must have been initialised. The
// text stays offered while the app runs (or until a clipboard manager takes it).
Pasteboard& generalPasteboard();

}  // namespace velmiro::platform
