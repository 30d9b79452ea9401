#pragma once
// Operations that change camera or light settings run with video mode paused. The imager
// service installs the pausing wrapper; without it (headless use, tests) operations just run.
#include <functional>

namespace vantrel {

using VideoPauser = std::function<void(const std::function<void()>&)>;
void setVideoPauser(VideoPauser pauser);
void withVideoPaused(const std::function<void()>& operation);

}  // namespace vantrel
