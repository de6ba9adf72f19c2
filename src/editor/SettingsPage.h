// What a settings page file gives the page control: a page builds its form on its tab and wires
// the rules of its own controls; the page control walks the binding table over the result.
#pragma once

#include <QObject>

#include <memory>

class QWidget;

namespace vfe {

class TSettingsPage : public QObject {
  public:
    // Builds the page's form on tab, once, and wires its own rules.
    virtual void SetUp(QWidget* tab) = 0;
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
