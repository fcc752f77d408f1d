// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the program settles before the QApplication exists. The benchmark's
// reference window starts through the same calls, so that the two are
// compared as they start, not as two ways of starting Qt.

// Every widget here paints with the raster engine, so an OpenGL surface is
// never used; asking for one makes the xcb platform load its GLX integration,
// which maps Mesa's software renderer and libLLVM: about 50 MB resident and
// most of the time the window takes to show. A GL integration the operator's
// environment names is still loaded.
void paint_without_opengl();

// While the window is built, the menu bar and the accessibility bridge each
// ask for the session bus. With none to be had, libdbus forks to run a
// dbus-launch that is not there while the window waits; "disabled:" fails at
// once, and Qt keeps that answer for the rest of the run. Returns whether it
// was set, to be undone by session_bus_search_back() as soon as the window
// stands: the programs the window starts (avrdude, the browser) get the
// environment as it was.
bool skip_session_bus_search();
void session_bus_search_back(bool skipped);
