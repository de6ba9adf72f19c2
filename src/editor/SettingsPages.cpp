// The settings pages: the seven forms, built on demand, the walk of the binding table in both
// directions, and the change notification with its key and mouse variants.
#include "editor/SettingsPages.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QSlider>
#include <QTabBar>
#include <QToolButton>

#include <stdexcept>
#include <string>

#include "editor/Latin1.h"
#include "editor/kAssign.h"
#include "ui_AdditionalPage.h"
#include "ui_ChatPage.h"
#include "ui_GeneralPage.h"
#include "ui_JoystickPage.h"
#include "ui_KeysPage.h"
#include "ui_MousePage.h"
#include "ui_WadPage.h"

namespace vfe {

namespace {

constexpr int kMacroTypingLimit = 80;

constexpr const char* kPageCaptions[kSettingsPageCount] = {
    "General", "Additional", "Chat", "Mouse", "Joystick", "Keys", "WAD"};

// Tabs as wide as their caption and a small margin, so that the seven fit the control's width
// side by side, as the toolkit's own tabs do in a page control of this size.
class CompactTabStyle : public QProxyStyle {
  public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_TabBarTabHSpace) return kTabMargin;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    static constexpr int kTabMargin = 12;
};

[[noreturn]] void BadBinding(const ControlBinding& b, const char* why) {
    throw std::logic_error(std::string("settings binding ") + b.control + " -> " + b.field + ": " +
                           why);
}

// Each radio group is one stop in the tab order; its items follow its first one.
void ChainRadioItems(std::initializer_list<TRadioGroup*> groups) {
    for (TRadioGroup* group : groups)
        for (int i = 1; group->Item(i); ++i)
            QWidget::setTabOrder(group->Item(i - 1), group->Item(i));
}

} // namespace

struct TSettingsPages::Forms {
    Ui::TGeneralPage general;
    Ui::TAdditionalPage additional;
    Ui::TChatPage chat;
    Ui::TMousePage mouse;
    Ui::TJoystickPage joystick;
    Ui::TKeysPage keys;
    Ui::TWadPage wad;
};

TSettingsPages::TSettingsPages(QWidget* parent)
    : TPageControl(parent), forms_(std::make_unique<Forms>()) {
    setObjectName("PageControl1");
    auto* tabStyle = new CompactTabStyle;
    tabStyle->setParent(this);
    tabBar()->setStyle(tabStyle);

    for (const ControlBinding& b : SettingsBindings()) {
        const FieldDesc* field = FindField(b.field);
        if (!field) BadBinding(b, "no such field");
        bound_.push_back(Bound{.binding = &b, .field = field, .given = std::nullopt});
    }
    for (int i = 0; i < kSettingsPageCount; ++i) {
        const auto page = static_cast<SettingsPage>(i);
        AddPage(new QWidget, QString::fromLatin1(kPageCaptions[i]),
                [this, page] { BuildSettingsPage(page); });
    }
}

TSettingsPages::~TSettingsPages() = default;

void TSettingsPages::SetModifiedHandler(std::function<void(bool)> f) {
    setModified_ = std::move(f);
}

void TSettingsPages::BuildSettingsPage(SettingsPage page) {
    QWidget* tab = widget(static_cast<int>(page));
    Forms& f = *forms_;
    switch (page) {
    case SettingsPage::General:
        f.general.setupUi(tab);
        AddKeyDownBoxes({f.general.chGrabMouse, f.general.chNoVertMouse, f.general.chHiColor,
                         f.general.chNoSound, f.general.chNoMusic, f.general.chWavOnly,
                         f.general.chPrimarySound});
        NameAfter(f.general.ScrHeight, f.general.LabelScrHeight);
        break;
    case SettingsPage::Additional:
        f.additional.setupUi(tab);
        AddKeyDownBoxes({f.additional.HighDetails, f.additional.ShowMessages});
        break;
    case SettingsPage::Chat:
        f.chat.setupUi(tab);
        for (QLineEdit* edit :
             {f.chat.Macro0, f.chat.Macro1, f.chat.Macro2, f.chat.Macro3, f.chat.Macro4,
              f.chat.Macro5, f.chat.Macro6, f.chat.Macro7, f.chat.Macro8, f.chat.Macro9})
            edit->setValidator(new TTextEditRule(edit, kMacroTypingLimit));
        break;
    case SettingsPage::Mouse:
        f.mouse.setupUi(tab);
        ChainRadioItems({f.mouse.FireButton, f.mouse.ForwardButton, f.mouse.StrafeButton});
        // UseJoystick is not of the ten: it marks the window only by a real change.
        AddKeyDownBoxes({f.mouse.UseMouse});
        for (QToolButton* capture :
             {f.mouse.FireButtonAssign, f.mouse.ForwardButtonAssign, f.mouse.StrafeButtonAssign})
            capture->installEventFilter(this);
        break;
    case SettingsPage::Joystick:
        f.joystick.setupUi(tab);
        ChainRadioItems(
            {f.joystick.JoyFire, f.joystick.JoyUse, f.joystick.JoyStrafe, f.joystick.JoySpeed});
        break;
    case SettingsPage::Keys: {
        f.keys.setupUi(tab);
        const std::pair<QToolButton*, TSpinEdit*> defines[] = {
            {f.keys.KeyUpAssign, f.keys.KeyUp},
            {f.keys.KeyDownAssign, f.keys.KeyDown},
            {f.keys.KeyLeftAssign, f.keys.KeyLeft},
            {f.keys.KeyRightAssign, f.keys.KeyRight},
            {f.keys.KeyFireAssign, f.keys.KeyFire},
            {f.keys.KeyUseAssign, f.keys.KeyUse},
            {f.keys.KeySpeedAssign, f.keys.KeySpeed},
            {f.keys.KeyStrafeAssign, f.keys.KeyStrafe},
            {f.keys.StrafeRightAssign, f.keys.StrafeRight},
            {f.keys.StrafeLeftAssign, f.keys.StrafeLeft}};
        for (const auto& [button, spin] : defines)
            connect(button, &QToolButton::clicked, this,
                    [this, spin = spin] { KeyUpAssignClick(spin); });
        break;
    }
    case SettingsPage::Wad:
        f.wad.setupUi(tab);
        NameAfter(f.wad.Wad, f.wad.LabelWadPrompt);
        break;
    }
    // The page shows what select last gave it; filling it now is no edit, so the change
    // notifications are joined only afterwards.
    for (Bound& b : bound_) {
        if (b.binding->page != page) continue;
        Resolve(b, tab);
        if (b.kind == Kind::WadList)
            static_cast<TWadList*>(b.control)->Show(std::move(wadFolder_)); // the list's from now
        else if (b.given)
            SetControl(b, *b.given);
        b.given.reset();
        ConnectChangeNotification(b);
    }
}

void TSettingsPages::AddKeyDownBoxes(std::initializer_list<QCheckBox*> boxes) {
    for (QCheckBox* box : boxes) {
        box->installEventFilter(this);
        keyDownBoxes_.push_back(box);
    }
}

// Finds the pair's control on its page; a pair naming a missing control, or joining kinds that
// cannot carry each other, is a fault of the table.
void TSettingsPages::Resolve(Bound& b, QWidget* page) {
    QWidget* control = page->findChild<QWidget*>(QString::fromLatin1(b.binding->control));
    if (!control) BadBinding(*b.binding, "no such control");
    FieldKind want;
    if (qobject_cast<TWadList*>(control)) {
        b.kind = Kind::WadList, want = FieldKind::Text;
    } else if (qobject_cast<TSpinEdit*>(control)) {
        b.kind = Kind::Spin, want = FieldKind::Integer;
    } else if (qobject_cast<QSlider*>(control)) {
        b.kind = Kind::Track, want = FieldKind::Integer;
    } else if (qobject_cast<TRadioGroup*>(control)) {
        b.kind = Kind::Radio, want = FieldKind::Integer;
    } else if (qobject_cast<QCheckBox*>(control)) {
        b.kind = Kind::Check, want = FieldKind::Boolean;
    } else if (qobject_cast<QLineEdit*>(control)) {
        b.kind = Kind::Edit, want = FieldKind::Text;
    } else {
        BadBinding(*b.binding, "control of no settings kind");
    }
    if (b.field->kind != want) BadBinding(*b.binding, "control and field differ in kind");
    b.control = control;
}

void TSettingsPages::ConnectChangeNotification(const Bound& b) {
    switch (b.kind) {
    case Kind::Check:
        connect(static_cast<QCheckBox*>(b.control), &QCheckBox::clicked, this,
                &TSettingsPages::ScrWidthChange);
        break;
    case Kind::Spin:
        connect(static_cast<TSpinEdit*>(b.control), &TSpinEdit::Changed, this,
                &TSettingsPages::ScrWidthChange);
        break;
    case Kind::Track:
        connect(static_cast<QSlider*>(b.control), &QSlider::valueChanged, this,
                &TSettingsPages::ScrWidthChange);
        break;
    case Kind::Radio:
        connect(static_cast<TRadioGroup*>(b.control), &TRadioGroup::Clicked, this,
                &TSettingsPages::ScrWidthChange);
        break;
    case Kind::Edit:
        connect(static_cast<QLineEdit*>(b.control), &QLineEdit::textChanged, this,
                &TSettingsPages::ScrWidthChange);
        break;
    case Kind::WadList:
        connect(static_cast<TWadList*>(b.control), &TWadList::Changed, this,
                &TSettingsPages::ScrWidthChange);
        break;
    }
}

void TSettingsPages::ShowProfile(TConfigItem& profile) {
    // Filling raises the controls' change notifications like an edit; select clears the
    // modified state afterwards. The table ends with the WAD list, which select sets last.
    for (Bound& b : bound_)
        Show(b, profile);
}

void TSettingsPages::Show(Bound& b, TConfigItem& profile) {
    const FieldDesc& f = *b.field;
    if (b.binding->page == SettingsPage::Wad) {
        // The list follows the stored path, shown or not; what it cannot follow is emptied.
        if (b.control) {
            if (!static_cast<TWadList*>(b.control)->Follow(f.Text(profile)))
                f.Text(profile).clear();
            return;
        }
        const bool hadFile = !wadFolder_.selected.isEmpty();
        if (!wadFolder_.Follow(f.Text(profile))) f.Text(profile).clear();
        if (hadFile || !wadFolder_.selected.isEmpty()) ScrWidthChange();
        return;
    }
    Value value;
    if (f.kind == FieldKind::Boolean)
        value = f.Bool(profile);
    else if (f.kind == FieldKind::Integer)
        value = f.Int(profile);
    else
        value = f.Text(profile);
    if (b.control) return SetControl(b, value);
    // A page not built yet keeps the value; a new one counts as a change, as it would on the
    // control (check boxes notify only on a click, never when set).
    if (b.given != value && f.kind != FieldKind::Boolean) ScrWidthChange();
    b.given = std::move(value);
}

void TSettingsPages::SetControl(const Bound& b, const Value& value) {
    switch (b.kind) {
    case Kind::Check:
        static_cast<QCheckBox*>(b.control)->setChecked(std::get<bool>(value));
        break;
    case Kind::Spin:
        static_cast<TSpinEdit*>(b.control)->ShowValue(std::get<int32_t>(value));
        break;
    case Kind::Track:
        static_cast<QSlider*>(b.control)->setValue(std::get<int32_t>(value)); // clamps itself
        break;
    case Kind::Radio:
        static_cast<TRadioGroup*>(b.control)->SetItemIndex(std::get<int32_t>(value));
        break;
    case Kind::Edit:
        TTextEditRule::SetWholeText(static_cast<QLineEdit*>(b.control),
                                    Latin1Text(std::get<std::string>(value)));
        break;
    case Kind::WadList: // the list is set by following a path, never from a value
        break;
    }
}

void TSettingsPages::StoreProfile(TConfigItem& profile) {
    // Every pair is read from its control, as the control brings the value into its range.
    for (int i = 0; i < count(); ++i)
        BuildPage(i);
    for (const Bound& b : bound_) {
        const FieldDesc& f = *b.field;
        switch (b.kind) {
        case Kind::Check:
            f.Bool(profile) = static_cast<QCheckBox*>(b.control)->isChecked();
            break;
        case Kind::Spin:
            f.Int(profile) = static_cast<TSpinEdit*>(b.control)->ReadValue();
            break;
        case Kind::Track:
            f.Int(profile) = static_cast<QSlider*>(b.control)->value();
            break;
        case Kind::Radio:
            f.Int(profile) = static_cast<TRadioGroup*>(b.control)->ItemIndex();
            break;
        case Kind::Edit:
            f.Text(profile) = Latin1Bytes(static_cast<QLineEdit*>(b.control)->text());
            break;
        case Kind::WadList:
            f.Text(profile) = static_cast<TWadList*>(b.control)->FileName();
            break;
        }
    }
}

void TSettingsPages::ScrWidthChange() {
    if (setModified_) setModified_(true);
}

void TSettingsPages::chHiColorKeyDown() {
    ScrWidthChange();
}

void TSettingsPages::ControlKeyDown(QObject* control) {
    for (QObject* box : keyDownBoxes_)
        if (control == box) {
            chHiColorKeyDown();
            keyDownDone_ = box;
        }
}

namespace {

// Left, right and middle button choose items 0, 1 and 2; any other button chooses nothing.
void SelectByMouseButton(TRadioGroup* group, Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        group->SetItemIndex(0);
        break;
    case Qt::RightButton:
        group->SetItemIndex(1);
        break;
    case Qt::MiddleButton:
        group->SetItemIndex(2);
        break;
    default:
        break;
    }
}

} // namespace

void TSettingsPages::FireButtonAssignMouseDown(Qt::MouseButton button) {
    SelectByMouseButton(forms_->mouse.FireButton, button);
}

void TSettingsPages::ForwardButtonAssignMouseDown(Qt::MouseButton button) {
    SelectByMouseButton(forms_->mouse.ForwardButton, button);
}

void TSettingsPages::StrafeButtonAssignMouseDown(Qt::MouseButton button) {
    SelectByMouseButton(forms_->mouse.StrafeButton, button);
}

bool TSettingsPages::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        // Without a window's key preview in front (the pages on their own) the box's own key
        // press is the key-down.
        if (watched == keyDownDone_)
            keyDownDone_ = nullptr;
        else
            ControlKeyDown(watched), keyDownDone_ = nullptr;
    } else if (event->type() == QEvent::MouseButtonPress ||
               event->type() == QEvent::MouseButtonDblClick) {
        // A quick second press arrives as a double click; it is a press all the same.
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        const Ui::TMousePage& mouse = forms_->mouse;
        if (watched == mouse.FireButtonAssign) FireButtonAssignMouseDown(button);
        if (watched == mouse.ForwardButtonAssign) ForwardButtonAssignMouseDown(button);
        if (watched == mouse.StrafeButtonAssign) StrafeButtonAssignMouseDown(button);
    }
    return TPageControl::eventFilter(watched, event);
}

void TSettingsPages::KeyUpAssignClick(TSpinEdit* spin) {
    const int code = SelectKeyCode(window());
    // Only a value that differs from the one shown changes the text and so marks modified.
    if (code != -1) spin->ShowValue(code);
}

} // namespace vfe
