// PageControl1: the seven settings pages ("General" ... "WAD"), and the walk of the binding table
// through which select and save move a profile. Only "General" is built with the window; every
// other page is built the first time it is shown, or when save needs to read it, and then shows
// what select last gave it.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "editor/Bindings.h"
#include "editor/ControlAdapters.h"
#include "editor/PageControl.h"
#include "editor/SettingsPage.h"
#include "profiles/ConfigItem.h"

namespace vfe {

class TSettingsPages : public TPageControl {
    Q_OBJECT
  public:
    explicit TSettingsPages(QWidget* parent = nullptr);
    ~TSettingsPages() override;

    // The window's SetModified; every change notification calls it with true.
    void SetModifiedHandler(std::function<void(bool)> setModified);

    // Select: every control from its field, the WAD list last. When the list cannot follow the
    // stored WAD path, profile.Wad is emptied (silently) and no file is selected. Fields change
    // through the record's Set, so the collection knows the profile changed.
    void ShowProfile(TConfigItem& profile);

    // Save: every field from its control, Wad from the list (empty when none). Name untouched.
    void StoreProfile(TConfigItem& profile);

    // The key-down rule of the binding table's ten check boxes: a key going down on one marks the
    // window modified. The window's key preview calls it for every key, before it acts on the
    // character the key types, as key-down comes first.
    void ControlKeyDown(QObject* control);

  public slots:
    // The change notification of every settings control.
    void ScrWidthChange();

  private:
    void BuildSettingsPage(int index);
    // Any key pressed on one of the ten check boxes marks the window modified.
    void chHiColorKeyDown();

    std::array<std::unique_ptr<TSettingsPage>, kSettingsPageCount> pages_;
    std::vector<std::unique_ptr<TControlAdapter>> adapters_; // the binding table's order
    std::function<void(bool)> setModified_;
};

} // namespace vfe
