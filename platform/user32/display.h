#pragma once
// The screen. By default the layer is headless: windows are drawn into
// memory only (tests render them to pictures). A program that connects to
// the X display named by DISPLAY gets a real X window for each shown
// top-level window, showing its pixels; mouse and keyboard input comes back
// through the owning thread's message queue. A layered window's colour key
// becomes an X shape mask where the server has the shape extension.
namespace ui {

// Connects once; true when windows are shown on the display from now on.
// False (and the layer stays headless) when DISPLAY is unset or the
// display cannot be opened.
bool ConnectDisplay();
bool DisplayConnected();

}  // namespace ui
