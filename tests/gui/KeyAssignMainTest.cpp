// A key-define button on the real main window, end to end: the picker's choice reaches the spin
// edit, Save puts it into the profile, Run writes it into .doomrc and the window's end into the
// store.
#include "editor/kAssign.h"

#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include "MainTestSupport.h"

namespace vfe::test {
namespace {

// The value of a .doomrc setting (name, blanks up to column 27, value), or "" when absent.
std::string DoomRcValue(const std::string& text, const std::string& name) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(name + " ", 0) == 0)
            return line.substr(line.find_first_not_of(' ', name.size()));
    }
    return "";
}

class KeyAssignMainTest : public MainWindowFixture {
  protected:
    // Clicks the key-define button and answers the picker with the key captioned key, then the
    // push button named end ("Button1" OK, "Button2" Cancel).
    void Define(const char* defineButton, const QString& key, const char* end) {
        auto* button = Child<QToolButton>(defineButton);
        ASSERT_NE(button, nullptr);
        auto* pages = Child<QTabWidget>("PageControl1");
        for (int i = 0; i < pages->count(); ++i)
            if (pages->widget(i)->isAncestorOf(button)) pages->setCurrentIndex(i);
        ASSERT_TRUE(button->isVisible());
        bool answered = false;
        QTimer::singleShot(0, [&] {
            auto* form = qobject_cast<TKeyAssignForm*>(QApplication::activeModalWidget());
            if (!form) return ADD_FAILURE() << "no key picker";
            EXPECT_EQ(form->parentWidget(), window.get());
            for (QToolButton* k : form->findChildren<QToolButton*>())
                if (k->text() == key) {
                    QTest::mouseClick(k, Qt::LeftButton);
                    break;
                }
            QTest::mouseClick(form->findChild<QAbstractButton*>(end), Qt::LeftButton);
            answered = true;
        });
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(answered);
    }
};

TEST_F(KeyAssignMainTest, PickedKeyReachesDoomRcAndStore) {
    WriteStore(StoreText({"Standard"}, 0));
    PutGame();
    Open();
    Activate();
    auto* keyUp = Child<QSpinBox>("KeyUp");
    auto* keyUse = Child<QSpinBox>("KeyUse");
    ASSERT_EQ(keyUp->value(), 173);
    // The spin edit tells its key's name, to the eye and to a screen reader.
    EXPECT_EQ(keyUp->accessibleDescription(), "173: Up arrow");
    EXPECT_EQ(keyUp->toolTip(), "173: Up arrow");
    const QString unmodified = Status();

    // A cancelled picker changes nothing and leaves the window unmodified.
    Define("KeyUseAssign", "Q", "Button2");
    EXPECT_EQ(keyUse->value(), 32);
    EXPECT_EQ(Status(), unmodified);
    EXPECT_FALSE(Enabled("SaveButton"));

    Define("KeyUpAssign", "Q", "Button1");
    EXPECT_EQ(keyUp->value(), 113);
    EXPECT_EQ(keyUp->accessibleDescription(), "113: Q");
    EXPECT_EQ(keyUp->toolTip(), "113: Q");
    EXPECT_EQ(keyUse->accessibleDescription(), "32: Space");
    EXPECT_EQ(Status(), "Modified. Press the save button to save changes.");
    EXPECT_TRUE(Enabled("SaveButton"));

    QTest::mouseClick(Child<QAbstractButton>("SaveButton"), Qt::LeftButton);
    QTest::mouseClick(Child<QAbstractButton>("RunButton"), Qt::LeftButton);
    EXPECT_TRUE(dialogs.boxes.empty());
    ASSERT_EQ(starter.starts.size(), 1u);
    const std::string doomrc = ReadFile(dir_ / ".doomrc");
    EXPECT_EQ(DoomRcValue(doomrc, "key_up"), "113");
    EXPECT_EQ(DoomRcValue(doomrc, "key_use"), "32");

    Close();
    EXPECT_EQ(StoreValue(Store(), "KeyUp_0"), "113");
}

} // namespace
} // namespace vfe::test
