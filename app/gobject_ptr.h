// Owners of GLib-family resources, so that every reference the wizard takes is
// given back exactly once, on every path, and LeakSanitizer has nothing to
// report.
//
// Widgets are not held here: a widget put into a container belongs to it, and
// a top-level window (dialogs included) is owned by GTK until
// gtk_widget_destroy; those follow GTK's own rules.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <utility>

// Owns one reference to a GObject of type T (GdkPixbuf, PangoLayout, ...) and
// drops it with g_object_unref on destruction or reset. Move-only: two owners
// of one reference would drop it twice. Main thread for GTK objects, as the
// object's own rules say; the owner itself adds no locking.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over `object`'s reference (one the caller owned, such as the
  // result of a *_new function); null is allowed.
  explicit GObjectPtr(T* object) : object_(object) {}
  ~GObjectPtr() { reset(); }

  GObjectPtr(GObjectPtr&& other) noexcept : object_(other.release()) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;

  // The object, still owned here; null when empty.
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Gives the reference to the caller, who must drop it; this becomes empty.
  T* release() { return std::exchange(object_, nullptr); }

  // Drops the reference held (if any) and takes over `object`'s.
  void reset(T* object = nullptr) {
    T* old = std::exchange(object_, object);
    if (old != nullptr) g_object_unref(old);
  }

 private:
  T* object_ = nullptr;
};

// Owns a string that GLib or GTK allocated for the caller (g_strdup,
// gtk_file_chooser_get_filename, ...) and frees it with g_free. Move-only.
class GCharPtr {
 public:
  GCharPtr() = default;
  // Takes over `text`; null is allowed.
  explicit GCharPtr(gchar* text) : text_(text) {}
  ~GCharPtr() { g_free(text_); }

  GCharPtr(GCharPtr&& other) noexcept : text_(other.release()) {}
  GCharPtr& operator=(GCharPtr&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  GCharPtr(const GCharPtr&) = delete;
  GCharPtr& operator=(const GCharPtr&) = delete;

  // The text, still owned here; null when empty.
  gchar* get() const { return text_; }
  explicit operator bool() const { return text_ != nullptr; }

  // Gives the string to the caller, who must g_free it; this becomes empty.
  gchar* release() { return std::exchange(text_, nullptr); }

  // Frees the string held (if any) and takes over `text`.
  void reset(gchar* text = nullptr) { g_free(std::exchange(text_, text)); }

 private:
  gchar* text_ = nullptr;
};
