// The commands of the profile list: select, add, delete, rename, save and Run, on the real
// window with its settings pages; and the real input prompt.
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>

#include <functional>
#include <map>

#include "MainTestSupport.h"
#include "Rows.h"
#include "app/Dialogs.h"
#include "launch/DesktopEntry.h"
#include "launch/LaunchSequence.h"
#include "platform/FileIo.h"
#include "platform/Identity.h"
#include "profiles/StoreKeys.h"

namespace vfe::test {
namespace {

// Drives the profile list's commands through the real window and compares the list's rows, the
// profiles in memory, the controls and the store file. Dialogs are scripted: a test queues
// promptAnswers or confirmAnswers, gives the command, then reads what was asked from prompts,
// confirmations and boxes. With no answer queued, a prompt counts as cancelled and a question as
// No. The starter records what a Run would launch. Commands change memory and Close writes the
// store, so tests read the file on both sides of Close. The last tests use the real dialogs, which
// WhenModal answers from a timer.
class MainCommandsTest : public MainWindowFixture {
  protected:
    // Three profiles told apart by their widths.
    void OpenThree() {
        WriteStore(StoreText({"Config_1", "Config_2", "Config_3"}, 0,
                             {"Width_0=601", "Width_1=602", "Width_2=603"}));
        Open();
    }
    QSpinBox* Width() { return Child<QSpinBox>("ScrWidth"); }
    void Press(const char* button) { Child<QToolButton>(button)->click(); }
    // Reads the list's rows and not the profiles, so a test that checks both notices when they
    // fall out of step.
    QStringList Names() {
        QStringList names;
        for (int i = 0; i < List()->Count(); ++i)
            names << RowText(i);
        return names;
    }
};

TEST_F(MainCommandsTest, AddAppendsADefaultProfileUnderTheEnteredName) {
    Open();
    Press("AddButton"); // cancelled
    ASSERT_EQ(dialogs.prompts.size(), 1u);
    EXPECT_EQ(dialogs.prompts[0].title, "Type name of then new config");
    EXPECT_EQ(dialogs.prompts[0].prompt, "Name:");
    // The proposed name is "Config_" and the count plus one: one profile gives Config_2.
    EXPECT_EQ(dialogs.prompts[0].value, "Config_2");
    EXPECT_EQ(Configs().Count(), 1);

    Width()->setValue(777);                        // an unsaved edit, dropped by the add
    dialogs.promptAnswers = {QString("Standard")}; // a name in use is accepted
    // The first add came from the button, this one from the menu, so both ways into the command
    // are covered.
    Item("Add1")->trigger();
    ASSERT_EQ(Configs().Count(), 2);
    EXPECT_EQ(Names(), QStringList({"Standard", "Standard"}));
    EXPECT_EQ(List()->SelectedRow(), 1);
    EXPECT_EQ(window->windowTitle(), "Standard - Varnok Front-End 1.0");
    EXPECT_EQ(Width()->value(), 320); // the new profile's defaults are shown
    // An add that stored the pages before moving the selection would leave 777 here.
    EXPECT_EQ(Configs().Items(0).Width, 320);
    EXPECT_FALSE(Modified());
}

// Deletes the given row of OpenThree's profiles; left holds the names that remain, selected and
// shownWidth the row and width shown afterwards.
struct DeleteRow {
    const char* what;
    int row;
    QStringList left;
    int selected;
    int shownWidth;
};

class DeleteRows : public MainCommandsTest, public testing::WithParamInterface<DeleteRow> {};

TEST_P(DeleteRows, DeleteAsksThenSelectsTheFollowingOrTheNewLastProfile) {
    const DeleteRow& c = GetParam();
    OpenThree();
    // The delete goes by the list's selected row; no ConfigListClick is needed to load that
    // profile into the pages first.
    List()->SelectRow(c.row);
    Press("DelButton"); // answered No
    ASSERT_EQ(dialogs.confirmations.size(), 1u);
    EXPECT_EQ(dialogs.confirmations[0],
              QString("Do you really want to delete item \"%1\" ?").arg(RowText(c.row)));
    EXPECT_EQ(List()->Count(), 3);

    dialogs.confirmAnswers = {true};
    // This edit belongs to the profile being deleted. It must neither reach the one shown next nor
    // leave the window modified.
    Width()->setValue(999);
    Press("DelButton");
    EXPECT_EQ(Names(), c.left);
    ASSERT_EQ(Configs().Count(), 2);
    EXPECT_EQ(Configs().Items(1).Name, c.left[1].toStdString());
    EXPECT_EQ(List()->SelectedRow(), c.selected);
    EXPECT_EQ(Width()->value(), c.shownWidth);
    EXPECT_FALSE(Modified());
    Close();
}

// The selection keeps its row number while that row exists: after deleting row 1, row 1 is
// Config_3 with 603. Deleting row 2 leaves only rows 0 and 1, so the selection moves back to 1,
// Config_2 with 602.
INSTANTIATE_TEST_SUITE_P(Rows, DeleteRows,
                         testing::ValuesIn(std::vector<DeleteRow>{
                             {"the middle one", 1, {"Config_1", "Config_3"}, 1, 603},
                             {"the last one", 2, {"Config_1", "Config_2"}, 1, 602},
                             {"the first one", 0, {"Config_2", "Config_3"}, 0, 602},
                         }),
                         VFE_ROW_NAMES(what));

// A store at the most a start reads: an add is refused with a box, and the exit still writes.
TEST_F(MainCommandsTest, AddIsRefusedAtTheMostAStoreHolds) {
    TConfigCollection configs;
    for (int n = 0; n < kMaxProfiles; ++n)
        configs.Add();
    // The full store is written directly, with no window and no prompt for each profile; nullopt
    // means that the save succeeded.
    ASSERT_EQ(SaveConfigs(storePath_.string(), "_player", configs, 0), std::nullopt);
    Open();
    dialogs.promptAnswers = {QString("One too many")};
    Press("AddButton");
    // The refusal comes before the name is asked for, so the queued answer stays unused.
    EXPECT_TRUE(dialogs.prompts.empty());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QString("The store holds at most 100000 profiles: delete one "
                                             "before you add another."));
    EXPECT_EQ(Configs().Count(), kMaxProfiles);
    Close();
    EXPECT_EQ(StoreValue(Store(), "Count"), "100000");
}

TEST_F(MainCommandsTest, AddAfterADeleteProposesANameInUse) {
    OpenThree();
    List()->SelectRow(1);
    dialogs.confirmAnswers = {true};
    window->DelButtonClick();
    dialogs.promptAnswers = {std::nullopt};
    window->AddButtonClick();
    ASSERT_EQ(dialogs.prompts.size(), 1u);
    // Config_1 and Config_3 are left, and the count of two plus one gives Config_3 again. Names
    // need not be unique, since a profile is told by its index.
    EXPECT_EQ(dialogs.prompts[0].value, "Config_3");
}

TEST_F(MainCommandsTest, DeletingTheOnlyProfileLeavesAnEmptyListAndAnEmptyStore) {
    Open();
    dialogs.confirmAnswers = {true};
    window->DelButtonClick();
    EXPECT_EQ(List()->Count(), 0);
    EXPECT_EQ(Configs().Count(), 0);
    EXPECT_EQ(List()->SelectedRow(), -1);
    // Everything that acts on a selected profile is disabled, in the menu and on the buttons
    // alike; adding stays possible, as the way out of an empty list.
    for (const char* name :
         {"Delete1", "Rename1", "Run1", "DelButton", "RenameButton", "RunButton", "SaveButton"})
        EXPECT_FALSE(Enabled(name)) << name;
    EXPECT_TRUE(Enabled("AddButton"));
    EXPECT_EQ(window->windowTitle(), "Varnok Front-End 1.0");

    // With nothing selected the commands do nothing.
    window->RenameButtonClick();
    // The handlers are called directly because click() on a disabled button does nothing and would
    // not show that they cope with no selection themselves.
    window->DelButtonClick();
    window->RunButtonClick();
    EXPECT_TRUE(dialogs.prompts.empty());
    // The one confirmation is from the delete at the start; the second delete asked nothing.
    EXPECT_EQ(dialogs.confirmations.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir_ / ".doomrc"));

    Close();
    EXPECT_EQ(StoreValue(Store(), "Count"), "0");
    EXPECT_EQ(StoreValue(Store(), "LastIndex"), "-1");
    Open();
    // A store with no profiles does not open as an empty list: the start puts in one default
    // profile and selects it, although LastIndex was -1.
    ASSERT_EQ(List()->Count(), 1);
    EXPECT_EQ(RowText(0), "Standard");
    EXPECT_EQ(List()->SelectedRow(), 0);
}

// entered is the prompt's answer, bytes the name as the profile keeps it, one Latin-1 byte for
// each character, and shownTitle the title the native window ends up with.
struct RenameRow {
    const char* what;
    QString entered;
    std::string bytes;
    QString shownTitle;
};

class RenameRows : public MainCommandsTest, public testing::WithParamInterface<RenameRow> {};

TEST_P(RenameRows, RenameChangesNameEntryAndCaptionOnly) {
    const RenameRow& c = GetParam();
    OpenThree();
    List()->SelectRow(1);
    window->ConfigListClick();
    // Left unsaved on purpose: the rename must neither store this edit nor drop it.
    Width()->setValue(700);
    ASSERT_TRUE(Modified());

    Press("RenameButton"); // cancelled
    ASSERT_EQ(dialogs.prompts.size(), 1u);
    EXPECT_EQ(dialogs.prompts[0].title, "Type a NEW name");
    EXPECT_EQ(dialogs.prompts[0].prompt, "NEW Name:");
    EXPECT_EQ(dialogs.prompts[0].value, "Config_2");
    EXPECT_EQ(Configs().Items(1).Name, "Config_2");

    dialogs.promptAnswers = {c.entered};
    Item("Rename1")->trigger();
    EXPECT_EQ(Configs().Items(1).Name, c.bytes);
    EXPECT_EQ(RowText(1), c.entered);
    window->show();
    // windowTitle() returns the text as it was set, so only the native window's title tells
    // whether "[*]" comes out as typed. windowHandle() is null until the native window exists,
    // hence the show() before it.
    EXPECT_EQ(window->windowHandle()->title(), c.shownTitle);
    // The pages and the modified state are left as they were.
    EXPECT_TRUE(Modified());
    EXPECT_EQ(Width()->value(), 700);

    dialogs.promptAnswers = {QString::fromLatin1("Zo\xEB")};
    window->RenameButtonClick();
    Close();
    EXPECT_EQ(StoreValue(Store(), "Name_1"), "Zo\xEB");
    // The rename changed the profile itself and is written; the edit of 700 was only on the pages,
    // and closing drops it, so 602 stays.
    EXPECT_EQ(StoreValue(Store(), "Width_1"), "602");
}

// Qt takes "[*]" in a window title as the place for its modified mark, so a name containing it has
// to be escaped to be shown whole. An empty name is allowed and leaves the caption starting with
// the separator.
INSTANTIATE_TEST_SUITE_P(Rows, RenameRows,
                         testing::ValuesIn(std::vector<RenameRow>{
                             {"Latin-1 letters", QString::fromLatin1("Zo\xEB \xFF"), "Zo\xEB \xFF",
                              QString::fromLatin1("Zo\xEB \xFF - Varnok Front-End 1.0")},
                             {"empty", "", "", " - Varnok Front-End 1.0"},
                             {"the title's placeholder", "a[*]b", "a[*]b",
                              "a[*]b - Varnok Front-End 1.0"},
                         }),
                         VFE_ROW_NAMES(what));

// varnok-run's menu entries of this directory (the executable's, where varnok-run lies beside
// the launcher) follow a rename and a delete: each goes on starting the profile it was made for;
// another directory's entries are left alone.
TEST_F(MainCommandsTest, RenameAndDeleteKeepTheMenuEntriesRight) {
    OpenThree();
    const std::string data = dataHome_.string(), here = DirectoryOf(OwnExecutablePath());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(WriteDesktopEntry(data, here, i, "Config_" + std::to_string(i + 1)), 0);
    // It has the same index and name as one of this directory's entries, so only the directory
    // tells the two apart.
    ASSERT_EQ(WriteDesktopEntry(data, "/elsewhere", 1, "Config_2"), 0);
    // Collects this directory's entries by index and checks each on the way: no index occurs
    // twice, the file lies at the path that its index and name give, and its command line carries
    // the same two. A rename or delete therefore has to move the file as well as change its text.
    const auto entries = [&] {
        std::map<int32_t, std::string> byIndex;
        for (const MenuEntry& e : DesktopEntriesOf(data, here)) {
            EXPECT_EQ(byIndex.count(e.index), 0u) << e.index;
            byIndex[e.index] = e.name;
            EXPECT_EQ(e.path, DesktopEntryPath(data, here, e.index, e.name));
            const std::string exec =
                " --index " + std::to_string(e.index) + " -- \"" + e.name + "\"\n";
            EXPECT_NE(ReadFile(e.path).find(exec), std::string::npos) << ReadFile(e.path);
        }
        return byIndex;
    };

    List()->SelectRow(1);
    window->ConfigListClick();
    dialogs.promptAnswers = {QString::fromLatin1("Zo\xEB")};
    window->RenameButtonClick();
    // Menu entries hold UTF-8 while the profile holds Latin-1, so the single byte EB becomes C3 AB
    // here.
    EXPECT_EQ(entries(), (std::map<int32_t, std::string>{
                             {0, "Config_1"}, {1, "Zo\xC3\xAB"}, {2, "Config_3"}}));

    List()->SelectRow(0);
    window->ConfigListClick();
    dialogs.confirmAnswers = {true};
    window->DelButtonClick();
    // Deleting row 0 moves the later profiles down by one, and their entries must follow: index 1
    // becomes 0 and 2 becomes 1. With its old index 1, the renamed profile's entry would start
    // Config_3.
    EXPECT_EQ(entries(), (std::map<int32_t, std::string>{{0, "Zo\xC3\xAB"}, {1, "Config_3"}}));
    const std::vector<MenuEntry> other = DesktopEntriesOf(data, "/elsewhere");
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].index, 1);
    EXPECT_EQ(other[0].name, "Config_2");
}

TEST_F(MainCommandsTest, SelectDropsUnsavedEditsAndSaveKeepsThem) {
    OpenThree();
    Width()->setValue(999);
    EXPECT_TRUE(Modified());
    // Selecting loads the profile from memory into the pages, even when the row does not change,
    // so 601 replaces the edit.
    window->ConfigListClick(); // the same profile again
    EXPECT_EQ(Width()->value(), 601);
    EXPECT_FALSE(Modified());
    EXPECT_EQ(Configs().Items(0).Width, 601);

    Width()->setValue(999);
    Press("SaveButton");
    EXPECT_EQ(Configs().Items(0).Width, 999);
    EXPECT_FALSE(Modified());
    EXPECT_FALSE(Enabled("SaveButton"));
    // Loading the row again proves that 999 comes from the profile and is not just left over in
    // the control.
    window->ConfigListClick();
    EXPECT_EQ(Width()->value(), 999);
    // Save touches memory only; the store is written at exit.
    EXPECT_EQ(StoreValue(Store(), "Width_0"), "601");
    Close();
    EXPECT_EQ(StoreValue(Store(), "Width_0"), "999");
}

TEST_F(MainCommandsTest, RunSavesTheEditThenLaunchesWhileTheStoreWaitsForExit) {
    OpenThree();
    PutGame();
    List()->SelectRow(2);
    window->ConfigListClick();
    Width()->setValue(640);
    Press("RunButton");
    EXPECT_TRUE(dialogs.boxes.empty());
    ASSERT_EQ(starter.starts.size(), 1u);
    EXPECT_EQ(starter.starts[0].program, "varnok.exe");
    EXPECT_EQ(starter.starts[0].workingDir, dir_.string());
    const auto& args = starter.starts[0].args;
    // The width is the third argument from the end. size() is unsigned, so size() - 3 would wrap
    // on a shorter list; the assertion stops the test before that.
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(args[args.size() - 3], "640");
    EXPECT_TRUE(std::filesystem::exists(dir_ / ".doomrc"));
    EXPECT_EQ(Configs().Items(2).Width, 640);
    EXPECT_FALSE(Modified());
    EXPECT_EQ(StoreValue(Store(), "Width_2"), "603");
    Close();
    EXPECT_EQ(StoreValue(Store(), "Width_2"), "640");
}

TEST_F(MainCommandsTest, RunReportsAMissingGameAndAFileFailureInPlainBoxes) {
    Open();
    Item("Run1")->trigger(); // no varnok.exe here
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].icon, TDialogs::Icon::None);
    EXPECT_EQ(dialogs.boxes[0].caption, "Varnok Front-End 1.0");
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromLatin1(kVarnokNotFoundText));
    EXPECT_FALSE(std::filesystem::exists(dir_ / ".doomrc")) << "a Run that cannot start wrote";

    PutGame();
    // With the game in place the Run gets as far as writing its settings, and the read-only file
    // makes that fail. The game must then not be started.
    WriteFile(dir_ / ".doomrc", "old", 0444);
    window->RunButtonClick();
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].icon, TDialogs::Icon::None);
    EXPECT_EQ(dialogs.boxes[1].caption, "Varnok Front-End 1.0");
    EXPECT_EQ(dialogs.boxes[1].text, "Error: File access denied");
    EXPECT_TRUE(starter.starts.empty());
}

// Runs act on the modal dialog once it is up (polling, since exec() blocks the caller).
void WhenModal(std::function<void(QWidget*)> act) {
    // The timer fires inside the event loop that the dialog's exec() runs, so WhenModal has to be
    // called before the command that opens the dialog.
    auto* poll = new QTimer;
    // The count is behind a pointer because a lambda that is not mutable cannot change its
    // captured copies.
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, tries, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stopped before act runs, so that events handled during act cannot call it a second
            // time. deleteLater is used because this code runs within the timer's own signal.
            poll->stop();
            poll->deleteLater();
            act(modal);
        } else if (++*tries > 250) {
            poll->stop();
            poll->deleteLater();
            ADD_FAILURE() << "no modal dialog appeared";
        }
    });
    // 250 tries at 20 ms give the dialog about five seconds to appear before the test fails.
    poll->start(20);
}

TEST_F(MainCommandsTest, TheRealPromptLimitsSelectsAndAnswers) {
    TQtDialogs real;
    Open(&real);
    Activate();
    WhenModal([](QWidget* modal) {
        auto* prompt = qobject_cast<TInputQueryDialog*>(modal);
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->windowTitle(), "Type name of then new config");
        EXPECT_EQ(prompt->findChild<QLabel*>("Prompt")->text(), "Name:");
        auto* edit = prompt->findChild<QLineEdit*>("Edit");
        EXPECT_EQ(edit->text(), "Config_2");
        EXPECT_EQ(edit->selectedText(), "Config_2");
        EXPECT_EQ(edit->maxLength(), 255);
        EXPECT_TRUE(prompt->findChild<QPushButton*>("OK")->isDefault());
        // The proposed name is selected, so the first key replaces it, and the line edit ignores
        // what is typed past maxLength: 300 keys leave 255 characters.
        QTest::keyClicks(edit, QString(300, QChar('n')));
        EXPECT_EQ(edit->text().size(), 255);
        edit->clear();
        for (QChar c : QString::fromUtf8("Zo\u03A9\u00EB")) { // the Omega is typed as "?"
            // The event carries the character as its text, with no key code. QTest::keyClicks
            // works from Latin-1 codes, and the Omega has none.
            QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &typed);
        }
        EXPECT_EQ(edit->text(), QString::fromUtf8("Zo?\u00EB"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    // Returns only once the lambda above has closed the dialog with Return.
    window->AddButtonClick();
    ASSERT_EQ(Configs().Count(), 2);
    // The profile keeps the last letter as the single Latin-1 byte EB; the question mark is
    // already what the prompt put in for the Omega.
    EXPECT_EQ(Configs().Items(1).Name, "Zo?\xEB");

    WhenModal([](QWidget* modal) {
        auto* edit = modal->findChild<QLineEdit*>("Edit");
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), QString::fromUtf8("Zo?\u00EB"));
        QTest::keyClicks(edit, "other");
        // Escape discards "other", so the name checked below is still the old one.
        QTest::keyClick(edit, Qt::Key_Escape);
    });
    window->RenameButtonClick();
    EXPECT_EQ(Configs().Items(1).Name, "Zo?\xEB");
    EXPECT_TRUE(window->isVisible()); // Esc in the dialog is the dialog's, not the window's
}

// Each real box and prompt is at least as wide as its caption needs in a bold title font of the
// desktop, with room for the title bar's icon, its three buttons and the frame's padding, so
// that no window manager has to cut it ("Var... 1.0"). Texts and buttons stay as they were.
struct BoxRow {
    // Serves as the expected title and also as the name of the test row.
    const char* caption;
    std::function<void(TVarnokFrontEnd_Vux&)> command;
    QStringList buttons;
};

class BoxRows : public MainCommandsTest, public testing::WithParamInterface<BoxRow> {};

TEST_P(BoxRows, TheRealBoxesAreAsWideAsTheirCaptions) {
    const BoxRow& c = GetParam();
    TQtDialogs real;
    PutGame();
    // Gives the Run row its box: the game is found, but its settings file cannot be written. The
    // other commands do not touch the file.
    WriteFile(dir_ / ".doomrc", "", 0444);
    Open(&real);
    Activate();
    QFont title = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    title.setBold(true);
    const QFontMetrics metrics(title);
    QString caption;
    int width = 0;
    QStringList buttons;
    WhenModal([&](QWidget* modal) {
        caption = modal->windowTitle();
        width = modal->width();
        // Hidden buttons are left out, so the list compared is what the user sees, in order.
        for (auto* button : modal->findChildren<QPushButton*>())
            if (button->isVisible()) buttons << button->text();
        // Rejecting means Cancel or No, so no row changes the profiles and the count below stays
        // 1. It also ends exec(), without which the command would never return.
        static_cast<QDialog*>(modal)->reject();
    });
    // Blocks until the dialog is closed, so the locals that the lambda holds by reference are
    // filled in before they are compared.
    c.command(*window);
    EXPECT_EQ(caption, c.caption);
    // Five font heights are kept for what the title bar holds besides the text: a caption of 160
    // pixels in a font 20 high needs a box of 260.
    EXPECT_GE(width, metrics.horizontalAdvance(caption) + 5 * metrics.height());
    EXPECT_EQ(buttons, c.buttons);
    EXPECT_EQ(Configs().Count(), 1);
}

// Button texts are compared as set, so the message box's "&" for the shortcut key is part of them.
INSTANTIATE_TEST_SUITE_P(
    Rows, BoxRows,
    testing::ValuesIn(std::vector<BoxRow>{
        {"Varnok Front-End 1.0", [](TVarnokFrontEnd_Vux& w) { w.RunButtonClick(); }, {"OK"}},
        {"Type name of then new config",
         [](TVarnokFrontEnd_Vux& w) { w.AddButtonClick(); },
         {"OK", "Cancel"}},
        {"Type a NEW name",
         [](TVarnokFrontEnd_Vux& w) { w.RenameButtonClick(); },
         {"OK", "Cancel"}},
        {"Confirm", [](TVarnokFrontEnd_Vux& w) { w.DelButtonClick(); }, {"&Yes", "&No"}},
    }),
    VFE_ROW_NAMES(caption));

} // namespace
} // namespace vfe::test
