// "Mouse": whether the mouse is used, its sensitivity, and which button fires, moves forward and
// strafes. Each of the three capture buttons selects, in its group, the item of the mouse button
// pressed over it.
#include <QEvent>
#include <QMouseEvent>
#include <QToolButton>

#include "editor/SettingsControls.h"
#include "editor/SettingsPage.h"
#include "ui_MousePage.h"

namespace vfe {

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

class TMousePage final : public TSettingsPage {
  public:
    void SetUp(QWidget* tab) override {
        ui_.setupUi(tab);
        ChainRadioItems({ui_.FireButton, ui_.ForwardButton, ui_.StrafeButton});
        for (QToolButton* capture :
             {ui_.FireButtonAssign, ui_.ForwardButtonAssign, ui_.StrafeButtonAssign})
            capture->installEventFilter(this);
    }

    void FireButtonAssignMouseDown(Qt::MouseButton button) {
        SelectByMouseButton(ui_.FireButton, button);
    }
    void ForwardButtonAssignMouseDown(Qt::MouseButton button) {
        SelectByMouseButton(ui_.ForwardButton, button);
    }
    void StrafeButtonAssignMouseDown(Qt::MouseButton button) {
        SelectByMouseButton(ui_.StrafeButton, button);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A quick second press arrives as a double click; it is a press all the same.
        if (event->type() == QEvent::MouseButtonPress ||
            event->type() == QEvent::MouseButtonDblClick) {
            const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
            if (watched == ui_.FireButtonAssign) FireButtonAssignMouseDown(button);
            if (watched == ui_.ForwardButtonAssign) ForwardButtonAssignMouseDown(button);
            if (watched == ui_.StrafeButtonAssign) StrafeButtonAssignMouseDown(button);
        }
        return TSettingsPage::eventFilter(watched, event);
    }

  private:
    Ui::TMousePage ui_;
};

} // namespace

std::unique_ptr<TSettingsPage> MakeMousePage() {
    return std::make_unique<TMousePage>();
}

} // namespace vfe
