// The owners of GObject references and GLib strings: each reference they are
// given is dropped exactly once, whichever way the owner ends.
#include "app/gobject_ptr.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// A plain GObject that clears `alive` when it is finalised.
struct Watched {
  // g_object_new hands over one reference. The weak-ref callback runs only when the object is
  // finalised, so `alive` turns false exactly when that reference has been dropped. The lambda
  // captures nothing, so it converts to the plain callback GLib takes.
  Watched() : object(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr))) {
    g_object_weak_ref(object, [](gpointer data, GObject*) { *static_cast<bool*>(data) = false; },
                      &alive);
  }
  GObject* object;
  bool alive = true;
};

TEST(GObjectPtr, DropsItsReferenceOnceWhicheverWayItEnds) {
  struct Case {
    const char* name;
    // `end` gets the test's own owner by rvalue reference, so anything left in it is still dropped
    // when the test's scope closes.
    void (*end)(GObjectPtr<GObject>&& owner);
  } cases[] = {
      {"destroyed", [](GObjectPtr<GObject>&& owner) { GObjectPtr<GObject> gone(std::move(owner)); }},
      {"reset", [](GObjectPtr<GObject>&& owner) { owner.reset(); }},
      {"reset to another", [](GObjectPtr<GObject>&& owner) {
         // The replacement stays in the test's owner until its scope closes, which is what the
         // check after `end` relies on.
         owner.reset(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
       }},
      {"moved over", [](GObjectPtr<GObject>&& owner) {
         GObjectPtr<GObject> other(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
         // `other` takes the watched reference and drops it as the lambda returns.
         other = std::move(owner);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watched watched;
    {
      GObjectPtr<GObject> owner(watched.object);
      EXPECT_EQ(owner.get(), watched.object);
      c.end(std::move(owner));
      // After any ending the owner holds null or the replacement, never the watched object.
      EXPECT_TRUE(owner.get() == nullptr || owner.get() != watched.object);
    }
    // The single reference from g_object_new went to the owner without an extra ref, so one drop
    // finalises the object.
    EXPECT_FALSE(watched.alive);
  }
}

TEST(GObjectPtr, ReleaseHandsTheReferenceOver) {
  Watched watched;
  GObject* released = nullptr;
  {
    GObjectPtr<GObject> owner(watched.object);
    released = owner.release();
    EXPECT_FALSE(owner);
  }
  // Destroying an owner that has released its reference leaves the object alive.
  EXPECT_TRUE(watched.alive);
  EXPECT_EQ(released, watched.object);
  // The caller now holds the only reference and must drop it.
  g_object_unref(released);
  EXPECT_FALSE(watched.alive);
}

TEST(GCharPtr, OwnsAndHandsOverGLibStrings) {
  GCharPtr text(g_strdup("kept"));
  EXPECT_STREQ(text.get(), "kept");
  GCharPtr moved(std::move(text));
  EXPECT_FALSE(text);
  EXPECT_STREQ(moved.get(), "kept");
  moved.reset(g_strdup("other"));
  EXPECT_STREQ(moved.get(), "other");
  gchar* released = moved.release();
  EXPECT_FALSE(moved);
  EXPECT_STREQ(released, "other");
  g_free(released);
}

}  // namespace
