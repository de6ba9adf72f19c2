// The six adapters. Each knows, for its kind of control, how a value is shown and read, which
// signal tells a change, and which values set by the program make the control tell one.
#include "editor/ControlAdapters.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSlider>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "editor/Latin1.h"
#include "editor/SettingsControls.h"

namespace vfe {

namespace {

[[noreturn]] void BadBinding(const ControlBinding& b, const char* why) {
    throw std::logic_error(std::string("settings binding ") + b.control + " -> " + b.field + ": " +
                           why);
}

// What every kind shares: the control, once its page is built, and the field's member.
template <typename Widget, typename Value, typename Start>
class TKindAdapter : public TControlAdapter {
  public:
    TKindAdapter(const ControlBinding& binding, Value TConfigItem::*member)
        : TControlAdapter(binding), start_(std::get<Start>(binding.start)), member_(member) {}

    bool Attached() const override { return control_ != nullptr; }

    void Attach(QWidget* page, const std::function<void()>& changed) override {
        const QString name = QString::fromLatin1(Binding().control);
        control_ = page->findChild<Widget*>(name);
        if (!control_)
            BadBinding(Binding(), page->findChild<QWidget*>(name) ? "control of another kind"
                                                                  : "no such control");
        if (!HasFormStart(*control_))
            BadBinding(Binding(), "the form's first value is not the table's");
        // Filling the page is no edit: the notification is joined only afterwards.
        TakeKept(*control_);
        Join(*control_, changed);
    }

    void Show(TConfigItem& profile, const std::function<void()>& changed) override {
        Value value = profile.*member_;
        if (control_)
            Set(*control_, value); // the control tells its own changes
        else if (Keep(value))
            changed();
        profile.Set(member_, std::move(value)); // a WAD path the list cannot follow is dropped
    }

    void Store(TConfigItem& profile) const override { profile.Set(member_, Read(*control_)); }

  protected:
    // The control as the form made it matches the table's first value.
    virtual bool HasFormStart(const Widget& control) const = 0;
    virtual void Set(Widget& control, Value& value) = 0;
    virtual Value Read(const Widget& control) const = 0;
    virtual void Join(Widget& control, const std::function<void()>& changed) = 0;
    // While the page is not built: what select gave is kept as the control would show it; true
    // where the control would have told a change.
    virtual bool Keep(Value& value) = 0;
    // The page is built now: the control takes what was kept.
    virtual void TakeKept(Widget& control) = 0;

    const Start start_;

  private:
    Widget* control_ = nullptr;
    Value TConfigItem::*member_;
};

// The kinds that show a value of the field's own type: what was kept is the value shown.
template <typename Widget, typename Value, typename Start>
class TValueAdapter : public TKindAdapter<Widget, Value, Start> {
  public:
    TValueAdapter(const ControlBinding& binding, Value TConfigItem::*member, Value first)
        : TKindAdapter<Widget, Value, Start>(binding, member), shown_(std::move(first)) {}

  protected:
    // What the control shows once set to value.
    virtual Value Shows(const Value& value) const { return value; }
    // Whether the control tells a change when what it shows goes from before to after.
    virtual bool Tells(const Value& before, const Value& after) const { return before != after; }

    bool Keep(Value& value) override {
        Value after = Shows(value);
        const bool tells = Tells(shown_, after);
        shown_ = std::move(after);
        return tells;
    }
    void TakeKept(Widget& control) override { this->Set(control, shown_); }

  private:
    Value shown_;
};

// A check box tells a change only when it is clicked, never when the program sets it.
class TCheckBoxAdapter final : public TValueAdapter<QCheckBox, bool, CheckBoxStart> {
  public:
    TCheckBoxAdapter(const ControlBinding& b, bool TConfigItem::*m)
        : TValueAdapter(b, m, std::get<CheckBoxStart>(b.start).checked) {}

  private:
    bool HasFormStart(const QCheckBox& c) const override { return c.isChecked() == start_.checked; }
    void Set(QCheckBox& c, bool& v) override { c.setChecked(v); }
    bool Read(const QCheckBox& c) const override { return c.isChecked(); }
    void Join(QCheckBox& c, const std::function<void()>& changed) override {
        QObject::connect(&c, &QCheckBox::clicked, &c, changed);
    }
    bool Tells(const bool&, const bool&) const override { return false; }
};

// A spin edit and a track bar show a value clamped to their range, set in the form.
template <typename Widget, typename Start>
class TRangeAdapter : public TValueAdapter<Widget, int32_t, Start> {
  public:
    TRangeAdapter(const ControlBinding& b, int32_t TConfigItem::*m)
        : TValueAdapter<Widget, int32_t, Start>(b, m, std::get<Start>(b.start).value) {}

  private:
    bool HasFormStart(const Widget& c) const override {
        return c.value() == this->start_.value && c.minimum() == this->start_.minimum &&
               c.maximum() == this->start_.maximum;
    }
    int32_t Shows(const int32_t& v) const override {
        return std::clamp(v, this->start_.minimum, this->start_.maximum);
    }
};

// A spin edit tells every change of its text; its text is what it gives back.
class TSpinEditAdapter final : public TRangeAdapter<TSpinEdit, SpinEditStart> {
  public:
    using TRangeAdapter::TRangeAdapter;

  private:
    void Set(TSpinEdit& c, int32_t& v) override { c.ShowValue(v); }
    int32_t Read(const TSpinEdit& c) const override { return c.ReadValue(); }
    void Join(TSpinEdit& c, const std::function<void()>& changed) override {
        QObject::connect(&c, &TSpinEdit::Changed, &c, changed);
    }
};

// A track bar (slider) tells every change of its position.
class TTrackBarAdapter final : public TRangeAdapter<QSlider, TrackBarStart> {
  public:
    using TRangeAdapter::TRangeAdapter;

  private:
    void Set(QSlider& c, int32_t& v) override { c.setValue(v); } // clamps itself
    int32_t Read(const QSlider& c) const override { return c.value(); }
    void Join(QSlider& c, const std::function<void()>& changed) override {
        QObject::connect(&c, &QSlider::valueChanged, &c, changed);
    }
};

// A radio group selects the last item for an index past it and none for a negative one; it
// tells a change only when another item becomes selected.
class TRadioGroupAdapter final : public TValueAdapter<TRadioGroup, int32_t, RadioGroupStart> {
  public:
    TRadioGroupAdapter(const ControlBinding& b, int32_t TConfigItem::*m)
        : TValueAdapter(b, m, std::get<RadioGroupStart>(b.start).itemIndex) {}

  private:
    bool HasFormStart(const TRadioGroup& c) const override {
        return c.ItemIndex() == start_.itemIndex && c.items().size() == start_.items;
    }
    void Set(TRadioGroup& c, int32_t& v) override { c.SetItemIndex(v); }
    int32_t Read(const TRadioGroup& c) const override { return c.ItemIndex(); }
    void Join(TRadioGroup& c, const std::function<void()>& changed) override {
        QObject::connect(&c, &TRadioGroup::Clicked, &c, changed);
    }
    int32_t Shows(const int32_t& v) const override {
        return v < 0 ? -1 : std::min(v, start_.items - 1);
    }
    bool Tells(const int32_t& before, const int32_t& after) const override {
        return after >= 0 && after != before;
    }
};

// A one-line edit shows the bytes of its text whole and tells every change of it.
class TEditAdapter final : public TValueAdapter<QLineEdit, std::string, EditStart> {
  public:
    TEditAdapter(const ControlBinding& b, std::string TConfigItem::*m)
        : TValueAdapter(b, m, std::get<EditStart>(b.start).text) {}

  private:
    bool HasFormStart(const QLineEdit& c) const override {
        return c.text() == QString::fromLatin1(start_.text);
    }
    void Set(QLineEdit& c, std::string& v) override {
        TTextEditRule::SetWholeText(&c, Latin1Text(v));
    }
    std::string Read(const QLineEdit& c) const override { return Latin1Bytes(c.text()); }
    void Join(QLineEdit& c, const std::function<void()>& changed) override {
        QObject::connect(&c, &QLineEdit::textChanged, &c, changed);
    }
};

// The WAD list follows a stored path (its folder and file), shown or not; a path it cannot
// follow is emptied. Its selection changing is its change.
class TWadListAdapter final : public TKindAdapter<TWadList, std::string, WadListStart> {
  public:
    using TKindAdapter::TKindAdapter;

  private:
    bool HasFormStart(const TWadList& c) const override { return c.FileName().empty(); }
    void Set(TWadList& c, std::string& wad) override {
        if (!c.Follow(wad)) wad.clear();
    }
    std::string Read(const TWadList& c) const override { return c.FileName(); }
    void Join(TWadList& c, const std::function<void()>& changed) override {
        QObject::connect(&c, &TWadList::Changed, &c, changed);
    }
    bool Keep(std::string& wad) override {
        // Following clears the selection first, then selects the file found.
        const bool hadFile = !folder_.selected.isEmpty();
        if (!folder_.Follow(wad)) wad.clear();
        return hadFile || !folder_.selected.isEmpty();
    }
    void TakeKept(TWadList& c) override { c.Show(std::move(folder_)); } // the list's from now

    TWadFolder folder_;
};

template <typename Adapter, typename Value>
std::unique_ptr<TControlAdapter> Make(const ControlBinding& b, const FieldDesc& field) {
    Value TConfigItem::*member = field.As<Value>();
    if (!member) BadBinding(b, "control and field differ in kind");
    return std::make_unique<Adapter>(b, member);
}

} // namespace

std::unique_ptr<TControlAdapter> MakeControlAdapter(const ControlBinding& b) {
    const FieldDesc* field = FindField(b.field);
    if (!field) BadBinding(b, "no such field");
    struct {
        const ControlBinding& b;
        const FieldDesc& f;
        auto operator()(CheckBoxStart) { return Make<TCheckBoxAdapter, bool>(b, f); }
        auto operator()(SpinEditStart) { return Make<TSpinEditAdapter, int32_t>(b, f); }
        auto operator()(TrackBarStart) { return Make<TTrackBarAdapter, int32_t>(b, f); }
        auto operator()(RadioGroupStart) { return Make<TRadioGroupAdapter, int32_t>(b, f); }
        auto operator()(EditStart) { return Make<TEditAdapter, std::string>(b, f); }
        auto operator()(WadListStart) { return Make<TWadListAdapter, std::string>(b, f); }
    } make{b, *field};
    return std::visit(make, b.start);
}

} // namespace vfe
