// CWnd: the base of windows that can own a message box. The
// controller CInstallerDlg derives from it and returns its window
// title, which messageBox uses as the title of every box, and its window,
// which every box belongs to.
#pragma once

#include <gtk/gtk.h>

#include "platform/wide_string.h"

class CWnd {
 public:
  // Virtual: a window may be owned and destroyed through its base.
  virtual ~CWnd() = default;

  // The title for the owner's message boxes; CWnd's own is empty.
  virtual WString getTitle() { return WString(); }

  // The window the owner's message boxes are transient for and centred on;
  // null (CWnd's own) when there is none yet, and the boxes stand alone.
  virtual GtkWindow* getParentWindow() { return nullptr; }
};
