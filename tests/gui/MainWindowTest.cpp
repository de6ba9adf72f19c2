// The main window: its form, creation from the store, the enabling of the commands, the status
// texts, the store's error boxes and the ways out.
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>

#include <functional>

#include "MainTestSupport.h"
#include "Rows.h"
#include "platform/FileIo.h"
#include "profiles/ProfileStore.h"

namespace vfe::test {
namespace {

// The status line has three texts: this one while an edit is unsaved, the long ready text while a
// profile is selected, and the short one when the list is empty. The tests compare them whole, so
// a change of wording in the window must be made here too.
const QString kModified = "Modified. Press the save button to save changes.";
const QString kReadyLong = "Ready to kick some ass (press \"Run\" button to start The Action) ...";
const QString kReadyShort = "Ready to kick some ass ...";

using MainWindowTest = MainWindowFixture;

TEST_F(MainWindowTest, FormHasItsControlsInTheirPlaces) {
    Open();
    EXPECT_EQ(window->objectName(), "TVarnokFrontEnd_Vux");
    EXPECT_EQ(window->size(), QSize(573, 348));
    // Equal minimum and maximum sizes keep the user from resizing the window, so the fixed pixel
    // rectangles in PlaceRows hold for as long as it is open.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    // An icon never gives a pixmap larger than its images, so getting the full 32 by 32 back shows
    // that a picture of at least that size was loaded. A missing icon would give a null pixmap.
    EXPECT_EQ(window->windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Both centres are rounded to whole pixels, so each axis may be one pixel off; the Manhattan
    // length of 2 allows for exactly that.
    EXPECT_LE((window->geometry().center() - screen.center()).manhattanLength(), 2);
    EXPECT_EQ(window->font().family(), "MS Sans Serif");
    EXPECT_EQ(window->font().pointSize(), 8);

    auto* pages = Child<QTabWidget>("Pages");
    ASSERT_EQ(pages->count(), 3);
    // Each pair is the page's object name and its caption, in the order of the tabs. The two
    // differ on purpose of lookup: Child finds a page by the first, the user sees the second.
    const char* tabs[][2] = {
        {"MainSheet", "Launcher"}, {"DoomSheet", "Varnok"}, {"AboutSheet", "About"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pages->widget(i)->objectName(), tabs[i][0]);
        EXPECT_EQ(pages->tabText(i), tabs[i][1]);
    }
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(pages->font().family(), "Lucida Sans Unicode");

    // Checked by position alone, and so not a row of PlaceRows, which would fix the label's size
    // as well.
    EXPECT_EQ(Child("Label7")->pos(), QPoint(2, 77));

    auto* banner = Child<QLabel>("Label5");
    EXPECT_EQ(banner->text(), " Varnok Front-End 1.0 ");
    EXPECT_EQ(banner->palette().color(QPalette::Window), QColor(240, 202, 166));
    EXPECT_TRUE(banner->font().bold());
    EXPECT_EQ(banner->font().pixelSize(), 32);
    // The 569 is the width that PlaceRows expects of Label5. The bold text of 32 pixels must fit
    // into it or it would be cut off, so the two numbers change together.
    EXPECT_LE(QFontMetrics(banner->font()).horizontalAdvance(banner->text()), 569);

    auto* label7 = Child<QLabel>("Label7");
    EXPECT_EQ(label7->text(), "&List of configurations:");
    // The "&L" in the label's text makes a shortcut that moves the focus to the label's buddy;
    // without the buddy the key would have no list to go to.
    EXPECT_EQ(label7->buddy(), List());
    EXPECT_EQ(List()->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(List()->palette().color(QPalette::Base), List()->palette().color(QPalette::Button));
    // Tab order: the settings pages come right after the list.
    QWidget* next = List()->nextInFocusChain();
    // The focus chain holds every widget of the window, labels included, so those that Tab would
    // pass over are skipped. If nothing else takes the focus, the walk comes back to the list and
    // stops there, and the check below then fails and prints the list's class.
    while (next != List() && !(next->focusPolicy() & Qt::TabFocus && next->isEnabled()))
        next = next->nextInFocusChain();
    QWidget* pageControl = Child("PageControl1");
    // The stop may be the control itself or a widget inside it, such as its tab bar, so both are
    // accepted.
    EXPECT_TRUE(next == pageControl || pageControl->isAncestorOf(next))
        << next->metaObject()->className();

    auto* popup = Child<QMenu>("Popup");
    EXPECT_EQ(List()->contextMenuPolicy(), Qt::CustomContextMenu);
    // Object name, text and shortcut, in the order of the menu. An empty text stands for a
    // separator. The shortcuts are in Qt's portable spelling, which does not follow the user's
    // language; in it "Enter" is the keypad's key, while the main one is called "Return".
    const char* items[][3] = {
        {"Add1", "&Add item ...", "Ins"},
        {"Delete1", "&Delete item", "Del"},
        {"Rename1", "R&ename item", "F2"},
        {"N1", "", ""},
        {"Savechanges1", "&Save changes", "Ctrl+S"},
        {"Run1", "&Launch Varnok", "Enter"},
        {"N2", "", ""},
        {"Quit1", "&Quit", "Alt+X"},
    };
    const QList<QAction*> actions = popup->actions();
    ASSERT_EQ(actions.size(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(actions[i]->objectName(), items[i][0]);
        EXPECT_EQ(actions[i]->isSeparator(), *items[i][1] == '\0') << items[i][0];
        EXPECT_EQ(actions[i]->text(), items[i][1]);
        EXPECT_EQ(actions[i]->shortcut().toString(), items[i][2]);
    }
}

// The rectangle is relative to the control's parent, which is why the test checks first that the
// parent is MainSheet: the same numbers on another page would mean another place.
struct PlaceRow {
    const char* name;
    QRect rect;
};

class PlaceRows : public MainWindowTest, public testing::WithParamInterface<PlaceRow> {};

TEST_P(PlaceRows, FormHasItsControlsInTheirPlaces) {
    Open();
    QWidget* w = Child(GetParam().name);
    EXPECT_EQ(w->parentWidget()->objectName(), "MainSheet");
    EXPECT_EQ(w->geometry(), GetParam().rect);
}

// Each row runs as a test of its own, so one misplaced control does not hide the others. The
// test's name is made from the row's name, which therefore must be unique within the table.
INSTANTIATE_TEST_SUITE_P(Rows, PlaceRows,
                         testing::ValuesIn(std::vector<PlaceRow>{
                             {"Label5", {0, 0, 569, 37}},
                             {"AddButton", {2, 44, 25, 25}},
                             {"SaveButton", {31, 44, 25, 25}},
                             {"DelButton", {69, 44, 25, 25}},
                             {"RenameButton", {97, 44, 25, 25}},
                             {"RunButton", {177, 44, 25, 25}},
                             {"ConfigList", {0, 96, 201, 209}},
                             {"PageControl1", {208, 42, 353, 263}},
                             {"StatusLabel", {0, 304, 497, 15}},
                         }),
                         VFE_ROW_NAMES(name));

// With greyImage set, the test demands a separate disabled picture without colour. Where it is
// false, nothing is said about how the disabled button looks.
struct ToolRow {
    const char* name;
    const char* hint;
    bool greyImage;
};

class ToolRows : public MainWindowTest, public testing::WithParamInterface<ToolRow> {};

TEST_P(ToolRows, FormHasItsControlsInTheirPlaces) {
    const ToolRow& t = GetParam();
    Open();
    auto* b = Child<QToolButton>(t.name);
    EXPECT_EQ(b->toolTip(), t.hint);
    EXPECT_TRUE(b->autoRaise());
    // A button that takes no focus leaves it where it was when clicked, and Tab passes it over.
    // The tab order checked in the first test depends on this.
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(b->iconSize(), QSize(16, 16));
    const QImage normal = b->icon().pixmap(16, 16).toImage();
    EXPECT_FALSE(normal.isNull());
    if (t.greyImage) {
        const QImage grey = b->icon().pixmap(16, 16, QIcon::Disabled).toImage();
        EXPECT_NE(grey, normal);
        // Counts visible pixels whose red, green and blue are not all equal: an opaque (10, 10,
        // 10) adds nothing, an opaque (10, 10, 11) adds one. Fully transparent pixels are left
        // out, since their colour is never seen.
        int coloured = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                coloured += qAlpha(grey.pixel(x, y)) > 0 && !qIsGray(grey.pixel(x, y));
        EXPECT_EQ(coloured, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ToolRows,
                         testing::ValuesIn(std::vector<ToolRow>{
                             {"AddButton", "Add new config to the list", false},
                             {"SaveButton", "Save changes in settings to config", true},
                             {"DelButton", "Delete current config from the list", true},
                             {"RenameButton", "Rename selected config", false},
                             {"RunButton", "Launch Varnok with these settings", true},
                         }),
                         VFE_ROW_NAMES(name));

// Nothing writes a store before Open, so the window has to make the first profile itself. It does
// not count as an edit, as Modified() stays false, yet the exit writes the store.
TEST_F(MainWindowTest, FirstStartShowsStandardAndExitWritesTheStore) {
    Open();
    ASSERT_EQ(List()->Count(), 1);
    EXPECT_EQ(RowText(0), "Standard");
    EXPECT_EQ(List()->SelectedRow(), 0);
    EXPECT_EQ(window->windowTitle(), "Standard - Varnok Front-End 1.0");
    EXPECT_EQ(TMainWindowProbe::UserSuffix(*window), "_player");
    EXPECT_FALSE(Modified());
    Close();
    const std::string store = Store();
    EXPECT_EQ(StoreValue(store, "App"), "Varnok Runner");
    EXPECT_EQ(StoreValue(store, "Count"), "1");
    EXPECT_EQ(StoreValue(store, "LastIndex"), "0");
    EXPECT_EQ(StoreValue(store, "Name_0"), "Standard");
    // The user's suffix is joined to "Configs" to name the section, so "_player" gives
    // "[Configs_player]" and each user has a section of their own in the same store.
    EXPECT_NE(store.find("[Configs_player]"), std::string::npos);
    EXPECT_TRUE(dialogs.boxes.empty());
}

// An index outside the list goes to row 0 and not to the nearest end. With the three profiles the
// test writes, 0 to 2 are valid: 2 stays 2, while -1, 3 and 7 all become 0.
struct ClampRow {
    const char* name;
    int stored;
    int selected;
};

class MainWindowClampTest : public MainWindowTest, public testing::WithParamInterface<ClampRow> {};

TEST_P(MainWindowClampTest, StoredLastIndexIsClampedIntoTheList) {
    const ClampRow& c = GetParam();
    WriteStore(StoreText({"One", "Two", "Three"}, c.stored));
    Open();
    ASSERT_EQ(List()->Count(), 3);
    EXPECT_EQ(RowText(2), "Three");
    EXPECT_EQ(List()->SelectedRow(), c.selected) << c.stored;
    EXPECT_EQ(window->windowTitle(), RowText(c.selected) + " - Varnok Front-End 1.0");
    List()->SelectRow(1); // the row selected at exit is what the store keeps
    Close();
    EXPECT_EQ(StoreValue(Store(), "LastIndex"), "1");
}

INSTANTIATE_TEST_SUITE_P(Rows, MainWindowClampTest,
                         testing::Values(ClampRow{"none_selected", -1, 0},
                                         ClampRow{"one_past_the_end", 3, 0},
                                         ClampRow{"far_past_the_end", 7, 0},
                                         ClampRow{"the_last", 2, 2},
                                         ClampRow{"a_middle_one", 1, 1}),
                         VFE_ROW_NAMES(name));

TEST_F(MainWindowTest, CommandsFollowSelectionAndModifiedState) {
    Open();
    const char* needSelection[] = {"Delete1",   "Rename1",      "Run1",
                                   "DelButton", "RenameButton", "RunButton"};
    const char* needModified[] = {"SaveButton", "Savechanges1"};
    const char* always[] = {"AddButton", "Add1", "Quit1"};
    // Checks all the commands at each step, not just those expected to change, so a refresh that
    // enables one too many is noticed as well. The selection and the modified state are separate:
    // either may be true without the other.
    auto expect = [&](bool selected, bool modified) {
        for (const char* n : needSelection)
            EXPECT_EQ(Enabled(n), selected) << n;
        for (const char* n : needModified)
            EXPECT_EQ(Enabled(n), modified) << n;
        for (const char* n : always)
            EXPECT_TRUE(Enabled(n)) << n;
    };
    expect(true, false);
    // Showing the first profile changed the controls from their initial values: their change
    // notifications set the flag, and select cleared it again, so the long text shows.
    EXPECT_EQ(Status(), kReadyLong);
    window->SetModified(true);
    EXPECT_EQ(Status(), kModified);
    expect(true, true);
    window->SetModified(false);
    EXPECT_EQ(Status(), kReadyLong);
    expect(true, false);

    // SetModified with the value it already has changes nothing, not even the commands.
    List()->SelectRow(-1);
    // The list has just lost its selection, so a refresh would have disabled the selection
    // commands. That they are still enabled shows that none ran, neither here nor in SelectRow.
    window->SetModified(false);
    expect(true, false);
    window->SetModified(true);
    expect(false, true);

    // With no selection an edit still enables save; save then keeps the state.
    window->SaveButtonClick();
    EXPECT_TRUE(Modified());
    EXPECT_EQ(Status(), kModified);

    // Opening the popup menu refreshes the commands first.
    List()->SelectRow(0);
    // Row 0 is selected again, but the commands still show the state of the last refresh, when
    // nothing was. The popup's signal below is what brings them up to date.
    expect(false, true);
    auto* popup = Child<QMenu>("Popup");
    // Emitted by hand, so that the handler runs without a menu on the screen that would wait for
    // input.
    emit popup->aboutToShow();
    expect(true, true);
}

// Unlike a missing store, which gives the "Standard" profile, a store that is there but cannot be
// read gives an empty list.
TEST_F(MainWindowTest, UnreadableStoreShowsTheReadBoxAndStartsEmpty) {
    // A directory cannot be read as a file by any user, root included, so the failure does not
    // depend on who runs the test, as one made by file modes would.
    std::filesystem::create_directory(storePath_); // a directory where the store should be
    Open();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const BoxShown& box = dialogs.boxes[0];
    EXPECT_EQ(box.icon, TDialogs::Icon::Error);
    EXPECT_EQ(box.caption, "Error");
    EXPECT_TRUE(box.text.startsWith("Error by reading .INI file!\r\"" +
                                    QString::fromStdString(storePath_.string()) + "\"\r"))
        << box.text.toStdString();
    // No profile: nothing selected, the short ready text, only add and quit enabled.
    ASSERT_EQ(Configs().Count(), 0);
    EXPECT_EQ(List()->Count(), 0);
    EXPECT_EQ(List()->SelectedRow(), -1);
    EXPECT_EQ(Status(), kReadyShort);
    EXPECT_EQ(window->windowTitle(), "Varnok Front-End 1.0");
    for (const char* name : {"Delete1", "Rename1", "Run1", "DelButton", "RenameButton", "RunButton",
                             "SaveButton", "Savechanges1"})
        EXPECT_FALSE(Enabled(name)) << name;
    EXPECT_TRUE(Enabled("Add1"));
    EXPECT_TRUE(Enabled("AddButton"));
    EXPECT_TRUE(Enabled("Quit1"));
}

TEST_F(MainWindowTest, ReadOnlyStoreShowsTheWriteBoxAndStaysAsItWas) {
    const std::string before = StoreText({"Kept"}, 0);
    WriteStore(before);
    ::chmod(storePath_.c_str(), 0444);
    Open();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(RowText(0), "Kept");
    // Nothing was edited, yet this exit tries to save. An exit leaves the store alone only when it
    // already has the form the launcher writes, which is why ExitRows opens and closes once before
    // it measures.
    Close();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const BoxShown& box = dialogs.boxes[0];
    EXPECT_EQ(box.icon, TDialogs::Icon::Error);
    EXPECT_EQ(box.caption, "Error");
    const QString path = QString::fromStdString(storePath_.string());
    // The whole text is compared, so this also shows that no line about kept profiles follows the
    // cause: without an edit there is nothing to rescue.
    EXPECT_EQ(box.text,
              QString::fromStdString(
                  WriteErrorText(storePath_.string(), "Unable to write to " + storePath_.string()) +
                  "\rThe store is read-only."));
    EXPECT_TRUE(box.text.startsWith("Error by writing .INI file!\r\"" + path + "\"\r"));
    EXPECT_EQ(Store(), before);
}

// Declared ahead because the two types need each other: a row holds a pointer to a member of
// ExitRows, and ExitRows takes the row as its parameter type.
class ExitRows;

struct ExitRow {
    const char* what;
    void (ExitRows::*command)();
    // A null key means that the exit must not touch the store at all, and value is then not read.
    const char* key; // a key whose value the exit must have written, or none
    const char* value;
};

class ExitRows : public MainWindowTest, public testing::WithParamInterface<ExitRow> {
  public:
    void Nothing() {}
    void SelectTheSame() { window->ConfigListClick(); }
    // SelectRow moves the selection and the click handler is then called by hand, so that the
    // command runs as after a user's click on the row.
    void SelectAnother() {
        List()->SelectRow(1);
        window->ConfigListClick();
    }
    void Add() {
        // The answer has to be queued before the command, which asks for the name while it runs
        // and takes it from here.
        dialogs.promptAnswers.push_back(QString("Added"));
        window->AddButtonClick();
        List()->SelectRow(0); // the selection as it was: only the add is left to write
    }
    void Delete() {
        // Row 1 is the one deleted, so that "One" stays in row 0 and can be selected again;
        // LastIndex is then 0 as before and only Count tells of the change.
        List()->SelectRow(1);
        dialogs.confirmAnswers.push_back(true);
        window->DelButtonClick();
        List()->SelectRow(0);
    }
    void Rename() {
        dialogs.promptAnswers.push_back(QString("Renamed"));
        window->RenameButtonClick();
    }
    void EditWidth() {
        Child<QSpinBox>("ScrWidth")->setValue(640);
        // A spin box given the value it already has reports no change, so this makes sure that 640
        // was a real edit. In a helper a failed ASSERT leaves just the helper; the test itself
        // goes on.
        ASSERT_TRUE(Modified());
    }
    void SavedEdit() {
        EditWidth();
        window->SaveButtonClick();
    }
    // No save is clicked before Run. The 640 expected in the store for this row shows that Run
    // itself takes the edit from the page into the profile.
    void RunAfterEdit() {
        PutGame();
        EditWidth();
        window->RunButtonClick();
        ASSERT_EQ(starter.starts.size(), 1u);
    }
};

// The exit writes the store only when a command changed the profiles or the selection. The store
// is the launcher's own, every key present in the form it writes, so that the exit that finds
// nothing changed really skips the save: a command that changed a profile and did not say so
// would lose its change here. A store left alone keeps its inode and times.
TEST_P(ExitRows, TheExitWritesOnlyWhatACommandChanged) {
    const ExitRow& c = GetParam();
    // The row is recognised by its text, which must match the table's. Without the match no WAD
    // would be stored, and the empty Wad_0 the row expects would be there from the start, proving
    // nothing.
    const bool wad = std::string(c.what) == "a WAD dropped at select";
    const std::filesystem::path wadFile = dir_ / "gone.wad";
    // The file has to exist during the first run, or the path would be dropped there already and
    // never reach the store that the second run starts from. It is removed between the two.
    if (wad) WriteFile(wadFile, "IWAD");
    WriteStore(StoreText({"One", "Two"}, 0, {"Wad_0=" + (wad ? wadFile.string() : "")}));
    Open();
    Close(); // the store as the launcher writes it
    if (wad) std::filesystem::remove(wadFile);
    const std::string before = Store();
    struct stat was {};
    ASSERT_EQ(::stat(storePath_.c_str(), &was), 0);
    Open();
    Activate();
    (this->*c.command)();
    Close();
    struct stat now {};
    ASSERT_EQ(::stat(storePath_.c_str(), &now), 0);
    if (!c.key) {
        // A save that puts a new file in the store's place changes the inode, and one that writes
        // into the old file changes the times. Checking both, with the nanoseconds, catches a save
        // that wrote the very same bytes.
        EXPECT_EQ(now.st_ino, was.st_ino);
        EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
        EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
        EXPECT_EQ(now.st_ctim.tv_nsec, was.st_ctim.tv_nsec);
        EXPECT_EQ(Store(), before);
    } else {
        EXPECT_EQ(StoreValue(Store(), c.key), c.value);
        // Each command but SelectAnother ends with row 0 selected, so LastIndex stays 0. An add,
        // for example, must give Count 3 and LastIndex 0, which shows that the new profile was
        // written for its own sake and not because the selection moved.
        EXPECT_EQ(StoreValue(Store(), "LastIndex"), std::string(c.key) == "LastIndex" ? "1" : "0");
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExitRows,
    testing::ValuesIn(std::vector<ExitRow>{
        {"nothing", &ExitRows::Nothing, nullptr, nullptr},
        {"a select of the same profile", &ExitRows::SelectTheSame, nullptr, nullptr},
        {"a select of another profile", &ExitRows::SelectAnother, "LastIndex", "1"},
        {"an add", &ExitRows::Add, "Count", "3"},
        {"a delete", &ExitRows::Delete, "Count", "1"},
        {"a rename", &ExitRows::Rename, "Name_0", "Renamed"},
        {"a saved edit", &ExitRows::SavedEdit, "Width_0", "640"},
        {"a Run after an edit", &ExitRows::RunAfterEdit, "Width_0", "640"},
        // The WAD file went away after the store was written: the select at start drops it.
        {"a WAD dropped at select", &ExitRows::Nothing, "Wad_0", ""},
    }),
    VFE_ROW_NAMES(what));

// The exit soon after the start of a large store, while the read of the profiles not shown yet
// may still go on: with nothing saved the store the launcher wrote stays as it was; a saved edit
// of the shown profile, or a WAD dropped at select, is written with every other profile.
struct LargeExitRow {
    const char* what;
    // An edit without a save changes the page but not the profile. The exit drops it without
    // asking, so that row expects an untouched store just as the row without any edit does.
    bool edit;
    bool save; // the edit saved into the profile, not only on the page
    bool wadGone;
};
class LargeExitRows : public MainWindowTest, public testing::WithParamInterface<LargeExitRow> {};

TEST_P(LargeExitRows, AnExitDuringTheReadWritesOnlyAnEdit) {
    // The many profiles give the read enough work to be still going when the window closes.
    // Profile 7 is saved as the last index, so it is the one shown at start and the one that the
    // edit and the lost WAD concern.
    constexpr int kProfiles = 20000, kShown = 7;
    const LargeExitRow& c = GetParam();
    const std::filesystem::path wadFile = dir_ / "gone.wad";
    WriteFile(wadFile, "IWAD");
    TConfigCollection configs;
    for (int n = 0; n < kProfiles; ++n)
        configs.Add().Name = "Profile " + std::to_string(n);
    configs.Items(kShown).Wad = wadFile.string();
    // Written by the program's own save, so the store has the launcher's form from the start and
    // needs no opening and closing first, as ExitRows does. The WAD is still there at this point
    // and is removed afterwards if the row asks for it.
    ASSERT_EQ(SaveConfigs(storePath_.string(), "_player", configs, kShown), std::nullopt);
    if (c.wadGone) std::filesystem::remove(wadFile);
    const std::string before = Store();
    struct stat was {};
    ASSERT_EQ(::stat(storePath_.c_str(), &was), 0);
    Open();
    if (c.edit) Child<QSpinBox>("ScrWidth")->setValue(640);
    if (c.save) window->SaveButtonClick();
    Close();
    reader_.reset();
    struct stat now {};
    ASSERT_EQ(::stat(storePath_.c_str(), &now), 0);
    const std::string after = Store();
    if (!c.save && !c.wadGone) {
        EXPECT_EQ(now.st_ino, was.st_ino);
        EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, of 20000 profiles
        // each, when it fails.
        EXPECT_TRUE(after == before) << "the store was written";
    } else {
        EXPECT_EQ(StoreValue(after, "Count"), std::to_string(kProfiles));
        // The last profile, "Profile 19999" under Name_19999, is far from the shown one. Finding
        // it shows that the exit wrote the whole list and not just the part read by then.
        EXPECT_EQ(StoreValue(after, "Name_" + std::to_string(kProfiles - 1)),
                  "Profile " + std::to_string(kProfiles - 1));
        // The test sets only names and one WAD, so 320 is the width a new profile starts with. It
        // must still be there when the save was caused by the lost WAD and not by an edit.
        EXPECT_EQ(StoreValue(after, "Width_" + std::to_string(kShown)), c.save ? "640" : "320");
        EXPECT_EQ(StoreValue(after, "Wad_" + std::to_string(kShown)),
                  c.wadGone ? "" : wadFile.string());
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, LargeExitRows,
                         testing::ValuesIn(std::vector<LargeExitRow>{
                             {"nothing edited", false, false, false},
                             {"an edit left on the page", true, false, false},
                             {"a saved edit of the shown profile", true, true, false},
                             {"a WAD dropped at select", false, false, true},
                         }),
                         VFE_ROW_NAMES(what));

// A stored WAD path that the list cannot follow is dropped at select, and so written at exit.
TEST_F(MainWindowTest, AWadDroppedAtSelectIsWrittenAtExit) {
    // Nothing creates gone.wad here, so the path is dead at the first start already and one run is
    // enough.
    WriteStore(StoreText({"One"}, 0, {"Wad_0=" + (dir_ / "gone.wad").string()}));
    Open();
    Close();
    EXPECT_EQ(StoreValue(Store(), "Wad_0"), "");
}

// Two profiles whose WADs lie in the game directory, run in turn: each keeps its WAD on its page
// and in the store, and the WAD page still lists both files under their own names.
TEST_F(MainWindowTest, ProfilesRunInTurnKeepTheirWads) {
    PutGame();
    // A run makes doom1.wad hold the chosen WAD's content, so this file shows after each run which
    // profile was started. Its first content matches neither WAD, so a run that left it alone
    // would be noticed.
    WriteFile(dir_ / "doom1.wad", "ORIGINAL");
    WriteFile(dir_ / "freedoom1.wad", "FREEDOOM1");
    WriteFile(dir_ / "freedoom2.wad", "FREEDOOM2");
    const std::string a = (dir_ / "freedoom1.wad").string(), b = (dir_ / "freedoom2.wad").string();
    WriteStore(StoreText({"A", "B"}, 0, {"Wad_0=" + a, "Wad_1=" + b}));
    Open();
    Activate();
    // Each profile is visited again after the other has run, so that a selection or a path changed
    // by the other's run shows on the second visit.
    for (int row : {0, 1, 0, 1}) {
        List()->SelectRow(row);
        window->ConfigListClick();
        const auto selected = Child<QListWidget>("Wad")->selectedItems();
        ASSERT_EQ(selected.size(), 1) << row;
        EXPECT_EQ(selected[0]->text(), row ? "freedoom2.wad" : "freedoom1.wad");
        Key(List(), Qt::Key_Return);
        EXPECT_EQ(ReadFile(dir_ / "doom1.wad"), row ? "FREEDOOM2" : "FREEDOOM1");
    }
    EXPECT_EQ(starter.starts.size(), 4u);
    EXPECT_TRUE(dialogs.boxes.empty());
    Close();
    EXPECT_EQ(StoreValue(Store(), "Wad_0"), a);
    EXPECT_EQ(StoreValue(Store(), "Wad_1"), b);
    // The runs replaced the content of doom1.wad four times; neither source file may have been
    // written over on the way.
    EXPECT_EQ(ReadFile(dir_ / "freedoom1.wad"), "FREEDOOM1");
    EXPECT_EQ(ReadFile(dir_ / "freedoom2.wad"), "FREEDOOM2");
}

// The disk refuses to sync the new store: the exit reports it, and the old store stays.
TEST_F(MainWindowTest, FailingSyncShowsTheWriteBoxAndKeepsTheOldStore) {
    const std::string before = StoreText({"Kept"}, 0);
    WriteStore(before);
    Open();
    // The real calls are put back right after the exit and before the first ASSERT, which could
    // leave the test early and let the failing fsync reach the tests that follow.
    const FileCalls system = Calls();
    // Sets errno as the real call does on failure, since the box's cause line is worded from it:
    // EIO gives the input/output error expected below.
    Calls().fsync = [](int) {
        errno = EIO;
        return -1;
    };
    Close();
    Calls() = system;
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Error");
    EXPECT_EQ(dialogs.boxes[0].text,
              QString::fromStdString(
                  WriteErrorText(storePath_.string(), "Unable to write to " + storePath_.string()) +
                  "\rThe disk reported an input/output error."));
    EXPECT_EQ(Store(), before);
    // Counts the entries of the store's directory: the one allowed is the store itself, so the new
    // file whose sync failed must have been removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(storePath_.parent_path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left";
}

TEST_F(MainWindowTest, QuitAndCloseBoxCloseTheWindowWithoutAsking) {
    Open();
    Activate();
    window->SetModified(true); // unsaved edits are not asked about
    window->Quit1Click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(dialogs.confirmations.empty());

    // Quit closed the window but did not destroy it, so it can be shown again to try the second
    // way out.
    window->show();
    EXPECT_TRUE(window->close()); // the close box asks FormCloseQuery: always yes
}

class EscPageRows : public MainWindowTest, public testing::WithParamInterface<const char*> {};

TEST_P(EscPageRows, EscEndsTheMessageLoopAtOnceFromAnyPage) {
    const char* page = GetParam();
    WriteStore(StoreText({"Alpha", "Beta"}, 1));
    Open();
    Activate();
    auto* tabs = Child<QTabWidget>("Pages");
    tabs->setCurrentWidget(Child(page));
    QWidget* target = tabs->tabBar();
    target->setFocus();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Ends the loop after five seconds if Esc did not. The code 7 differs from the 0 of a normal
    // end, so the test fails and does not hang.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    watchdog.start(5000);
    // The zero timer fires once the loop is running. A key pressed before exec() would ask a loop
    // to end that has not started, which has no effect.
    QTimer::singleShot(0, target, [target] { QTest::keyClick(target, Qt::Key_Escape); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // Terminated, not closed: the close query never ran and the window is still up.
    EXPECT_TRUE(window->isVisible());
    // The store was written with last index 1. Moving to row 0 after the loop has ended shows that
    // the exit's save still runs and takes the selection as it is then.
    List()->SelectRow(0);
    Close();
    EXPECT_EQ(StoreValue(Store(), "Count"), "2");
    EXPECT_EQ(StoreValue(Store(), "LastIndex"), "0");
}

// The parameter is the page's name itself, not a row with a name member, so it goes to RowName
// directly and not through VFE_ROW_NAMES.
INSTANTIATE_TEST_SUITE_P(Rows, EscPageRows, testing::Values("MainSheet", "AboutSheet"),
                         [](const auto& info) { return RowName(info.param); });

} // namespace
} // namespace vfe::test
