#pragma once

#include <string_view>

namespace corv {

// Whether PATH holds an executable file of this name, found as the Python entry's shutil.which
// finds the program it then starts: an unset PATH means the system's default path, an empty one
// holds nothing, an empty entry is the current directory.
bool on_path(std::string_view name);

}  // namespace corv
