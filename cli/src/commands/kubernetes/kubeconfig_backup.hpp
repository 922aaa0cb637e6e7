#pragma once
// The copy of the user's kubeconfig taken before it is rewritten.

#include <string>

#include "util/error.hpp"

namespace corv {

// Copies the kubeconfig with its permission bits to "<file>.backup.<local time>" beside it.
// Nothing is ever replaced: when that name is taken (two updates within one second) the copy
// goes to the first free of "<name>.1", "<name>.2", .... Returns the path written.
CliResult<std::string> backup_kubeconfig(const std::string& path);

}  // namespace corv
