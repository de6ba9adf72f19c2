// The desktop's trash for the files a launch replaces: the home trash under the user's data
// directory when the file lies on its file system, else the trash at the top of the file's own
// mount.
#pragma once

#include <ctime>

#include "platform/Trash.h"

namespace vfe {

class TDesktopTrash : public Trash {
  public:
    // The clock that dates each deletion; none for the system's.
    using Clock = std::time_t (*)();
    explicit TDesktopTrash(Clock clock = nullptr) : clock_(clock) {}
    TrashedFile Link(const std::string& path) override;

  private:
    Clock clock_;
};

// The user's trash, as the entry points hand it to the launch.
Trash& UserTrash();

} // namespace vfe
