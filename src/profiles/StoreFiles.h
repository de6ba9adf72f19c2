// The store's rules for the files beside and inside it, which platform's lock and rewrite in place
// go by: the writers' turn and the journal's mark. Stored files and other launchers rely on them:
// the names and bytes stay as they are.
#pragma once

#include <chrono>

#include "platform/FileLock.h"
#include "platform/InPlaceRewrite.h"

namespace vfe {

// How long a save waits for the turn another launcher's save holds, and a load for a version of
// the store it can read whole. Long enough for any save of a real store on a slow disk; short of
// the time a shutdown gives a program.
inline constexpr std::chrono::milliseconds kLockWait{10000};

// The writers' turn on ".VarnokFE.ini.lock" beside "VarnokFE.ini".
inline constexpr LockRule kStoreLock{".", ".lock", kLockWait};

// The mark of a journal of the store's rewrite in place.
inline constexpr JournalMagic kStoreJournal{{'V', 'F', 'E', 'j', 'r', 'n', 'l', '1'}};

} // namespace vfe
