// The unit Main: the launcher's main window TVarnokFrontEnd_Vux. It owns the profiles for the
// whole run (taken from the store's read at creation, written back at destruction), keeps the
// modified state and the enabled state of the commands, and runs the commands of the profile list.
#pragma once

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/MainEnv.h"
#include "app/StoreRead.h"
#include "launch/RunLog.h"
#include "launch/RunRecord.h"
#include "profiles/ConfigItem.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreRescue.h"

class QAction;
class QCloseEvent;
class QSocketNotifier;
class QKeyEvent;
class QKeySequence;
class QMenu;

namespace Ui {
class TVarnokFrontEnd_Vux;
}

namespace vfe {

class TConfigNames;
class TListBox;
class TSettingsPages;

class TVarnokFrontEnd_Vux : public QWidget {
    Q_OBJECT
  public:
    // Builds the window with what its first paint shows; FormCreate fills it.
    explicit TVarnokFrontEnd_Vux(TMainEnv env, QWidget* parent = nullptr);
    ~TVarnokFrontEnd_Vux() override;

    // Creation: takes the store's read (and shows its error box), fills the list and selects the
    // last profile. Called once, before the window first shows.
    void FormCreate(TStoreReader& store);
    // Destruction: writes the store (with its error box). Called once, on every way out.
    void FormDestroy();
    // The same write when the display is gone: a failure has no box to show in.
    void FormDestroyWithoutDisplay();
    // From now on Esc, Quit and the close box run wayOut on the event loop, which still runs, in
    // place of ending it: the store's write and its box then happen under a live application.
    void SetWayOut(std::function<void()> wayOut);

    void SetModified(bool value);
    void UpdateCommands();

    // The profile list commands and the handlers of the window's inputs.
    void ConfigListClick();
    void ConfigListKeyPress();
    void ConfigListDblClick();
    void AddButtonClick();
    void DelButtonClick();
    void RenameButtonClick();
    void SaveButtonClick();
    void RunButtonClick();
    void PopupPopup();
    void Quit1Click();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // The GUI tests look at the profiles and the user's section through it.
    friend struct TMainWindowProbe;

    bool ActFirstAccelerator(const QKeySequence& key);
    void FormKeyPress(const QKeyEvent& key);
    // The popup item whose shortcut the key is, if any.
    QAction* PopupItemFor(const QKeyEvent& key) const;
    // A press of Enter that the key's auto-repeat made: one press of the key is one Run.
    bool RepeatedEnter(const QKeyEvent& key) const;
    // Enter as the key preview runs the profile by it: no Ctrl or Alt, not a repeat.
    bool IsRunKey(const QKeyEvent& key) const;
    void SetProfileCaption(const std::string& name);
    // SaveConfigs with the selected row: the failure, if any.
    std::optional<StoreFailure> SaveStore();
    // After a save that failed: the profiles go to the rescue copy, where any command changed
    // them since the load (nothing else is lost: the store still holds them).
    std::optional<TRescueKept> KeepProfiles();
    // After a save that succeeded: the copy this run brought back has been written.
    void ForgetRescue();
    // A rescue copy of this store and user, where this start can write the store: its profiles
    // join the list as unsaved edits, and a box says so.
    void BringBackRescue();
    // The select command's work: the selected profile (read whole), if any, in the caption and
    // the pages.
    void ShowSelected(TConfigItem* profile);
    void ShowError(const QString& caption, const QString& text);
    // What the last game changed in .doomrc, and the game values the store's other runs left,
    // taken into the profiles that ran.
    void TakeInGameValues();
    void TakeInProfileValues(int32_t index, const std::string& name,
                             const std::vector<GameChange>& changes);
    // Watches the game the Run started, without waiting for it.
    void WatchGame(std::unique_ptr<WatchedProgram> game);
    void GameEnded();

    TMainEnv env_;
    std::unique_ptr<Ui::TVarnokFrontEnd_Vux> ui_;
    TListBox* ConfigList_ = nullptr;
    TSettingsPages* PageControl1_ = nullptr;
    QMenu* Popup_ = nullptr;

    // "_" and the logon name, or empty: the user's section of the store.
    std::string userSuffix_;
    // The store, its profiles reached only through the gate: with what the load saw of the file
    // and the change mark the exit's save goes by.
    TProfileGate profiles_;
    TConfigNames* names_ = nullptr; // the list's rows: the names of the profiles
    // While the store's read goes on: a copy of the profile the first paint shows, which the
    // pages show in its place until the records are whole.
    std::unique_ptr<TConfigCollection> firstShown_;
    bool modified_ = false;
    // The rescue copy this run brought back (empty: none), removed once a save wrote it.
    std::string rescuePath_, rescueId_;
    std::function<void()> wayOut_;
    // The game the last Run started while it runs, and when it started.
    std::unique_ptr<WatchedProgram> game_;
    RunLog gameLog_; // the watched game's output
    // What tells of its end: a notifier on its pidfd, or, where none could be had, a timer.
    QObject* gameWatch_ = nullptr;
    std::chrono::steady_clock::time_point gameStarted_;
    // The time stamp of the last release of Enter in any of the program's windows.
    quint64 enterReleasedAt_ = 0;
};

} // namespace vfe
