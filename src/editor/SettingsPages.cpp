// The settings pages: the form, the walk of the binding table in both directions, and the
// change notification with its key and mouse variants.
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

#include "editor/Bindings.h"
#include "editor/Latin1.h"
#include "editor/SettingsControls.h"
#include "editor/kAssign.h"
#include "ui_SettingsPages.h"

namespace vfe {

namespace {

constexpr int kMacroTypingLimit = 80;

// The check boxes whose key-down marks the window modified; UseJoystick is left out on purpose:
// it marks the window only by a real change.
constexpr const char* kKeyDownBoxes[] = {
    "chGrabMouse", "chNoVertMouse",  "chHiColor",   "chNoSound",    "chNoMusic",
    "chWavOnly",   "chPrimarySound", "HighDetails", "ShowMessages", "UseMouse"};

// The key-define buttons are named after their spin edit with "Assign" added.
constexpr const char* kKeyDefineButtons[] = {
    "KeyUpAssign",  "KeyDownAssign",  "KeyLeftAssign",   "KeyRightAssign",    "KeyFireAssign",
    "KeyUseAssign", "KeySpeedAssign", "KeyStrafeAssign", "StrafeRightAssign", "StrafeLeftAssign"};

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

} // namespace

TSettingsPages::TSettingsPages(QWidget* parent)
    : QTabWidget(parent), ui_(std::make_unique<Ui::TSettingsPages>()) {
    ui_->setupUi(this);
    setObjectName("PageControl1");
    auto* tabStyle = new CompactTabStyle;
    tabStyle->setParent(this);
    tabBar()->setStyle(tabStyle);
    setCurrentIndex(0);

    // Each radio group is one stop in the tab order; its items follow its first one.
    for (TRadioGroup* group : findChildren<TRadioGroup*>()) {
        for (int i = 1; group->Item(i); ++i)
            setTabOrder(group->Item(i - 1), group->Item(i));
    }

    for (QLineEdit* edit : {ui_->Macro0, ui_->Macro1, ui_->Macro2, ui_->Macro3, ui_->Macro4,
                            ui_->Macro5, ui_->Macro6, ui_->Macro7, ui_->Macro8, ui_->Macro9})
        edit->setValidator(new TTextEditRule(edit, kMacroTypingLimit));

    BindControls();

    for (const char* name : kKeyDownBoxes) {
        auto* box = findChild<QCheckBox*>(name);
        box->installEventFilter(this);
        keyDownBoxes_.push_back(box);
    }
    for (QToolButton* capture :
         {ui_->FireButtonAssign, ui_->ForwardButtonAssign, ui_->StrafeButtonAssign})
        capture->installEventFilter(this);
    for (const char* name : kKeyDefineButtons)
        connect(findChild<QToolButton*>(name), &QToolButton::clicked, this,
                &TSettingsPages::KeyUpAssignClick);
}

TSettingsPages::~TSettingsPages() = default;

void TSettingsPages::SetModifiedHandler(std::function<void(bool)> f) {
    setModified_ = std::move(f);
}

TWadList* TSettingsPages::WadList() const {
    return ui_->Wad;
}

// Resolves the binding table against the form once; a pair naming a missing control or field,
// or joining kinds that cannot carry each other, is a fault of the table.
void TSettingsPages::BindControls() {
    for (const ControlBinding& b : SettingsBindings()) {
        auto* control = findChild<QWidget*>(b.control);
        const FieldDesc* field = FindField(b.field);
        if (!control) BadBinding(b, "no such control");
        if (!field) BadBinding(b, "no such field");
        Kind kind;
        FieldKind want;
        if (qobject_cast<TWadList*>(control)) {
            kind = Kind::WadList, want = FieldKind::Text;
        } else if (qobject_cast<TSpinEdit*>(control)) {
            kind = Kind::Spin, want = FieldKind::Integer;
        } else if (qobject_cast<QSlider*>(control)) {
            kind = Kind::Track, want = FieldKind::Integer;
        } else if (qobject_cast<TRadioGroup*>(control)) {
            kind = Kind::Radio, want = FieldKind::Integer;
        } else if (qobject_cast<QCheckBox*>(control)) {
            kind = Kind::Check, want = FieldKind::Boolean;
        } else if (qobject_cast<QLineEdit*>(control)) {
            kind = Kind::Edit, want = FieldKind::Text;
        } else {
            BadBinding(b, "control of no settings kind");
        }
        if (field->kind != want) BadBinding(b, "control and field differ in kind");
        bound_.push_back({control, field, kind});
        ConnectChangeNotification(bound_.back());
    }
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
    for (const Bound& b : bound_) {
        const FieldDesc& f = *b.field;
        switch (b.kind) {
        case Kind::Check:
            static_cast<QCheckBox*>(b.control)->setChecked(f.Bool(profile));
            break;
        case Kind::Spin:
            static_cast<TSpinEdit*>(b.control)->ShowValue(f.Int(profile));
            break;
        case Kind::Track:
            static_cast<QSlider*>(b.control)->setValue(f.Int(profile)); // clamps itself
            break;
        case Kind::Radio:
            static_cast<TRadioGroup*>(b.control)->SetItemIndex(f.Int(profile));
            break;
        case Kind::Edit:
            TTextEditRule::SetWholeText(static_cast<QLineEdit*>(b.control),
                                        Latin1Text(f.Text(profile)));
            break;
        case Kind::WadList:
            if (!static_cast<TWadList*>(b.control)->Follow(f.Text(profile)))
                f.Text(profile).clear();
            break;
        }
    }
}

void TSettingsPages::StoreProfile(TConfigItem& profile) {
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
    SelectByMouseButton(ui_->FireButton, button);
}

void TSettingsPages::ForwardButtonAssignMouseDown(Qt::MouseButton button) {
    SelectByMouseButton(ui_->ForwardButton, button);
}

void TSettingsPages::StrafeButtonAssignMouseDown(Qt::MouseButton button) {
    SelectByMouseButton(ui_->StrafeButton, button);
}

bool TSettingsPages::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        for (QWidget* box : keyDownBoxes_)
            if (watched == box) chHiColorKeyDown();
    } else if (event->type() == QEvent::MouseButtonPress ||
               event->type() == QEvent::MouseButtonDblClick) {
        // A quick second press arrives as a double click; it is a press all the same.
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        if (watched == ui_->FireButtonAssign) FireButtonAssignMouseDown(button);
        if (watched == ui_->ForwardButtonAssign) ForwardButtonAssignMouseDown(button);
        if (watched == ui_->StrafeButtonAssign) StrafeButtonAssignMouseDown(button);
    }
    return QTabWidget::eventFilter(watched, event);
}

void TSettingsPages::KeyUpAssignClick() {
    auto* button = qobject_cast<QAbstractButton*>(sender());
    if (!button) return;
    QString name = button->objectName();
    name.chop(static_cast<qsizetype>(sizeof("Assign") - 1));
    auto* spin = findChild<TSpinEdit*>(name);
    if (!spin) return;
    const int code = SelectKeyCode(window());
    // Only a value that differs from the one shown changes the text and so marks modified.
    if (code != -1) spin->ShowValue(code);
}

} // namespace vfe
