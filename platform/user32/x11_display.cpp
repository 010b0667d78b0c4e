// The X11 display: one X window per shown top-level window, showing the
// window tree's surface. A thread of its own reads the X events and hands
// them to the owning threads as input (see RawInput); the owning threads
// put changed surfaces on screen when their queue runs dry. Every Xlib
// call is made under XLockDisplay; no window or drawing lock is held
// across one, except the drawing lock while a surface is copied out.
// Keys are looked up through the input method; the clipboard of the
// process is the display's CLIPBOARD selection (a hidden window holds it).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/shape.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/gdi32/gdi_driver.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/display.h"
#include "platform/user32/window_internal.h"

namespace ui {
namespace {

struct XWindow {
  Window window = 0;
  XIC input = nullptr;  // the input context keys are looked up in, null without an input method
  DWORD thread = 0;
  std::uint64_t presented = ~std::uint64_t(0);  // surface version on screen; ~0: none yet
  std::vector<unsigned char> shape;             // the mask last set
};

struct Connection {
  std::mutex mutex;  // the two maps and the cursor cache
  Display* display = nullptr;
  int screen = 0;
  Visual* visual = nullptr;
  int depth = 24;
  bool shapes = false;
  XIM inputMethod = nullptr;
  Atom deleteWindow = 0, protocols = 0, motifHints = 0, netWmName = 0, utf8 = 0;
  // The CLIPBOARD selection: the window that holds it for this process and
  // receives what other clients send, and the answer a read waits for.
  Window selectionWindow = 0;
  Atom clipboard = 0, targets = 0, selectionProperty = 0;
  std::condition_variable selectionArrived;
  bool selectionAnswered = false;
  std::optional<std::string> selectionText;  // UTF-8, or none when refused
  std::unordered_map<HWND, XWindow> windows;
  std::unordered_map<Window, HWND> byX;
  std::unordered_map<HCURSOR, Cursor> cursors;
  HWND pointerWindow = nullptr;
};

Connection& C() {
  static auto* c = new Connection;
  return *c;
}

struct DisplayLock {
  explicit DisplayLock(Display* d) : d_(d) { XLockDisplay(d_); }
  ~DisplayLock() { XUnlockDisplay(d_); }
  Display* d_;
};

// 0x00RRGGBB pixels in the layout of the visual.
void ToVisual(const Visual* v, std::vector<std::uint32_t>& pixels) {
  if (v->red_mask == 0xFF0000 && v->green_mask == 0xFF00 && v->blue_mask == 0xFF) return;
  auto place = [](std::uint32_t value8, unsigned long mask) {
    if (!mask) return 0ul;
    int shift = 0, bits = 0;
    while (!((mask >> shift) & 1)) ++shift;
    while ((mask >> (shift + bits)) & 1) ++bits;
    return ((unsigned long)(value8 >> (8 - std::min(bits, 8))) << shift) & mask;
  };
  for (auto& p : pixels) {
    p = std::uint32_t(place((p >> 16) & 0xFF, v->red_mask) | place((p >> 8) & 0xFF, v->green_mask) |
                      place(p & 0xFF, v->blue_mask));
  }
}

void CreateXWindow(HWND hwnd, XWindow& xw) {
  Connection& c = C();
  RECT r{};
  GetWindowRect(hwnd, &r);
  const int w = std::max<int>(1, r.right - r.left), h = std::max<int>(1, r.bottom - r.top);
  WCHAR title[512] = {};
  GetWindowTextW(hwnd, title, 512);
  const std::string name = win::Utf16ToUtf8(win::View(title));
  HWND owner = GetWindow(hwnd, GW_OWNER);
  Window ownerX = 0;
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.windows.find(owner); it != c.windows.end()) ownerX = it->second.window;
  }

  DisplayLock lock(c.display);
  XSetWindowAttributes a{};
  a.background_pixmap = None;
  a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                 KeyReleaseMask | LeaveWindowMask | StructureNotifyMask;
  xw.window = XCreateWindow(c.display, RootWindow(c.display, c.screen), r.left, r.top, unsigned(w), unsigned(h), 0,
                            c.depth, InputOutput, c.visual, CWBackPixmap | CWEventMask, &a);
  XSizeHints* size = XAllocSizeHints();
  size->flags = PPosition | USPosition | PMinSize | PMaxSize;
  size->x = r.left;
  size->y = r.top;
  size->min_width = size->max_width = w;
  size->min_height = size->max_height = h;
  XSetWMNormalHints(c.display, xw.window, size);
  XFree(size);
  XStoreName(c.display, xw.window, name.c_str());
  XChangeProperty(c.display, xw.window, c.netWmName, c.utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(name.data()), int(name.size()));
  XClassHint cls{const_cast<char*>("qvarcbkp"), const_cast<char*>("Keystone")};
  XSetClassHint(c.display, xw.window, &cls);
  XSetWMProtocols(c.display, xw.window, &c.deleteWindow, 1);
  // Every window draws its own frame (a caption, or the skin): no decorations.
  long hints[5] = {2, 0, 0, 0, 0};
  XChangeProperty(c.display, xw.window, c.motifHints, c.motifHints, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
  if (ownerX) XSetTransientForHint(c.display, xw.window, ownerX);
  if (c.inputMethod) {
    xw.input = XCreateIC(c.inputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, xw.window,
                         XNFocusWindow, xw.window, nullptr);
  }
}

void Shown(HWND hwnd, bool shown) {
  Connection& c = C();
  XWindow xw;
  bool exists;
  {
    std::lock_guard lock(c.mutex);
    auto it = c.windows.find(hwnd);
    exists = it != c.windows.end();
    if (exists) xw = it->second;
  }
  if (!shown) {
    if (exists) {
      DisplayLock lock(c.display);
      XUnmapWindow(c.display, xw.window);
      XFlush(c.display);
    }
    return;
  }
  if (!exists) {
    xw.thread = GetWindowThreadProcessId(hwnd, nullptr);
    CreateXWindow(hwnd, xw);
  }
  xw.presented = ~std::uint64_t(0);
  {
    std::lock_guard lock(c.mutex);
    c.windows[hwnd] = xw;
    c.byX[xw.window] = hwnd;
  }
  DisplayLock lock(c.display);
  XMapRaised(c.display, xw.window);
  XFlush(c.display);
}

void Geometry(HWND hwnd) {
  Connection& c = C();
  Window window;
  {
    std::lock_guard lock(c.mutex);
    auto it = c.windows.find(hwnd);
    if (it == c.windows.end()) return;
    window = it->second.window;
    it->second.presented = ~std::uint64_t(0);
  }
  RECT r{};
  GetWindowRect(hwnd, &r);
  DisplayLock lock(c.display);
  XMoveResizeWindow(c.display, window, r.left, r.top, unsigned(std::max<LONG>(1, r.right - r.left)),
                    unsigned(std::max<LONG>(1, r.bottom - r.top)));
  XFlush(c.display);
}

void Destroyed(HWND hwnd) {
  Connection& c = C();
  Window window;
  XIC input;
  {
    std::lock_guard lock(c.mutex);
    auto it = c.windows.find(hwnd);
    if (it == c.windows.end()) return;
    window = it->second.window;
    input = it->second.input;
    c.byX.erase(window);
    c.windows.erase(it);
    if (c.pointerWindow == hwnd) c.pointerWindow = nullptr;
  }
  DisplayLock lock(c.display);
  if (input) XDestroyIC(input);
  XDestroyWindow(c.display, window);
  XFlush(c.display);
}

// The mask of a layered window's colour key, one bit a pixel (set: shown),
// rows padded to bytes, lowest bit first.
std::vector<unsigned char> ShapeOf(const Image& image, COLORREF key) {
  const std::uint32_t keyPixel = detail::ToArgb(key) & 0xFFFFFF;
  const int stride = (image.width + 7) / 8;
  std::vector<unsigned char> mask(size_t(stride) * size_t(image.height), 0);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if ((image.at(x, y) & 0xFFFFFF) != keyPixel) mask[size_t(y) * size_t(stride) + size_t(x / 8)] |= 1 << (x % 8);
    }
  }
  return mask;
}

void Present(DWORD threadId) {
  Connection& c = C();
  std::vector<std::pair<HWND, XWindow>> mine;
  {
    std::lock_guard lock(c.mutex);
    for (auto& [hwnd, xw] : c.windows) {
      if (xw.thread == threadId) mine.emplace_back(hwnd, xw);
    }
  }
  for (auto& [hwnd, xw] : mine) {
    if (!IsWindowVisible(hwnd)) continue;
    auto surface = detail::SurfaceOf(hwnd);
    if (!surface) continue;
    std::uint64_t version = 0;
    detail::CopySurface(*surface, nullptr, &version);
    if (version == xw.presented) continue;
    Image image;
    detail::CopySurface(*surface, &image, &version);
    COLORREF key = 0;
    DWORD flags = 0;
    const bool keyed = c.shapes && GetLayeredWindowAttributes(hwnd, &key, nullptr, &flags) && (flags & LWA_COLORKEY);
    std::vector<unsigned char> shape = keyed ? ShapeOf(image, key) : std::vector<unsigned char>();
    std::vector<std::uint32_t> pixels = std::move(image.pixels);
    for (auto& p : pixels) p &= 0xFFFFFF;
    ToVisual(c.visual, pixels);
    {
      DisplayLock lock(c.display);
      if (shape != xw.shape) {
        if (keyed) {
          Pixmap mask = XCreateBitmapFromData(c.display, xw.window, reinterpret_cast<const char*>(shape.data()),
                                              unsigned(image.width), unsigned(image.height));
          XShapeCombineMask(c.display, xw.window, ShapeBounding, 0, 0, mask, ShapeSet);
          XFreePixmap(c.display, mask);
        } else {
          XShapeCombineMask(c.display, xw.window, ShapeBounding, 0, 0, None, ShapeSet);
        }
      }
      XImage* ximage = XCreateImage(c.display, c.visual, unsigned(c.depth), ZPixmap, 0,
                                    reinterpret_cast<char*>(pixels.data()), unsigned(image.width),
                                    unsigned(image.height), 32, image.width * 4);
      if (ximage) {
        ximage->byte_order = LSBFirst;
        XPutImage(c.display, xw.window, DefaultGC(c.display, c.screen), ximage, 0, 0, 0, 0, unsigned(image.width),
                  unsigned(image.height));
        ximage->data = nullptr;  // the pixels are ours
        XDestroyImage(ximage);
      }
      XFlush(c.display);
    }
    std::lock_guard lock(c.mutex);
    if (auto it = c.windows.find(hwnd); it != c.windows.end() && it->second.window == xw.window) {
      it->second.presented = version;
      it->second.shape = std::move(shape);
    }
  }
}

// An X cursor for ours: the system's own shapes by their names, ours from
// their pictures in two colours (dark pixels black, the rest white).
Cursor XCursorFor(HCURSOR cursor) {
  Connection& c = C();
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.cursors.find(cursor); it != c.cursors.end()) return it->second;
  }
  Cursor x = 0;
  IconImage picture;
  const UINT_PTR system = detail::SystemCursorId(cursor);
  if (system == 0 && detail::IconPixels(cursor, &picture) && picture.image.width > 0) {
    const Image& img = picture.image;
    const int stride = (img.width + 7) / 8;
    std::vector<unsigned char> source(size_t(stride) * size_t(img.height)), mask(source.size());
    for (int y = 0; y < img.height; ++y) {
      for (int px = 0; px < img.width; ++px) {
        const std::uint32_t p = img.at(px, y);
        if ((p >> 24) < 128) continue;
        const unsigned light = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
        const size_t at = size_t(y) * size_t(stride) + size_t(px / 8);
        mask[at] |= 1 << (px % 8);
        if (light < 384) source[at] |= 1 << (px % 8);
      }
    }
    DisplayLock lock(c.display);
    Window root = RootWindow(c.display, c.screen);
    Pixmap s = XCreateBitmapFromData(c.display, root, reinterpret_cast<const char*>(source.data()), unsigned(img.width),
                                     unsigned(img.height));
    Pixmap m = XCreateBitmapFromData(c.display, root, reinterpret_cast<const char*>(mask.data()), unsigned(img.width),
                                     unsigned(img.height));
    XColor black{}, white{};
    white.red = white.green = white.blue = 0xFFFF;
    x = XCreatePixmapCursor(c.display, s, m, &black, &white, unsigned(picture.hotX), unsigned(picture.hotY));
    XFreePixmap(c.display, s);
    XFreePixmap(c.display, m);
  } else {
    const unsigned shape = system == 32649 ? XC_hand2 : system == 32514 ? XC_watch : system == 32513 ? XC_xterm : XC_left_ptr;
    DisplayLock lock(c.display);
    x = XCreateFontCursor(c.display, shape);
  }
  std::lock_guard lock(c.mutex);
  c.cursors[cursor] = x;
  return x;
}

void ChangeCursor(HCURSOR cursor) {
  Connection& c = C();
  Window window = 0;
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.windows.find(c.pointerWindow); it != c.windows.end()) window = it->second.window;
  }
  if (!window || !cursor) return;
  const Cursor x = XCursorFor(cursor);
  DisplayLock lock(c.display);
  XDefineCursor(c.display, window, x);
  XFlush(c.display);
}

// The MK_ flags of an X pointer state.
WPARAM MouseKeys(unsigned state) {
  return ((state & Button1Mask) ? MK_LBUTTON : 0) | ((state & Button3Mask) ? MK_RBUTTON : 0) |
         ((state & ShiftMask) ? MK_SHIFT : 0) | ((state & ControlMask) ? MK_CONTROL : 0);
}

// One X event as what the owning thread should hear; made under the
// display lock, delivered after it is released.
struct Pending {
  HWND hwnd = nullptr;
  UINT message = 0;
  int x = 0, y = 0;
  WPARAM wParam = 0;
  bool expose = false;
  bool close = false;
  bool key = false;  // a key: its keysym, whether pressed, and the text it made
  KeySym keysym = 0;
  bool press = false;
  std::u16string text;
};

// The keysym of a key event and, for a press, the text the input method
// (or, without one, the Latin-1 lookup) makes of it.
void LookUpKey(XKeyEvent& key, XIC input, Pending& e) {
  e.key = true;
  e.press = key.type == KeyPress;
  if (!e.press) {
    XLookupString(&key, nullptr, 0, &e.keysym, nullptr);
    return;
  }
  std::string text(64, '\0');
  int n;
  if (input) {
    Status status = 0;
    n = Xutf8LookupString(input, &key, text.data(), int(text.size()), &e.keysym, &status);
    if (status == XBufferOverflow) {
      text.resize(size_t(n));
      n = Xutf8LookupString(input, &key, text.data(), int(text.size()), &e.keysym, &status);
    }
    if (status != XLookupChars && status != XLookupBoth) n = 0;
    e.text = win::Utf8ToUtf16(text.substr(0, size_t(std::max(n, 0))));
  } else {
    n = XLookupString(&key, text.data(), int(text.size()), &e.keysym, nullptr);
    for (int i = 0; i < n; ++i) e.text += char16_t(static_cast<unsigned char>(text[size_t(i)]));
  }
}

// ---- the CLIPBOARD selection

void ClaimClipboard() {
  Connection& c = C();
  DisplayLock lock(c.display);
  XSetSelectionOwner(c.display, c.clipboard, c.selectionWindow, CurrentTime);
  XFlush(c.display);
}

// Asks the holder of CLIPBOARD for its text as UTF-8 and waits for the
// answer (a second at most); false when this process holds it itself.
bool FetchClipboard(std::u16string* text) {
  Connection& c = C();
  {
    DisplayLock lock(c.display);
    const Window owner = XGetSelectionOwner(c.display, c.clipboard);
    if (owner == c.selectionWindow) return false;
    if (owner == None) {
      text->clear();
      return true;
    }
    {
      std::lock_guard maps(c.mutex);
      c.selectionAnswered = false;
      c.selectionText.reset();
    }
    XConvertSelection(c.display, c.clipboard, c.utf8, c.selectionProperty, c.selectionWindow, CurrentTime);
    XFlush(c.display);
  }
  std::unique_lock maps(c.mutex);
  if (!c.selectionArrived.wait_for(maps, std::chrono::seconds(1), [&] { return c.selectionAnswered; })) return false;
  *text = c.selectionText ? win::Utf8ToUtf16(*c.selectionText) : std::u16string();
  return true;
}

// An event of the selection window, under the display lock.
void SelectionEvent(Connection& c, XEvent& ev) {
  if (ev.type == SelectionClear) {
    detail::ClipboardTakenAway();
  } else if (ev.type == SelectionNotify) {
    std::optional<std::string> text;
    if (ev.xselection.property != None) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(c.display, c.selectionWindow, c.selectionProperty, 0, 1 << 24, True, AnyPropertyType,
                             &type, &format, &count, &after, &data) == Success && format == 8) {
        text = std::string(reinterpret_cast<const char*>(data), count);
      }
      if (data) XFree(data);
    }
    std::lock_guard maps(c.mutex);
    c.selectionText = std::move(text);
    c.selectionAnswered = true;
    c.selectionArrived.notify_all();
  } else if (ev.type == SelectionRequest) {
    // Another client reads what this process put on the clipboard.
    const XSelectionRequestEvent& r = ev.xselectionrequest;
    XSelectionEvent answer{};
    answer.type = SelectionNotify;
    answer.display = c.display;
    answer.requestor = r.requestor;
    answer.selection = r.selection;
    answer.target = r.target;
    answer.time = r.time;
    answer.property = r.property != None ? r.property : r.target;
    std::u16string held;
    const bool have = r.selection == c.clipboard && detail::HeldClipboardText(&held);
    if (have && r.target == c.targets) {
      const Atom offered[] = {c.targets, c.utf8, XA_STRING};
      XChangeProperty(c.display, r.requestor, answer.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 3);
    } else if (have && (r.target == c.utf8 || r.target == XA_STRING)) {
      std::string bytes;
      if (r.target == c.utf8) {
        bytes = win::Utf16ToUtf8(held);
      } else {
        for (char16_t ch : held) bytes += ch < 0x100 ? char(ch) : '?';
      }
      XChangeProperty(c.display, r.requestor, answer.property, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    } else {
      answer.property = None;
    }
    XSendEvent(c.display, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
  }
}

void ReadEvents() {
  Connection& c = C();
  const int fd = ConnectionNumber(c.display);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 200);
    std::vector<Pending> pending;
    {
      DisplayLock lock(c.display);
      while (XPending(c.display)) {
        XEvent ev;
        XNextEvent(c.display, &ev);
        // The input method may take events of its own (a compose sequence).
        if (XFilterEvent(&ev, None)) continue;
        if (ev.type == MappingNotify) {
          XRefreshKeyboardMapping(&ev.xmapping);
          continue;
        }
        if (ev.xany.window == c.selectionWindow) {
          SelectionEvent(c, ev);
          continue;
        }
        HWND hwnd = nullptr;
        XIC input = nullptr;
        {
          std::lock_guard maps(c.mutex);
          if (auto it = c.byX.find(ev.xany.window); it != c.byX.end()) {
            hwnd = it->second;
            if (auto w = c.windows.find(hwnd); w != c.windows.end()) input = w->second.input;
          }
        }
        if (!hwnd) continue;
        Pending e;
        e.hwnd = hwnd;
        switch (ev.type) {
          case Expose:
            if (ev.xexpose.count == 0) {
              e.expose = true;
              pending.push_back(e);
            }
            break;
          case MotionNotify: {
            // Only the latest position of a run of moves matters.
            XEvent next;
            while (XCheckTypedWindowEvent(c.display, ev.xmotion.window, MotionNotify, &next)) ev = next;
            e.message = WM_MOUSEMOVE;
            e.x = ev.xmotion.x;
            e.y = ev.xmotion.y;
            e.wParam = MouseKeys(ev.xmotion.state);
            pending.push_back(e);
            break;
          }
          case ButtonPress:
          case ButtonRelease: {
            const bool down = ev.type == ButtonPress;
            if (ev.xbutton.button == Button4 || ev.xbutton.button == Button5) {
              // A wheel notch is a press (and release) of button 4 (up) or 5.
              if (!down) break;
              e.message = WM_MOUSEWHEEL;
              e.x = ev.xbutton.x;
              e.y = ev.xbutton.y;
              const int delta = ev.xbutton.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA;
              e.wParam = MAKEWPARAM(WORD(MouseKeys(ev.xbutton.state)), WORD(SHORT(delta)));
              pending.push_back(e);
              break;
            }
            if (ev.xbutton.button == Button1) e.message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
            else if (ev.xbutton.button == Button3) e.message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
            else break;
            e.x = ev.xbutton.x;
            e.y = ev.xbutton.y;
            // The state is from before the event: the pressed button is added,
            // the released one taken away.
            e.wParam = MouseKeys(ev.xbutton.state) & ~WPARAM(MK_LBUTTON | MK_RBUTTON);
            if (down) e.wParam |= ev.xbutton.button == Button1 ? MK_LBUTTON : MK_RBUTTON;
            pending.push_back(e);
            break;
          }
          case LeaveNotify:
            if (ev.xcrossing.mode == NotifyNormal) {
              e.message = WM_MOUSELEAVE;
              pending.push_back(e);
            }
            break;
          case KeyPress:
          case KeyRelease:
            LookUpKey(ev.xkey, input, e);
            pending.push_back(e);
            break;
          case ClientMessage:
            if (Atom(ev.xclient.data.l[0]) == c.deleteWindow) {
              e.close = true;
              pending.push_back(e);
            }
            break;
          default:
            break;
        }
      }
    }
    for (const Pending& e : pending) {
      if (e.expose) {
        {
          std::lock_guard maps(c.mutex);
          if (auto it = c.windows.find(e.hwnd); it != c.windows.end()) it->second.presented = ~std::uint64_t(0);
        }
        PostMessageW(e.hwnd, WM_NULL, 0, 0);  // wakes the owner, which presents when idle
      } else if (e.close) {
        detail::PostRawInput(detail::RawInput{e.hwnd, WM_SYSCOMMAND, POINT{0, 0}, SC_CLOSE});
      } else if (e.key) {
        detail::PostKeyEvent(e.hwnd, e.keysym, e.press, e.text);
      } else {
        {
          std::lock_guard maps(c.mutex);
          c.pointerWindow = e.hwnd;
        }
        RECT r{};
        GetWindowRect(e.hwnd, &r);
        detail::PostRawInput(detail::RawInput{e.hwnd, e.message, POINT{r.left + e.x, r.top + e.y}, e.wParam});
      }
    }
  }
}

}  // namespace

bool ConnectDisplay() {
  static const bool connected = [] {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    XInitThreads();
    Connection& c = C();
    c.display = XOpenDisplay(name);
    if (!c.display) return false;
    c.screen = DefaultScreen(c.display);
    c.visual = DefaultVisual(c.display, c.screen);
    c.depth = DefaultDepth(c.display, c.screen);
    if (c.visual->c_class != TrueColor || (c.depth != 24 && c.depth != 32)) {
      XCloseDisplay(c.display);
      c.display = nullptr;
      return false;
    }
    int eventBase = 0, errorBase = 0;
    c.shapes = XShapeQueryExtension(c.display, &eventBase, &errorBase);
    // Keys are looked up through the input method, so text outside Latin-1
    // (typed, or bound to a spare key by a tool) arrives whole.
    XSetLocaleModifiers("");
    c.inputMethod = XOpenIM(c.display, nullptr, nullptr, nullptr);
    c.deleteWindow = XInternAtom(c.display, "WM_DELETE_WINDOW", False);
    c.protocols = XInternAtom(c.display, "WM_PROTOCOLS", False);
    c.motifHints = XInternAtom(c.display, "_MOTIF_WM_HINTS", False);
    c.netWmName = XInternAtom(c.display, "_NET_WM_NAME", False);
    c.utf8 = XInternAtom(c.display, "UTF8_STRING", False);
    c.clipboard = XInternAtom(c.display, "CLIPBOARD", False);
    c.targets = XInternAtom(c.display, "TARGETS", False);
    c.selectionProperty = XInternAtom(c.display, "KS_CLIPBOARD", False);
    c.selectionWindow = XCreateSimpleWindow(c.display, RootWindow(c.display, c.screen), 0, 0, 1, 1, 0, 0, 0);
    detail::DisplayHooks& hooks = detail::Display();
    hooks.claimClipboard = ClaimClipboard;
    hooks.fetchClipboard = FetchClipboard;
    hooks.shown = Shown;
    hooks.geometry = Geometry;
    hooks.destroyed = Destroyed;
    hooks.present = Present;
    hooks.cursor = ChangeCursor;
    detail::Screen() = detail::ScreenSize{DisplayWidth(c.display, c.screen), DisplayHeight(c.display, c.screen)};
    std::thread(ReadEvents).detach();
    return true;
  }();
  return connected;
}

bool DisplayConnected() { return C().display != nullptr; }

}  // namespace ui
