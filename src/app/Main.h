// The unit Main: the launcher's main window TVarnokFrontEnd_Vux. It owns the profiles for the
// whole run (read from the store at creation, written back at destruction), keeps the modified
// state and the enabled state of the commands, and runs the commands of the profile list.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "app/MainEnv.h"
#include "profiles/ConfigItem.h"

class QAction;
class QKeyEvent;
class QMenu;

namespace Ui {
class TVarnokFrontEnd_Vux;
}

namespace vfe {

class TListBox;
class TSettingsPages;

class TVarnokFrontEnd_Vux : public QWidget {
    Q_OBJECT
  public:
    explicit TVarnokFrontEnd_Vux(TMainEnv env, QWidget* parent = nullptr);
    ~TVarnokFrontEnd_Vux() override;

    // "_" and the logon name, or empty: the user's section of the store.
    std::string UserSuffix;
    // All profiles, in list order.
    TConfigCollection Configs;
    // The row to select at start, as read from the store.
    int32_t LastIndex = 0;
    // The pages hold edits not yet saved into the selected profile.
    bool Modified = false;

    void SetModified(bool value);
    void UpdateCommands();
    // The store, read and written with their error boxes.
    void LoadConfigs();
    void SaveConfigs();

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
    void FormCreate();
    void FormDestroy();
    bool FormCloseQuery();
    void FormKeyPress(const QKeyEvent& key);
    // The popup item whose shortcut the key is, if any.
    QAction* PopupItemFor(const QKeyEvent& key) const;
    void SetProfileCaption(const std::string& name);
    void ShowError(const QString& caption, const QString& text);

    TMainEnv env_;
    std::unique_ptr<Ui::TVarnokFrontEnd_Vux> ui_;
    TListBox* ConfigList_ = nullptr;
    TSettingsPages* PageControl1_ = nullptr;
    QMenu* Popup_ = nullptr;
};

} // namespace vfe
