#pragma once

#include <string>

namespace corv {

// The operating system's text for `error`, as users see it: "No such file or directory (os
// error 2)".
std::string os_error_text(int error);

}  // namespace corv
