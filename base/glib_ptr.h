// Ownership of GLib and GObject values as C++ types, in the spirit of g_autoptr.
//
//   GRef<T>      one strong GObject reference (g_object_ref / g_object_unref);
//                `GRef<T>::adopt(p)` takes a reference the caller already owns
//                ("transfer full"), `GRef<T>::share(p)` adds one ("transfer none"),
//                `GRef<T>::sink(p)` takes a floating reference (a new widget)
//                or adds one when it is not floating.
//   GVariantRef  one GVariant reference; a floating variant is sunk on adoption.
//   GOwned<T, F> any other owned pointer, released by F (g_free, g_bytes_unref,
//                g_hash_table_unref, ...), with the common ones named below.
//   GErrorSlot   the `GError**` out-parameter: pass `error.out()`, read `error`.
//
// Every type is move-only except the reference-counted ones, which copy by
// adding a reference. `release()` hands the value back to C without releasing it.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace velmiro {

// What the reference-counted types share: one counted reference of a T, added
// by `Ref` as a copy is made and given back by `Unref`.
template <typename Self, typename T, auto Ref, auto Unref>
class GCounted {
 public:
  GCounted() = default;
  GCounted(std::nullptr_t) {}
  ~GCounted() { reset(); }

  GCounted(const GCounted& other) : value_(other.value_ ? static_cast<T*>(Ref(other.value_)) : nullptr) {}
  GCounted(GCounted&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  GCounted& operator=(const GCounted& other) {
    if (this != &other) *this = GCounted(other);
    return *this;
  }
  GCounted& operator=(GCounted&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
  }

  T* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  T* release() { return std::exchange(value_, nullptr); }
  void reset() {
    if (T* value = std::exchange(value_, nullptr)) Unref(value);
  }

 protected:
  // The reference `take` makes of `value` (none for null).
  template <typename Take>
  static Self made(T* value, Take take) {
    Self self;
    static_cast<GCounted&>(self).value_ = value ? static_cast<T*>(take(value)) : nullptr;
    return self;
  }

 private:
  T* value_ = nullptr;
};

template <typename T>
class GRef : public GCounted<GRef<T>, T, g_object_ref, g_object_unref> {
  using Counted = GCounted<GRef<T>, T, g_object_ref, g_object_unref>;

 public:
  using Counted::Counted;

  // Takes over a reference the caller owns (a "transfer full" return value).
  static GRef adopt(T* object) {
    return Counted::made(object, [](T* owned) { return owned; });
  }
  // Adds a reference to an object someone else owns ("transfer none").
  static GRef share(T* object) { return Counted::made(object, g_object_ref); }
  // Sinks a floating reference (g_object_ref_sink): owned here either way.
  static GRef sink(T* object) { return Counted::made(object, g_object_ref_sink); }

  T* operator->() const { return this->get(); }
};

class GVariantRef : public GCounted<GVariantRef, GVariant, g_variant_ref, g_variant_unref> {
  using Counted = GCounted<GVariantRef, GVariant, g_variant_ref, g_variant_unref>;

 public:
  using Counted::Counted;

  // Takes over an owned reference; a floating variant (a fresh g_variant_new_*)
  // is sunk, so it is owned here either way.
  static GVariantRef adopt(GVariant* value) { return made(value, g_variant_take_ref); }
  static GVariantRef share(GVariant* value) { return made(value, g_variant_ref_sink); }
};

template <auto Release>
struct GDeleter {
  template <typename T>
  void operator()(T* value) const {
    if (value) Release(value);
  }
};

template <typename T, auto Release>
using GOwned = std::unique_ptr<T, GDeleter<Release>>;

using GCharPtr = GOwned<char, g_free>;
using GStrvPtr = GOwned<char*, g_strfreev>;
using GBytesPtr = GOwned<GBytes, g_bytes_unref>;
using GHashTablePtr = GOwned<GHashTable, g_hash_table_unref>;
using GVariantIterPtr = GOwned<GVariantIter, g_variant_iter_free>;
using GKeyFilePtr = GOwned<GKeyFile, g_key_file_unref>;
using GMainLoopPtr = GOwned<GMainLoop, g_main_loop_unref>;
using GMainContextPtr = GOwned<GMainContext, g_main_context_unref>;
using GSourcePtr = GOwned<GSource, g_source_unref>;
using GDirPtr = GOwned<GDir, g_dir_close>;

// A source attached to a context: released, it is destroyed (taken off its
// context, its callback never runs again) and its reference given back.
inline void destroySource(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}
using GAttachedSource = GOwned<GSource, destroySource>;

// A GList that owns its items as well: object references, or g_free'd strings.
inline void freeObjectList(GList* list) { g_list_free_full(list, g_object_unref); }
inline void freeStringList(GList* list) { g_list_free_full(list, g_free); }
using GObjectListPtr = GOwned<GList, freeObjectList>;
using GStringListPtr = GOwned<GList, freeStringList>;

// A string GLib returned with "transfer full", as std::string ("" for null).
inline std::string takeString(char* value) {
  GCharPtr owned(value);
  return owned ? std::string(owned.get()) : std::string();
}

class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  GErrorSlot(GErrorSlot&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
  ~GErrorSlot() { clear(); }

  // For the call's `GError**`: any earlier error is released first.
  GError** out() {
    clear();
    return &error_;
  }
  GError* get() const { return error_; }
  GError* operator->() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  bool matches(GQuark domain, int code) const { return g_error_matches(error_, domain, code); }
  std::string message() const { return error_ && error_->message ? error_->message : std::string(); }
  GError* release() { return std::exchange(error_, nullptr); }
  void clear() { g_clear_error(&error_); }

 private:
  GError* error_ = nullptr;
};

}  // namespace velmiro
