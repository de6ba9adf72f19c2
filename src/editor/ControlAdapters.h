// One adapter per settings control, made for its kind (check box, spin edit, track bar, radio
// group, edit, WAD list): it finds its control on the built page, sets it from the profile's
// field, reads it back and joins its change notification. Until the page is built it keeps what
// the control would show, and tells a change exactly where the control would have told one.
#pragma once

#include <functional>
#include <memory>

#include "editor/Bindings.h"
#include "profiles/ConfigItem.h"

class QWidget;

namespace vfe {

class TControlAdapter {
  public:
    virtual ~TControlAdapter() = default;
    TControlAdapter(const TControlAdapter&) = delete;
    TControlAdapter& operator=(const TControlAdapter&) = delete;

    const ControlBinding& Binding() const { return binding_; }
    // The control once its page is built; nullptr before.
    virtual QWidget* Control() const = 0;

    // The page is built: finds the control, checks it against the table (a pair naming a
    // missing control, or another kind or first value than the form's, is a fault of the table),
    // gives it what select last showed, and then joins its change notification to changed.
    virtual void Attach(QWidget* page, const std::function<void()>& changed) = 0;
    // Select: the field into the control. While the page is not built, changed is called where
    // the control would have told a change. The WAD list empties a stored path it cannot
    // follow, through the record's Set, so the collection counts it as a change.
    virtual void Show(TConfigItem& profile, const std::function<void()>& changed) = 0;
    // Save: the field from the control, as the control brings it into range. Attached only.
    virtual void Store(TConfigItem& profile) const = 0;

  protected:
    explicit TControlAdapter(const ControlBinding& binding) : binding_(binding) {}

  private:
    const ControlBinding& binding_;
};

// The adapter of binding's kind, on its field; throws std::logic_error when the field is
// missing or of another type than the control's kind edits.
std::unique_ptr<TControlAdapter> MakeControlAdapter(const ControlBinding& binding);

} // namespace vfe
