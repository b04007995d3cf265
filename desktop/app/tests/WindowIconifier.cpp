// The part of a window manager that minimises, for an X server without
// one: it watches the root window for a client's ICCCM request to become
// iconic, unmaps that window and marks it iconic, as a desktop would, and
// prints "iconic <window id>" for each. "ready" once it listens.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

int main()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const Window root = DefaultRootWindow(display);
    const Atom changeState = XInternAtom(display, "WM_CHANGE_STATE", False);
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    // Notify, not redirect: the clients still map their windows themselves.
    // Clients send the request with either mask.
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != ClientMessage || event.xclient.message_type != changeState
            || event.xclient.data.l[0] != IconicState)
            continue;
        const Window window = event.xclient.window;
        const long state[2] = {IconicState, None};
        XChangeProperty(display, window, wmState, wmState, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(state), 2);
        XUnmapWindow(display, window);
        XSync(display, False);
        std::printf("iconic 0x%lx\n", window);
        std::fflush(stdout);
    }
}
