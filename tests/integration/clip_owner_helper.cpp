// A minimal clipboard owner for the X11 clipboard tests, until another owner takes over:
//   kst_clip_owner_helper TEXT                      a text with the password-manager hint
//                                                   ("secret"), as password managers offer it
//   kst_clip_owner_helper --offer TYPE VALUE ...    each target with its bytes, as a file manager
//                                                   offers a copy of files with its text beside it
// The display comes from DISPLAY.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> offers;
  if (argc == 2) {
    offers = {{"UTF8_STRING", argv[1]}, {"x-kde-passwordManagerHint", "secret"}};
  } else if (argc >= 4 && argc % 2 == 0 && std::strcmp(argv[1], "--offer") == 0) {
    for (int i = 2; i + 1 < argc; i += 2) offers.emplace_back(argv[i], argv[i + 1]);
  } else {
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 3;
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  const Atom targets = XInternAtom(dpy, "TARGETS", False);
  std::vector<Atom> atoms;
  for (const auto& o : offers) atoms.push_back(XInternAtom(dpy, o.first.c_str(), False));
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
    bool answered = false;
    if (req.target == targets) {
      std::vector<Atom> list{targets};
      list.insert(list.end(), atoms.begin(), atoms.end());
      XChangeProperty(dpy, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
      answered = true;
    }
    for (std::size_t i = 0; i < atoms.size() && !answered; ++i) {
      if (req.target != atoms[i]) continue;
      XChangeProperty(dpy, req.requestor, req.property, atoms[i], 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offers[i].second.data()),
                      static_cast<int>(offers[i].second.size()));
      answered = true;
    }
    if (!answered) reply.property = None;
    XSendEvent(dpy, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy);
  }
  XCloseDisplay(dpy);
  return 0;
}
