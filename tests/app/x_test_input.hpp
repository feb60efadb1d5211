#pragma once

// Clicks on an X display through its test extension (loaded at run time: the build has only the
// extension's library), and how long the screen takes to answer one.

#include <optional>
#include <string>
#include <vector>

namespace zavrin::test {

struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class XTestInput {
public:
    explicit XTestInput(const std::string& display_name);
    ~XTestInput();
    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;

    bool ready() const;
    void click(int x, int y);
    // Every fourth pixel of every fourth row of the area, as the screen shows it now.
    std::vector<unsigned long> pixels(const ScreenArea& area);
    // Clicks and returns the milliseconds until the area showed something else, or nothing when
    // it did not within two seconds.
    std::optional<double> answer_ms(int x, int y, const ScreenArea& area);

private:
    void* display_ = nullptr;
    void* library_ = nullptr;
    void* motion_ = nullptr;
    void* button_ = nullptr;
};

}  // namespace zavrin::test
