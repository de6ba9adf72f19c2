// PageControl1: the seven settings pages ("General" ... "WAD") with their controls, and the walk of
// the binding table through which select and save move a profile. Only "General" is built with
// the window; every other page is built the first time it is shown, or when save needs to read
// it, and then shows what select last gave it.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "editor/Bindings.h"
#include "editor/PageControl.h"
#include "editor/SettingsControls.h"
#include "profiles/ConfigItem.h"

class QCheckBox;

namespace vfe {

class TSpinEdit;

class TSettingsPages : public TPageControl {
    Q_OBJECT
  public:
    explicit TSettingsPages(QWidget* parent = nullptr);
    ~TSettingsPages() override;

    // The window's SetModified; every change notification calls it with true.
    void SetModifiedHandler(std::function<void(bool)> setModified);

    // Select: every control from its field, the WAD list last. When the list cannot follow the
    // stored WAD path, profile.Wad is emptied (silently) and no file is selected.
    void ShowProfile(TConfigItem& profile);

    // Save: every field from its control, Wad from the list (empty when none). Name untouched.
    void StoreProfile(TConfigItem& profile);

    // The key-down rule of the switch boxes for a key going down on control. The window's key
    // preview calls it before it acts on the character the key types, as key-down comes first.
    void ControlKeyDown(QObject* control);

  public slots:
    // The change notification of every settings control.
    void ScrWidthChange();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    enum class Kind { Check, Spin, Track, Radio, Edit, WadList };
    using Value = std::variant<bool, int32_t, std::string>;
    // One pair of the binding table. Until its page is built it has no control, and given holds
    // what select put there.
    struct Bound {
        const ControlBinding* binding;
        const FieldDesc* field;
        QWidget* control = nullptr;
        Kind kind = Kind::Check;
        std::optional<Value> given;
    };
    struct Forms;

    void BuildSettingsPage(SettingsPage page);
    void Resolve(Bound& bound, QWidget* page);
    void Show(Bound& bound, TConfigItem& profile);
    void SetControl(const Bound& bound, const Value& value);
    void AddKeyDownBoxes(std::initializer_list<QCheckBox*> boxes);
    void ConnectChangeNotification(const Bound& bound);
    // Any key pressed on one of the ten check boxes marks the window modified.
    void chHiColorKeyDown();
    // The mouse button pressed over a capture button selects that button's item in its group.
    void FireButtonAssignMouseDown(Qt::MouseButton button);
    void ForwardButtonAssignMouseDown(Qt::MouseButton button);
    void StrafeButtonAssignMouseDown(Qt::MouseButton button);
    // The ten key-define buttons: the key picker's code into the button's spin edit.
    void KeyUpAssignClick(TSpinEdit* spin);

    std::unique_ptr<Forms> forms_;
    std::vector<Bound> bound_;
    std::vector<QObject*> keyDownBoxes_;
    QObject* keyDownDone_ = nullptr; // the box whose key-down the preview has already handled
    TWadFolder wadFolder_;           // the WAD list's state while its page is not built
    std::function<void(bool)> setModified_;
};

} // namespace vfe
