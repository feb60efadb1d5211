#pragma once

#include <string>

namespace zavrin::desktop {

// A new random (version 4) GUID as lower-case text in braces, e.g.
// "{1b4e28ba-2fa1-41d2-883f-0016d3cca427}".
std::string make_guid_text();

}  // namespace zavrin::desktop
