#pragma once

// On an X display that no window manager or Xlib toolkit has used yet, the window-manager atoms
// (WM_PROTOCOLS, WM_STATE, ...) do not exist. The framework only looks them up when it makes its first
// window and then passes None for them, which the X server answers with BadAtom, and a host that keeps
// Xlib's default error handler ends there. Making them beforehand, through a connection of our own kept
// for the process's lifetime (so a server reset cannot take them away), leaves nothing to miss.
// The plug-in binaries call it as they load (PluginLoadAtoms.cpp), before the framework's message thread
// opens its display. Does nothing off X11 or without a display; once per process.
void makeWindowManagerAtoms();
