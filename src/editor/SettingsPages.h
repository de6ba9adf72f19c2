// PageControl1: the seven settings pages ("General" ... "WAD") with their controls, and the
// binding table through which select and save move a profile.
#pragma once

#include <QTabWidget>

#include <functional>
#include <memory>
#include <vector>

#include "profiles/ConfigItem.h"

namespace Ui {
class TSettingsPages;
}

class QAbstractButton;

namespace vfe {

class TRadioGroup;
class TSpinEdit;
class TWadList;

class TSettingsPages : public QTabWidget {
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

    TWadList* WadList() const;

  public slots:
    // The change notification of every settings control.
    void ScrWidthChange();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private slots:
    // The ten key-define buttons: the key picker's code into the button's spin edit.
    void KeyUpAssignClick();

  private:
    enum class Kind { Check, Spin, Track, Radio, Edit, WadList };
    struct Bound {
        QWidget* control;
        const FieldDesc* field;
        Kind kind;
    };

    // Any key pressed on one of the ten check boxes marks the window modified.
    void chHiColorKeyDown();
    // The mouse button pressed over a capture button selects that button's item in its group.
    void FireButtonAssignMouseDown(Qt::MouseButton button);
    void ForwardButtonAssignMouseDown(Qt::MouseButton button);
    void StrafeButtonAssignMouseDown(Qt::MouseButton button);

    void BindControls();
    void ConnectChangeNotification(const Bound& bound);

    std::unique_ptr<Ui::TSettingsPages> ui_;
    std::vector<Bound> bound_;
    std::vector<QWidget*> keyDownBoxes_;
    std::function<void(bool)> setModified_;
};

} // namespace vfe
