// A minimal clipboard owner for the X11 clipboard tests: offers a text together with the
// password-manager hint ("secret"), as password managers do, until another owner takes over.
// Usage: kst_clip_owner_helper TEXT (the display comes from DISPLAY).

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 3;
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  const Atom targets = XInternAtom(dpy, "TARGETS", False);
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  const Atom hint = XInternAtom(dpy, "x-kde-passwordManagerHint", False);
  const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, clipboard, w, CurrentTime);
  if (XGetSelectionOwner(dpy, clipboard) != w) return 4;
  std::puts("owned");
  std::fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == SelectionClear) break;
    if (ev.type != SelectionRequest) continue;
    const XSelectionRequestEvent& req = ev.xselectionrequest;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = req.property;
    if (req.target == targets) {
      const Atom list[] = {targets, utf8, hint};
      XChangeProperty(dpy, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list), 3);
    } else if (req.target == utf8) {
      XChangeProperty(dpy, req.requestor, req.property, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(argv[1]), static_cast<int>(std::strlen(argv[1])));
    } else if (req.target == hint) {
      XChangeProperty(dpy, req.requestor, req.property, hint, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>("secret"), 6);
    } else {
      reply.property = None;
    }
    XSendEvent(dpy, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy);
  }
  XCloseDisplay(dpy);
  return 0;
}
