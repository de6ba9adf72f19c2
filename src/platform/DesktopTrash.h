// The desktop's trash for the files a launch replaces: the home trash under XDG_DATA_HOME when
// the file lies on its file system, else the trash at the top of the file's own mount.
#pragma once

#include "platform/Trash.h"

namespace vfe {

class TDesktopTrash : public Trash {
  public:
    TrashedFile Link(const std::string& path) override;
};

// The user's trash, as the entry point hands it to the window.
Trash& UserTrash();

} // namespace vfe
