#pragma once
// Stand-ins for closed standard descriptors. A daemon or supervisor may start cv with 0, 1 or 2
// closed; a descriptor cv makes would then take that number, and output meant for standard output
// would reach a socket or a pipe of the run. While runs go on, each closed one holds a path-only
// descriptor of "/", which fails reads, writes, polls and terminal calls as a closed one does and
// is closed on exec.

#include <sys/types.h>

#include <array>

namespace corv {

// Not thread-safe: its owner calls it under a lock of its own.
class StandardPlaceholders {
 public:
  // Holds a placeholder on each of 0–2 that is closed now; those held already stay.
  void hold_closed();
  // Closes the placeholders that are still ours: the host may have put a descriptor of its own
  // on one of their numbers meanwhile, and that one stays.
  void release();

 private:
  struct Placeholder {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
  };
  std::array<Placeholder, 3> held_{};
};

}  // namespace corv
