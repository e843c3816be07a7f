// The door between the program and its window: the window, with Qt's widget and GUI
// libraries, is a module of its own that the program loads only when it opens the window,
// so that running without one (--once, --headless, --sign-in, --help, --version) starts
// without them. Plain C, no Qt: the program includes it without linking the window.
#pragma once

extern "C" {

// What the program hands to the window.
struct QuilletWindowStart {
  int argc;                   // argv[0] and the toolkit's own options
  char** argv;                // with a null pointer after the last
  const char* settings_file;  // --settings, or null for the default settings file
  const char* version;        // the program's version
};

// Runs the window until it closes; returns the program's exit code.
using QuilletRunWindowFunction = int (*)(const QuilletWindowStart* start);

}  // extern "C"

// The module's file name, and the name of its entry (a QuilletRunWindowFunction).
inline constexpr char kWindowModuleFile[] = "quillet-window.so";
inline constexpr char kWindowModuleEntry[] = "QuilletRunWindow";
