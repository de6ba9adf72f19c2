// PageControl1: the seven settings pages ("General" ... "WAD") with their controls, and the
// binding table through which select and save move a profile.
#pragma once

#include <QTabWidget>

#include <functional>

#include "profiles/ConfigItem.h"

namespace vfe {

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

  public slots:
    // The change notification of every settings control.
    void ScrWidthChange();

  private:
    std::function<void(bool)> setModified_;
};

}  // namespace vfe
