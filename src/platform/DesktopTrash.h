// The desktop's trash for the files a launch replaces: the home trash under the user's data
// directory when the file lies on its file system, else the trash at the top of the file's own
// mount.
#pragma once

#include "platform/Trash.h"

namespace vfe {

class TDesktopTrash : public Trash {
  public:
    TrashedFile Link(const std::string& path) override;
};

// The user's trash, as the entry points hand it to the launch.
Trash& UserTrash();

} // namespace vfe
