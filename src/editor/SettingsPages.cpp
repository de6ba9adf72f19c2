// The settings pages: the seven pages, built on demand, and the walk of the binding table in both
// directions through the control adapters.
#include "editor/SettingsPages.h"

#include <QProxyStyle>
#include <QTabBar>

namespace vfe {

namespace {

struct PageInfo {
    const char* caption;
    std::unique_ptr<TSettingsPage> (*make)();
};

constexpr PageInfo kPages[kSettingsPageCount] = {
    {"General", MakeGeneralPage}, {"Additional", MakeAdditionalPage}, {"Chat", MakeChatPage},
    {"Mouse", MakeMousePage},     {"Joystick", MakeJoystickPage},     {"Keys", MakeKeysPage},
    {"WAD", MakeWadPage},
};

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

} // namespace

TSettingsPages::TSettingsPages(QWidget* parent) : TPageControl(parent) {
    setObjectName("PageControl1");
    auto* tabStyle = new CompactTabStyle;
    tabStyle->setParent(this);
    tabBar()->setStyle(tabStyle);

    for (const ControlBinding& b : SettingsBindings())
        adapters_.push_back(MakeControlAdapter(b));
    for (int i = 0; i < kSettingsPageCount; ++i) {
        pages_[static_cast<size_t>(i)] = kPages[i].make();
        AddPage(new QWidget, QString::fromLatin1(kPages[i].caption),
                [this, i] { BuildSettingsPage(i); });
    }
}

TSettingsPages::~TSettingsPages() = default;

void TSettingsPages::SetModifiedHandler(std::function<void(bool)> f) {
    setModified_ = std::move(f);
}

void TSettingsPages::BuildSettingsPage(int index) {
    QWidget* tab = widget(index);
    pages_[static_cast<size_t>(index)]->SetUp(tab);
    for (const auto& adapter : adapters_)
        if (static_cast<int>(adapter->Binding().page) == index)
            adapter->Attach(tab, [this] { ScrWidthChange(); });
}

void TSettingsPages::ShowProfile(TConfigItem& profile) {
    // Filling raises the controls' change notifications like an edit; select clears the
    // modified state afterwards. The table ends with the WAD list, which select sets last.
    for (const auto& adapter : adapters_)
        adapter->Show(profile, [this] { ScrWidthChange(); });
}

void TSettingsPages::StoreProfile(TConfigItem& profile) {
    // Every pair is read from its control, as the control brings the value into its range.
    for (int i = 0; i < count(); ++i)
        BuildPage(i);
    for (const auto& adapter : adapters_)
        adapter->Store(profile);
}

void TSettingsPages::ScrWidthChange() {
    if (setModified_) setModified_(true);
}

void TSettingsPages::chHiColorKeyDown() {
    ScrWidthChange();
}

void TSettingsPages::ControlKeyDown(QObject* control) {
    for (const auto& adapter : adapters_)
        if (adapter->Binding().keyDown == OnKeyDown::MarksModified && adapter->Control() == control)
            chHiColorKeyDown();
}

} // namespace vfe
