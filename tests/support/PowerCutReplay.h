// A power cut replayed after each system call of a piece of file work: the calls of the file unit
// that change files under a root are recorded (running them for real), then every state the disk
// may hold after a cut at each point is made real in turn, under several models of what it kept
// (everything in order; a file's unsynced data lost, or cut at a 4096-byte block; names not yet
// synced lost from any point on). The store's save and the WAD step are checked on it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileIo.h"

namespace vfe::test {

struct CutOp {
    enum Kind { Create, Write, Truncate, Sync, SyncDir, Rename, Unlink, Link, MakeDir } kind;
    ino_t ino = 0;
    off_t offset = 0;
    std::string bytes{}; // Write: the data
    std::string path{}, to{};
    bool Names() const {
        return kind == Create || kind == Rename || kind == Unlink || kind == Link ||
               kind == MakeDir;
    }
};

// Records the calls that change files under root, as absolute paths (relative ones are taken
// from root, which is then the current directory). With refuseLinksIn, a link into that
// directory fails with EPERM, as on a file system without links.
class CutRecorder {
  public:
    explicit CutRecorder(std::string root, std::string refuseLinksIn = {});
    ~CutRecorder();
    CutRecorder(const CutRecorder&) = delete;
    CutRecorder& operator=(const CutRecorder&) = delete;
    std::vector<CutOp> Take();

  private:
    FileCalls saved_;
};

// The regular files under root: path -> inode, inode -> bytes.
struct Disk {
    std::map<std::string, ino_t> names;
    std::map<ino_t, std::string> data;
};
Disk Snapshot(const std::string& root);

// Makes the files under root what disk says. A file that still has its inode is written in
// place (a directory that takes no new file keeps its store so); names of one inode are links.
void Materialize(const std::string& root, const Disk& disk);

// Every state a cut after some call of ops may leave, from the disk before: each written file's
// unsynced data kept, lost or cut, in every combination, with names lost from any point on. A
// directory made whose name was lost takes the files in it along. Each comes with what it is,
// "cut after call <k> of <n>, ...".
std::vector<std::pair<std::string, Disk>> CutStates(const Disk& before,
                                                    const std::vector<CutOp>& ops);

} // namespace vfe::test
