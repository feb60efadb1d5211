#pragma once

// GLSL 3.30 core sources of the point-cloud view's three programs.

namespace zavrin::desktop::shaders {

extern const char* const kPointVertex;
extern const char* const kPointFragment;
extern const char* const kLineVertex;
extern const char* const kLineFragment;
extern const char* const kFullScreenVertex;
extern const char* const kEyeDomeFragment;

}  // namespace zavrin::desktop::shaders
