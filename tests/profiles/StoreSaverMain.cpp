// One launcher's end of a session, as a process of its own: the store's load with its image, an
// edit of the first profile, the save. For the tests of a store several users share.
//
//   StoreSaver STORE SUFFIX NAME [PAUSE_AT]
//
// Sets the first profile's name to NAME. With PAUSE_AT = k, before the k-th call of the file unit
// (counted from 1) it prints "paused" and waits for a line on its standard input, so that a test
// can run another save at exactly that point. Exit code 0 when the save reported success.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

#include "platform/FileIo.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreSeen.h"

using namespace vfe;

namespace {

int pauseAt = 0, calls = 0;
FileCalls real;

void Step() {
    if (++calls != pauseAt) return;
    (void)!::write(1, "paused\n", 7);
    char c = 0;
    while (::read(0, &c, 1) == 1 && c != '\n') {
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: StoreSaver STORE SUFFIX NAME [PAUSE_AT]\n";
        return 2;
    }
    const std::string store = argv[1], suffix = argv[2], name = argv[3];
    TConfigCollection configs;
    int32_t last = 0;
    TStoreSeen image;
    if (const auto failure = LoadStore(store, suffix, configs, last, &image)) {
        std::cerr << "load: " << failure->message << "\n";
        return 1;
    }
    configs.Items(0).Name = name;

    pauseAt = argc > 4 ? std::atoi(argv[4]) : 0;
    real = Calls();
    Calls().open = [](const char* p, int f, mode_t m) { return Step(), real.open(p, f, m); };
    Calls().write = [](int fd, const void* b, size_t n) { return Step(), real.write(fd, b, n); };
    Calls().pwrite = [](int fd, const void* b, size_t n, off_t at) {
        return Step(), real.pwrite(fd, b, n, at);
    };
    Calls().ftruncate = [](int fd, off_t n) { return Step(), real.ftruncate(fd, n); };
    Calls().fsync = [](int fd) { return Step(), real.fsync(fd); };
    Calls().rename = [](const char* a, const char* b) { return Step(), real.rename(a, b); };
    Calls().unlink = [](const char* p) { return Step(), real.unlink(p); };
    const auto failure = SaveStore(store, suffix, configs, 0, &image, SinceLoad::Changed);
    Calls() = real;
    if (failure) {
        std::cerr << "save: " << failure->message << " " << failure->cause << "\n";
        return 1;
    }
    std::cout << "calls " << calls << "\n";
    return 0;
}
