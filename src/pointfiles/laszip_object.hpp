#pragma once

// Owns one LASzip object (writer or reader) for the length of a scope. The pointer is LASzip's
// own handle type; null when the library could not create one.

namespace zavrin::desktop {

class LaszipObject {
public:
    LaszipObject();
    ~LaszipObject();
    LaszipObject(const LaszipObject&) = delete;
    LaszipObject& operator=(const LaszipObject&) = delete;
    void* get() const { return pointer_; }

private:
    void* pointer_ = nullptr;
};

}  // namespace zavrin::desktop
