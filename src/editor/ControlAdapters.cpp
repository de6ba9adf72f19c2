// The six kinds of settings control and the one adapter that carries a field through any of
// them. A kind tells, for its widget: the field's type (Value); what its form sets it to (First)
// and whether a built form agrees (FormAgrees); how a value is set (Set) and read (Read); the
// signal that tells a change (kChanged); and, while the page is not built, what the control would
// show (Kept, for most kinds the widget-free state the widget itself goes by), how a value is kept
// and whether the control would have told a change (Keep), and how the built control takes it
// (Give).
#include "editor/ControlAdapters.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSlider>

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

// A check box tells a change only when it is clicked, never when the program sets it.
struct CheckBoxKind {
    using Widget = QCheckBox;
    using Value = bool;
    using Start = CheckBoxStart;
    using Kept = bool;
    static Kept First(const Start& s) { return s.checked; }
    static bool FormAgrees(const Widget& c, const Start& s) { return c.isChecked() == s.checked; }
    static bool Keep(Kept& kept, Value& v) {
        kept = v;
        return false;
    }
    static void Give(Widget& c, Kept& kept) { c.setChecked(kept); }
    static void Set(Widget& c, Value& v) { c.setChecked(v); }
    static Value Read(const Widget& c) { return c.isChecked(); }
    static constexpr auto kChanged = &QCheckBox::clicked;
};

// A spin edit tells every change of its text; its text is what it gives back.
struct SpinEditKind {
    using Widget = TSpinEdit;
    using Value = int32_t;
    using Start = SpinEditStart;
    using Kept = TBoundedNumber;
    static Kept First(const Start& s) { return {s.minimum, s.maximum, s.value}; }
    static bool FormAgrees(const Widget& c, const Start& s) {
        return Kept{c.minimum(), c.maximum(), c.value()} == First(s);
    }
    static bool Keep(Kept& kept, Value& v) { return kept.Show(v); }
    static void Give(Widget& c, Kept& kept) { c.ShowValue(kept.value); }
    static void Set(Widget& c, Value& v) { c.ShowValue(v); }
    static Value Read(const Widget& c) { return c.ReadValue(); }
    static constexpr auto kChanged = &TSpinEdit::Changed;
};

// A track bar (slider) tells every change of its position.
struct TrackBarKind {
    using Widget = QSlider;
    using Value = int32_t;
    using Start = TrackBarStart;
    using Kept = TBoundedNumber;
    static Kept First(const Start& s) { return {s.minimum, s.maximum, s.value}; }
    static bool FormAgrees(const Widget& c, const Start& s) {
        return Kept{c.minimum(), c.maximum(), c.value()} == First(s);
    }
    static bool Keep(Kept& kept, Value& v) { return kept.Show(v); }
    static void Give(Widget& c, Kept& kept) { c.setValue(kept.value); }
    static void Set(Widget& c, Value& v) { c.setValue(v); } // clamps itself
    static Value Read(const Widget& c) { return c.value(); }
    static constexpr auto kChanged = &QSlider::valueChanged;
};

// A radio group tells a change only when another item becomes selected.
struct RadioGroupKind {
    using Widget = TRadioGroup;
    using Value = int32_t;
    using Start = RadioGroupStart;
    using Kept = TRadioChoice;
    static Kept First(const Start& s) { return {s.items, s.itemIndex}; }
    static bool FormAgrees(const Widget& c, const Start& s) { return c.Choice() == First(s); }
    static bool Keep(Kept& kept, Value& v) { return kept.Select(v); }
    static void Give(Widget& c, Kept& kept) { c.SetItemIndex(kept.index); }
    static void Set(Widget& c, Value& v) { c.SetItemIndex(v); }
    static Value Read(const Widget& c) { return c.ItemIndex(); }
    static constexpr auto kChanged = &TRadioGroup::Clicked;
};

// A one-line edit shows the bytes of its text whole and tells every change of it.
struct EditKind {
    using Widget = QLineEdit;
    using Value = std::string;
    using Start = EditStart;
    using Kept = std::string;
    static Kept First(const Start& s) { return s.text; }
    static bool FormAgrees(const Widget& c, const Start& s) {
        return c.text() == QString::fromLatin1(s.text);
    }
    static bool Keep(Kept& kept, Value& v) {
        const bool tells = v != kept;
        kept = v;
        return tells;
    }
    static void Give(Widget& c, Kept& kept) { TTextEditRule::SetWholeText(&c, Latin1Text(kept)); }
    static void Set(Widget& c, Value& v) { TTextEditRule::SetWholeText(&c, Latin1Text(v)); }
    static Value Read(const Widget& c) { return Latin1Bytes(c.text()); }
    static constexpr auto kChanged = &QLineEdit::textChanged;
};

// The WAD list follows a stored path (its folder and file), shown or not; a path it cannot
// follow is emptied. Its selection changing is its change.
struct WadListKind {
    using Widget = TWadList;
    using Value = std::string;
    using Start = WadListStart;
    using Kept = TWadFolder;
    static Kept First(const Start&) { return {}; }
    static bool FormAgrees(const Widget& c, const Start&) { return c.FileName().empty(); }
    static bool Keep(Kept& folder, Value& wad) {
        // Following clears the selection first, then selects the file found.
        const bool hadFile = !folder.selected.empty();
        if (!folder.Follow(wad)) wad.clear();
        return hadFile || !folder.selected.empty();
    }
    static void Give(Widget& c, Kept& folder) { c.Show(std::move(folder)); } // the list's now
    static void Set(Widget& c, Value& wad) {
        if (!c.Follow(wad)) wad.clear();
    }
    static Value Read(const Widget& c) { return c.FileName(); }
    static constexpr auto kChanged = &TWadList::Changed;
};

// The record's member behind a control's value: a text field holds a ProfileText.
template <typename Value>
using FieldOf = std::conditional_t<std::is_same_v<Value, std::string>, ProfileText, Value>;

template <typename Kind> class TKindAdapter final : public TControlAdapter {
    using Widget = typename Kind::Widget;
    using Value = typename Kind::Value;
    using Field = FieldOf<Value>;

  public:
    TKindAdapter(const ControlBinding& binding, Field TConfigItem::*member)
        : TControlAdapter(binding), member_(member), kept_(Kind::First(FormStart())) {}

    QWidget* Control() const override { return control_; }

    void Attach(QWidget* page, const std::function<void()>& changed) override {
        const QString name = QString::fromLatin1(Binding().control);
        control_ = page->findChild<Widget*>(name);
        if (!control_)
            BadBinding(Binding(), page->findChild<QWidget*>(name) ? "control of another kind"
                                                                  : "no such control");
        if (!Kind::FormAgrees(*control_, FormStart()))
            BadBinding(Binding(), "the form's first value is not the table's");
        // Filling the page is no edit: the notification is joined only afterwards.
        Kind::Give(*control_, kept_);
        QObject::connect(control_, Kind::kChanged, control_, changed);
    }

    void Show(TConfigItem& profile, const std::function<void()>& changed) override {
        Value value = profile.*member_;
        if (control_)
            Kind::Set(*control_, value); // the control tells its own changes
        else if (Kind::Keep(kept_, value))
            changed();
        profile.Set(member_, std::move(value)); // a WAD path the list cannot follow is dropped
    }

    void Store(TConfigItem& profile) const override { profile.Set(member_, Kind::Read(*control_)); }

  private:
    const typename Kind::Start& FormStart() const {
        return std::get<typename Kind::Start>(Binding().start);
    }

    Field TConfigItem::*member_;
    typename Kind::Kept kept_; // what the control shows while its page is not built
    Widget* control_ = nullptr;
};

template <typename Kind>
std::unique_ptr<TControlAdapter> Make(const ControlBinding& b, const FieldDesc& field) {
    auto member = field.As<FieldOf<typename Kind::Value>>();
    if (!member) BadBinding(b, "control and field differ in kind");
    return std::make_unique<TKindAdapter<Kind>>(b, member);
}

} // namespace

std::unique_ptr<TControlAdapter> MakeControlAdapter(const ControlBinding& b) {
    const FieldDesc* field = FindField(b.field);
    if (!field) BadBinding(b, "no such field");
    struct {
        const ControlBinding& b;
        const FieldDesc& f;
        auto operator()(CheckBoxStart) { return Make<CheckBoxKind>(b, f); }
        auto operator()(SpinEditStart) { return Make<SpinEditKind>(b, f); }
        auto operator()(TrackBarStart) { return Make<TrackBarKind>(b, f); }
        auto operator()(RadioGroupStart) { return Make<RadioGroupKind>(b, f); }
        auto operator()(EditStart) { return Make<EditKind>(b, f); }
        auto operator()(WadListStart) { return Make<WadListKind>(b, f); }
    } make{b, *field};
    return std::visit(make, b.start);
}

} // namespace vfe
