// The main window's keyboard and mouse rules: the key preview (Esc, Enter), the popup menu's
// shortcuts that belong to the list alone, typed characters and double clicks in the list.
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <sys/stat.h>

#include "app/Dialogs.h"

#include "MainTestSupport.h"

namespace vfe::test {
namespace {

// Counts the key presses that reach a widget (the modifier keys' own presses aside).
class KeyCounter : public QObject {
  public:
    int presses = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key < Qt::Key_Shift || key > Qt::Key_Meta) ++presses;
        }
        return false;
    }
};

// The value that follows "-width" on a recorded command line.
std::string WidthArg(const StartRecord& start) {
    for (std::size_t i = 0; i + 1 < start.args.size(); ++i)
        if (start.args[i] == "-width") return start.args[i + 1];
    return {};
}

class MainKeysTest : public MainWindowFixture {
  protected:
    void OpenWithGame(const std::vector<std::string>& names, int lastIndex,
                      const std::vector<std::string>& extra = {}) {
        WriteStore(StoreText(names, lastIndex, extra));
        PutGame();
        Open();
        Activate();
    }
    // A control on the settings pages that takes the focus.
    QWidget* PageControl() { return Child<QTabWidget>("PageControl1")->tabBar(); }
};

TEST_F(MainKeysTest, EnterLaunchesOnceFromThePagesAndFromTheList) {
    // A fresh store: the one profile "Standard" with the record's defaults.
    PutGame();
    Open();
    Activate();
    Key(PageControl(), Qt::Key_Return);
    ASSERT_EQ(starter.starts.size(), 1u);
    EXPECT_EQ(starter.starts[0].program, "varnok.exe");
    const std::vector<std::string> args = {"-grabmouse", "-novertmouse", "-2", "-width",
                                           "320",        "-height",      "240"};
    EXPECT_EQ(starter.starts[0].args, args);
    EXPECT_EQ(std::filesystem::file_size(dir_ / ".doomrc"), 1228u);

    Key(Child<QTabWidget>("Pages")->tabBar(), Qt::Key_Enter);
    EXPECT_EQ(starter.starts.size(), 2u);

    // In the list Enter is Run1's shortcut: one launch, and the key goes no further.
    KeyCounter counter;
    List()->installEventFilter(&counter);
    Key(List(), Qt::Key_Return);
    EXPECT_EQ(starter.starts.size(), 3u);
    EXPECT_EQ(counter.presses, 0);
    EXPECT_TRUE(dialogs.boxes.empty());
}

// A held Enter runs once, in the list (Run1's key) and on the pages: its repeats start nothing,
// whether Qt marks them or only their time tells (X repeats a key as a release and a press of
// one time stamp). Other keys repeat as before.
TEST_F(MainKeysTest, AHeldEnterRunsOnce) {
    PutGame();
    Open();
    Activate();
    const auto send = [](QEvent::Type type, bool repeat, quint64 time, int key = Qt::Key_Return) {
        QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_Return ? "\r" : "", repeat);
        event.setTimestamp(time);
        QApplication::sendEvent(QApplication::focusWidget(), &event);
    };
    for (QWidget* w : {static_cast<QWidget*>(List()), PageControl()}) {
        w->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), w);
        starter.starts.clear();
        send(QEvent::KeyPress, false, 1000);
        send(QEvent::KeyPress, true, 1500); // repeats as Qt marks them
        send(QEvent::KeyPress, true, 1540);
        send(QEvent::KeyRelease, false, 1580); // a repeat Qt did not pair
        send(QEvent::KeyPress, false, 1580);
        send(QEvent::KeyRelease, false, 1600); // let go
        EXPECT_EQ(starter.starts.size(), 1u);
        send(QEvent::KeyPress, false, 2000); // the next press
        send(QEvent::KeyRelease, false, 2100);
        EXPECT_EQ(starter.starts.size(), 2u);
    }
    List()->setFocus();
    send(QEvent::KeyPress, true, 3000, Qt::Key_Insert);
    EXPECT_EQ(dialogs.prompts.size(), 1u) << "a repeated Ins still adds";
}

// The real boxes, counted.
class CountingDialogs : public TQtDialogs {
  public:
    int messages = 0;
    void Message(QWidget* owner, Icon icon, const QString& caption, const QString& text) override {
        ++messages;
        TQtDialogs::Message(owner, icon, caption, text);
    }
};

// The Enter that closes a Run's error box is the box's: whatever control had the focus when
// Enter ran the profile, no second Run follows, and the box's text is the failure's.
TEST_F(MainKeysTest, TheEnterThatClosesAnErrorBoxStartsNothing) {
    WriteStore(StoreText({"Alpha"}, 0, {"Wad_0=e1.wad"}));
    PutGame();
    WriteFile(dir_ / "e1.wad", "E1");
    WriteFile(dir_ / "doom1.wad", "OLD", 0444); // the last of its data: every Run fails
    CountingDialogs boxes;
    Open(&boxes);
    Activate();
    // Every box that comes up is closed with Enter typed into it, a second one too.
    QStringList texts;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        texts << modal->findChild<QLabel*>("qt_msgbox_label")->text();
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus && focus->window() == modal ? focus : modal, Qt::Key_Return);
    });
    closer.start(20);
    const char* controls[] = {"ScrWidth",   "chGrabMouse", "SfxVolume",    "Macro0",
                              "FireButton", "Wad",         "PageControl1", "ConfigList"};
    for (const char* name : controls) {
        SCOPED_TRACE(name);
        Activate(); // a closed box hands the activation back on its own time
        QWidget* control = Child<QWidget>(name);
        // A radio group takes the focus on its selected item, a page control on its tab bar.
        if (auto* tabs = qobject_cast<QTabWidget*>(control)) control = tabs->tabBar();
        if (auto* item = control->findChild<QRadioButton*>()) control = item;
        // Its page, and the page that holds that page, are shown.
        for (QWidget* page = control; page && page->parentWidget(); page = page->parentWidget())
            if (auto* tabs = qobject_cast<QTabWidget*>(page->parentWidget()->parentWidget());
                tabs && tabs->indexOf(page) >= 0)
                tabs->setCurrentWidget(page);
        const int before = boxes.messages;
        texts.clear();
        Key(control, Qt::Key_Return);
        QTest::qWait(200);
        EXPECT_EQ(boxes.messages - before, 1);
        EXPECT_EQ(texts, QStringList({"Error: File access denied"}));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    closer.stop();
    EXPECT_FALSE(std::filesystem::exists(dir_ / ".doomrc"));
    EXPECT_TRUE(starter.starts.empty());
}

TEST_F(MainKeysTest, EnterWithNothingSelectedDoesNothing) {
    OpenWithGame({"Alpha"}, 0);
    List()->SelectRow(-1);
    Key(PageControl(), Qt::Key_Return);
    Key(List(), Qt::Key_Return);
    EXPECT_TRUE(starter.starts.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / ".doomrc"));
}

TEST_F(MainKeysTest, MenuKeysActOnlyInTheList) {
    OpenWithGame({"Alpha", "Beta"}, 0);
    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    };
    const Press presses[] = {{Qt::Key_Delete, Qt::NoModifier},
                             {Qt::Key_F2, Qt::NoModifier},
                             {Qt::Key_Insert, Qt::NoModifier},
                             {Qt::Key_S, Qt::ControlModifier},
                             {Qt::Key_X, Qt::AltModifier}};
    window->SetModified(true);
    for (const Press& p : presses)
        Key(PageControl(), p.key, p.mods);
    EXPECT_TRUE(dialogs.prompts.empty());
    EXPECT_TRUE(dialogs.confirmations.empty());
    EXPECT_TRUE(Modified());          // Ctrl+S did not save
    EXPECT_TRUE(window->isVisible()); // Alt+X did not quit
    EXPECT_EQ(List()->Count(), 2);

    // The same keys in the list run their commands.
    dialogs.promptAnswers = {std::nullopt, std::nullopt};
    Key(List(), Qt::Key_Delete);
    ASSERT_EQ(dialogs.confirmations.size(), 1u);
    EXPECT_EQ(dialogs.confirmations[0], "Do you really want to delete item \"Alpha\" ?");
    Key(List(), Qt::Key_F2);
    Key(List(), Qt::Key_Insert);
    ASSERT_EQ(dialogs.prompts.size(), 2u);
    EXPECT_EQ(dialogs.prompts[0].title, "Type a NEW name");
    EXPECT_EQ(dialogs.prompts[1].title, "Type name of then new config");
    Key(List(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(Modified());
    Key(List(), Qt::Key_X, Qt::AltModifier);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainKeysTest, MenuKeysRefreshTheItemsFirstAndDisabledItemsSwallowTheirKey) {
    OpenWithGame({"Alpha"}, 0);
    // A selection the commands have not seen yet: Delete1 is still disabled.
    List()->SelectRow(-1);
    window->UpdateCommands();
    List()->SelectRow(0);
    ASSERT_FALSE(Item("Delete1")->isEnabled());
    Key(List(), Qt::Key_Delete);
    EXPECT_EQ(dialogs.confirmations.size(), 1u);

    // Nothing selected: Del, F2 and Enter are taken and do nothing; Ctrl+S too while unmodified.
    List()->SelectRow(-1);
    KeyCounter counter;
    List()->installEventFilter(&counter);
    Key(List(), Qt::Key_Delete);
    Key(List(), Qt::Key_F2);
    Key(List(), Qt::Key_Return);
    Key(List(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(counter.presses, 0);
    EXPECT_EQ(dialogs.confirmations.size(), 1u);
    EXPECT_TRUE(dialogs.prompts.empty());
    EXPECT_TRUE(starter.starts.empty());
    EXPECT_FALSE(Item("Delete1")->isEnabled());
}

TEST_F(MainKeysTest, TypedCharacterInTheListSelectsAgain) {
    OpenWithGame({"Alpha", "Beta"}, 0);
    // A character that moves the selection shows the profile it lands on.
    window->SetModified(true);
    Key(List(), Qt::Key_B);
    EXPECT_EQ(List()->SelectedRow(), 1);
    EXPECT_EQ(window->windowTitle(), "Beta - Varnok Front-End 1.0");
    EXPECT_FALSE(Modified());

    // A character that moves nothing still runs select, which drops the edit.
    window->SetModified(true);
    Key(List(), Qt::Key_Q);
    EXPECT_FALSE(Modified());
    EXPECT_EQ(List()->SelectedRow(), 1);

    // So do the arrow keys.
    Key(List(), Qt::Key_Up);
    EXPECT_EQ(window->windowTitle(), "Alpha - Varnok Front-End 1.0");
}

TEST_F(MainKeysTest, MouseInTheList) {
    OpenWithGame({"Alpha", "Beta"}, 0, {"Width_1=640"});
    QWidget* viewport = List()->viewport();
    const QPoint beta = List()->visualRect(List()->model()->index(1, 0)).center();

    // A click picks the row; a click on the picked row shows it again.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, beta);
    EXPECT_EQ(window->windowTitle(), "Beta - Varnok Front-End 1.0");
    window->SetModified(true);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, beta);
    EXPECT_FALSE(Modified());

    // Neither a right click nor a click below the rows changes the selection.
    const QPoint alpha = List()->visualRect(List()->model()->index(0, 0)).center();
    QTest::mouseClick(viewport, Qt::RightButton, {}, alpha);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(10, viewport->height() - 5));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, beta);
    EXPECT_EQ(List()->SelectedRow(), 1);
    EXPECT_TRUE(starter.starts.empty());

    // A double click on another row selects it first, then launches it, once.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, alpha);
    EXPECT_EQ(window->windowTitle(), "Alpha - Varnok Front-End 1.0");
    ASSERT_EQ(starter.starts.size(), 1u);
    EXPECT_EQ(WidthArg(starter.starts[0]), "320");
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, beta);
    ASSERT_EQ(starter.starts.size(), 2u);
    EXPECT_EQ(WidthArg(starter.starts[1]), "640");
}

TEST_F(MainKeysTest, LabelAcceleratorFocusesTheList) {
    OpenWithGame({"Alpha"}, 0);
    EXPECT_EQ(QApplication::focusWidget(), List()); // the initial focus
    PageControl()->setFocus();
    QTest::keyClick(PageControl(), Qt::Key_L, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), List());
}

} // namespace
} // namespace vfe::test
