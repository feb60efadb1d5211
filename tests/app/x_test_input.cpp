/*
 * Drives a real X display from a test: it sends a left click through the XTest functions and polls
 * the screen until a sampled area changes. The constructor gathers the connection and both
 * function pointers, and every later call uses them unchecked, so ready() must have returned true
 * first.
 */
#include "x_test_input.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <chrono>
#include <thread>

namespace zavrin::test {
namespace {

using MotionFn = int (*)(Display*, int, int, int, unsigned long);
using ButtonFn = int (*)(Display*, unsigned int, Bool, unsigned long);

Display* as_display(void* display) {
    return static_cast<Display*>(display);
}

}  // namespace

XTestInput::XTestInput(const std::string& display_name) {
    display_ = XOpenDisplay(display_name.c_str());
    library_ = dlopen("libXtst.so.6", RTLD_NOW);
    if (library_ != nullptr) {
        motion_ = dlsym(library_, "XTestFakeMotionEvent");
        button_ = dlsym(library_, "XTestFakeButtonEvent");
    }
}

XTestInput::~XTestInput() {
    if (display_ != nullptr) XCloseDisplay(as_display(display_));
    // The library goes last: the extension can leave close hooks on the display, and XCloseDisplay
    // still runs their code.
    if (library_ != nullptr) dlclose(library_);
}

bool XTestInput::ready() const {
    return display_ != nullptr && motion_ != nullptr && button_ != nullptr;
}

void XTestInput::click(int x, int y) {
    Display* display = as_display(display_);
    // Screen -1 means the screen the pointer is already on; the trailing 0 is the delay.
    reinterpret_cast<MotionFn>(motion_)(display, -1, x, y, 0);
    reinterpret_cast<ButtonFn>(button_)(display, 1, True, 0);
    reinterpret_cast<ButtonFn>(button_)(display, 1, False, 0);
    // The requests sit in Xlib's buffer until flushed.
    XFlush(display);
}

std::vector<unsigned long> XTestInput::pixels(const ScreenArea& area) {
    Display* display = as_display(display_);
    std::vector<unsigned long> values;
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                  static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (image == nullptr) return values;
    for (int y = 0; y < area.height; y += 4) {
        // A 100 by 40 area gives 25 by 10, so 250 values.
        for (int x = 0; x < area.width; x += 4) values.push_back(XGetPixel(image, x, y));
    }
    XDestroyImage(image);
    return values;
}

std::optional<double> XTestInput::answer_ms(int x, int y, const ScreenArea& area) {
    // Taken before the click, so that a fast answer cannot slip into the reference. The time
    // returned includes the grab that saw the change.
    const std::vector<unsigned long> before = pixels(area);
    const auto start = std::chrono::steady_clock::now();
    click(x, y);
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        if (pixels(area) != before) {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

}  // namespace zavrin::test
