// CWnd: the base of windows that can own a message box. The
// controller CInstallerDlg derives from it and returns its window
// title, which messageBox uses as the title of every box.
#pragma once

#include "platform/wide_string.h"

class CWnd {
 public:
  // Virtual: a window may be owned and destroyed through its base.
  virtual ~CWnd() = default;

  // The title for the owner's message boxes; CWnd's own is empty.
  virtual WString getTitle() { return WString(); }
};
