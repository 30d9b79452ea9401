/*
 * Talks to the X server directly over a connection that each public function opens and closes for
 * itself, so no state is kept between calls. Closing a window means polling the window tree until
 * a title matches and then sending that window a delete request. Grabbing reads a rectangle of the
 * root window and unpacks its pixels into bytes.
 */
#include "xWindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <optional>
#include <thread>

namespace vantrel::testsupport {
namespace {

// Depth-first search for a top-level window with this exact title.
std::optional<Window> findWindow(Display* d, Window root, const std::string& title) {
  Window parent, *children = nullptr;
  unsigned count = 0;
  // A failed query, for instance on a window that has vanished meanwhile, counts as not found.
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
    if (!found) found = findWindow(d, children[i], title);
  }
  // Xlib allocated the child list, so it must be given back with XFree.
  if (children) XFree(children);
  return found;
}

void sendDelete(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window.
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
}

}  // namespace

bool closeWindowWhenShown(const std::string& title, std::chrono::milliseconds limit) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  std::optional<Window> frame;
  auto end = std::chrono::steady_clock::now() + limit;
  while (!frame && std::chrono::steady_clock::now() < end) {
    frame = findWindow(display, DefaultRootWindow(display), title);
    // Pauses between searches so that waiting does not flood the server with queries.
    if (!frame) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (frame) sendDelete(display, *frame);
  XCloseDisplay(display);
  return frame.has_value();
}

std::vector<uint8_t> grabScreen(int x, int y, int width, int height) {
  std::vector<uint8_t> rgb;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return rgb;
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, unsigned(width), unsigned(height), AllPlanes,
                            ZPixmap);
  if (image) {
    rgb.reserve(size_t(width) * height * 3);
    for (int row = 0; row < height; ++row)
      for (int col = 0; col < width; ++col) {
        unsigned long p = XGetPixel(image, col, row);
        // The shifts fit a layout with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7:
        // 0x336699 gives 0x33, 0x66, 0x99.
        rgb.push_back(uint8_t((p & image->red_mask) >> 16));
        rgb.push_back(uint8_t((p & image->green_mask) >> 8));
        rgb.push_back(uint8_t(p & image->blue_mask));
      }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return rgb;
}

}  // namespace vantrel::testsupport
