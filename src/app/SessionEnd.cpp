// Signals as Qt documents them for Unix: the handler only writes a byte to a pipe, and a socket
// notifier on the pipe's other end runs the close on the event loop.
#include "app/SessionEnd.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace vfe {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

int wakePipe[2] = {-1, -1};
std::atomic<int> signalsSeen = 0; // lock-free on every platform Qt runs on

std::function<void()>* lostDisplaySave = nullptr;

void OnSignal(int signal) {
    if (signalsSeen.fetch_add(1) > 0) {
        // The second: end now, as the signal would have without a handler.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    const int saved = errno;
    const char byte = 1;
    (void)!::write(wakePipe[1], &byte, 1);
    errno = saved;
}

void RunLostDisplaySave() {
    if (!lostDisplaySave) return;
    std::function<void()> save = std::move(*lostDisplaySave);
    delete lostDisplaySave;
    lostDisplaySave = nullptr;
    save();
}

} // namespace

TSessionEnd::TSessionEnd(std::function<void()> close) : close_(std::move(close)) {
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TSessionEnd::Wake);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Each signal blocks the others while its handler runs, so that the count stays exact.
    for (const int s : kSignals)
        sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (const int s : kSignals)
        ::sigaction(s, &action, nullptr);
}

TSessionEnd::~TSessionEnd() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (const int s : kSignals)
        ::sigaction(s, &action, nullptr);
    delete notifier_;
    for (int& fd : wakePipe)
        if (fd >= 0) ::close(std::exchange(fd, -1));
}

void TSessionEnd::Closing() {
    if (notifier_) notifier_->setEnabled(false);
}

void TSessionEnd::Wake() {
    char bytes[16];
    while (::read(wakePipe[0], bytes, sizeof bytes) > 0) {
    }
    Closing();
    if (close_) close_();
}

void TSessionEnd::SaveOnLostDisplay(std::function<void()> save) {
    static const bool registered = std::atexit(RunLostDisplaySave) == 0;
    if (!registered) return;
    delete lostDisplaySave;
    lostDisplaySave = new std::function<void()>(std::move(save));
}

void TSessionEnd::Disarm() {
    delete lostDisplaySave;
    lostDisplaySave = nullptr;
}

} // namespace vfe
