#include "pointfiles/laszip_object.hpp"

#include <laszip/laszip_api.h>

namespace zavrin::desktop {

LaszipObject::LaszipObject() {
    if (laszip_create(&pointer_) != 0) pointer_ = nullptr;
}

LaszipObject::~LaszipObject() {
    if (pointer_ != nullptr) laszip_destroy(pointer_);
}

}  // namespace zavrin::desktop
