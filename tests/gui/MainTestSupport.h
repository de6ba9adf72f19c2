// Test helpers for the main window: recording dialogs and program starter, a temporary game
// directory made current, store files, and a window built on them.
#pragma once

// First: the support library's headers must come before anything that brings in Xlib's macros
// (None, Bool).
#include "InTempDir.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/ListBox.h"
#include "app/Main.h"
#include "app/MainEnv.h"
#include "app/StoreRead.h"
#include "editor/PageControl.h"

namespace vfe {

// What only a test looks at inside the window.
struct TMainWindowProbe {
    static const TConfigCollection& Configs(const TVarnokFrontEnd_Vux& w) {
        return const_cast<TVarnokFrontEnd_Vux&>(w).profiles_.Whole();
    }
    static const std::string& UserSuffix(const TVarnokFrontEnd_Vux& w) { return w.userSuffix_; }
};

} // namespace vfe

namespace vfe::test {

struct BoxShown {
    TDialogs::Icon icon;
    QString caption;
    QString text;
};

struct PromptShown {
    QString title;
    QString prompt;
    QString value;
};

// Shows nothing: records every dialog and answers from queues (empty queue: Cancel / No).
class RecordingDialogs : public TDialogs {
  public:
    std::vector<BoxShown> boxes;
    std::vector<PromptShown> prompts;
    std::vector<QString> confirmations;
    std::deque<std::optional<QString>> promptAnswers;
    std::deque<bool> confirmAnswers;

    void Message(QWidget*, Icon icon, const QString& caption, const QString& text) override {
        boxes.push_back({icon, caption, text});
    }
    bool InputQuery(QWidget*, const QString& title, const QString& prompt,
                    QString& value) override {
        prompts.push_back({title, prompt, value});
        if (promptAnswers.empty()) return false;
        std::optional<QString> answer = promptAnswers.front();
        promptAnswers.pop_front();
        if (!answer) return false;
        value = *answer;
        return true;
    }
    bool Confirm(QWidget*, const QString& caption, const QString& text) override {
        EXPECT_EQ(caption, "Confirm");
        confirmations.push_back(text);
        if (confirmAnswers.empty()) return false;
        const bool yes = confirmAnswers.front();
        confirmAnswers.pop_front();
        return yes;
    }
};

struct StartRecord {
    std::string program; // the file as the directory holds it
    bool windows;
    std::vector<std::string> args;
    std::string workingDir;
};

class RecordingStarter : public ProgramStarter {
  public:
    std::vector<StartRecord> starts;
    void Start(const ProgramFile& program, const std::vector<std::string>& args) override {
        starts.push_back(
            {program.path, program.windows, args, std::filesystem::current_path().string()});
    }
};

// A store with the marker and the given profiles in the section of user "player"; extra lines
// (e.g. "Width_1=640") go into the same section.
inline std::string StoreText(const std::vector<std::string>& names, int lastIndex,
                             const std::vector<std::string>& extra = {}) {
    std::string text = "[Description]\r\nApp=Varnok Runner\r\n[Configs_player]\r\n";
    text += "Count=" + std::to_string(names.size()) + "\r\n";
    text += "LastIndex=" + std::to_string(lastIndex) + "\r\n";
    for (std::size_t i = 0; i < names.size(); ++i)
        text += "Name_" + std::to_string(i) + "=" + names[i] + "\r\n";
    for (const std::string& line : extra)
        text += line + "\r\n";
    return text;
}

// The value of key in the store text, or nullopt.
inline std::optional<std::string> StoreValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

// Each test runs in a fresh game directory (the current directory) holding the store, with a
// private XDG_DATA_HOME (a Run that replaces doom1.wad puts the old one in its trash) and a
// private XDG_STATE_HOME (a save that fails keeps the profiles there).
class MainWindowFixture : public InTempDir {
  protected:
    void SetUp() override {
        InTempDir::SetUp();
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome_ = old;
        ::setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
        if (const char* old = std::getenv("XDG_STATE_HOME")) oldStateHome_ = old;
        ::setenv("XDG_STATE_HOME", stateHome_.c_str(), 1);
    }
    void TearDown() override {
        window.reset();
        reader_.reset();
        if (oldDataHome_)
            ::setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        if (oldStateHome_)
            ::setenv("XDG_STATE_HOME", oldStateHome_->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
        InTempDir::TearDown();
    }

    // The trash the window's Run puts a replaced doom1.wad into.
    Trash* trash = &UserTrash();

    void WriteStore(const std::string& text) { WriteFile(storePath_, text); }
    std::string Store() const { return ReadFile(storePath_); }
    // A stand-in game: any regular file named varnok.exe is started directly.
    void PutGame() const { WriteFile(dir_ / "varnok.exe", "#!/bin/sh\n"); }

    // Builds the window on the recording environment (or on other dialogs, e.g. the real ones).
    // The store is read on its own thread, as at a real start, and goes on reading the profiles
    // the first paint does not need after the window is created.
    TVarnokFrontEnd_Vux& Open(TDialogs* otherDialogs = nullptr) {
        window.reset();
        reader_ = std::make_unique<TStoreReader>(storePath_.string(), std::string("player"));
        TStoreReader& store = *reader_;
        window = std::make_unique<TVarnokFrontEnd_Vux>(
            TMainEnv{.storePath = storePath_.string(),
                     .starter = starter,
                     .dialogs = otherDialogs ? *otherDialogs : dialogs,
                     .openLink =
                         [this](const QString& target) {
                             links.push_back(target);
                             return true;
                         },
                     .trash = trash});
        window->FormCreate(store);
        return *window;
    }
    // Shows the window and makes it active, so the keyboard focus is real.
    void Activate() {
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // Ends the window as the program does: the store is written, then the window goes.
    void Close() {
        window->FormDestroy();
        window.reset();
    }

    // Builds every page that was not shown yet, as saving does.
    void BuildAllPages() const {
        for (TPageControl* pages : window->findChildren<TPageControl*>())
            for (int i = 0; i < pages->count(); ++i)
                pages->BuildPage(i);
    }

    // The named control; pages not shown yet are built to find it.
    template <typename T = QWidget> T* Child(const char* name) const {
        T* child = window->findChild<T*>(QString::fromLatin1(name));
        if (!child) {
            BuildAllPages();
            child = window->findChild<T*>(QString::fromLatin1(name));
        }
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    TListBox* List() const { return Child<TListBox>("ConfigList"); }
    // All profiles, in list order.
    const TConfigCollection& Configs() const { return TMainWindowProbe::Configs(*window); }
    // The modified state as the window shows it: Save is enabled exactly while it is set.
    bool Modified() const { return Child<QAbstractButton>("SaveButton")->isEnabled(); }
    QString RowText(int row) const { return List()->model()->index(row, 0).data().toString(); }
    QAction* Item(const char* name) const { return Child<QAction>(name); }
    bool Enabled(const char* name) const {
        if (QAction* a = window->findChild<QAction*>(QString::fromLatin1(name)))
            return a->isEnabled();
        return Child<QWidget>(name)->isEnabled();
    }
    QString Status() const { return Child<QLabel>("StatusLabel")->text(); }
    // Focuses w and types the key into the focused widget, as the keyboard would.
    void Key(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        w->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), w);
        QTest::keyClick(w, key, mods);
    }

  private:
    TempDir dataDir_{"data"};
    TempDir stateDir_{"state"};

  protected:
    const std::filesystem::path dir_{Dir()};
    const std::filesystem::path storePath_{dir_ / "VarnokFE.ini"};
    const std::filesystem::path dataHome_{dataDir_.Path()};
    const std::filesystem::path stateHome_{stateDir_.Path()};
    RecordingDialogs dialogs;
    RecordingStarter starter;
    std::vector<QString> links;
    std::unique_ptr<TStoreReader> reader_; // outlives the window it fills
    std::unique_ptr<TVarnokFrontEnd_Vux> window;

  private:
    std::optional<std::string> oldDataHome_, oldStateHome_;
};

} // namespace vfe::test
