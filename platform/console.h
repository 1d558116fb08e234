// The terminal side of console output: whether a descriptor is a terminal,
// how wide it is, and writing text to a descriptor. The text itself comes in
// the locale's encoding from narrow_console (text_utils.h).
//
// Any thread; nothing here keeps state.
#pragma once

#include <string>

// True when `fd` is open on a terminal.
bool is_terminal(int fd);

// The width in columns of the terminal open on `fd`, or 0 when it is no
// terminal or does not say (a pseudo-terminal nobody sized).
int terminal_columns(int fd);

// Writes all of `text` to `fd`, resuming after interruptions. False when the
// descriptor refuses it (errno set); console output is best effort, so
// callers usually go on.
bool write_text(int fd, const std::string& text);
