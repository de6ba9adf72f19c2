// The end of a session outside the window: SIGTERM (logout, shutdown, kill), SIGHUP (a closed
// terminal) and SIGINT (Ctrl+C) take the same way out as the close box, so that the window's
// destruction writes the store. The X server going away writes it too, without a box.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace vfe {

class TSessionEnd : public QObject {
  public:
    // From now on the three signals call close on the event loop's thread, once. A second
    // signal while the first is being handled ends the process at once.
    explicit TSessionEnd(std::function<void()> close);
    ~TSessionEnd() override;
    TSessionEnd(const TSessionEnd&) = delete;
    TSessionEnd& operator=(const TSessionEnd&) = delete;

    // The window is closing by another way: a signal now only counts towards the second.
    void Closing();

    // Runs save at the process's exit when the display's connection is lost (Qt then exits
    // from inside its event loop), unless Disarm came first.
    static void SaveOnLostDisplay(std::function<void()> save);
    static void Disarm();

  private:
    void Wake();

    std::function<void()> close_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace vfe
