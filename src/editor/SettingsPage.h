// What a settings page file gives the page control: a page builds its form on its tab and wires
// the rules of its own controls; the page control walks the binding table over the result.
#pragma once

#include <QObject>

#include <initializer_list>
#include <memory>

class QCheckBox;
class QWidget;

namespace vfe {

// What a page may ask of the page control that holds it.
class TPageHost {
  public:
    virtual ~TPageHost() = default;
    // Check boxes that any key pressed on them marks modified (the window's key-down rule).
    virtual void AddKeyDownBoxes(std::initializer_list<QCheckBox*> boxes) = 0;
};

class TSettingsPage : public QObject {
  public:
    // Builds the page's form on tab, once, and wires its own rules.
    virtual void SetUp(QWidget* tab, TPageHost& host) = 0;
};

// The seven pages, each in a file of its own (GeneralPage.cpp ... WadPage.cpp, with its form).
std::unique_ptr<TSettingsPage> MakeGeneralPage();
std::unique_ptr<TSettingsPage> MakeAdditionalPage();
std::unique_ptr<TSettingsPage> MakeChatPage();
std::unique_ptr<TSettingsPage> MakeMousePage();
std::unique_ptr<TSettingsPage> MakeJoystickPage();
std::unique_ptr<TSettingsPage> MakeKeysPage();
std::unique_ptr<TSettingsPage> MakeWadPage();

} // namespace vfe
