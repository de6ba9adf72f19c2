// The key picker: the modal dialog TKeyAssignForm with a picture of the keyboard, whose 80 keys
// define the system's key numbering, the keys' names and SelectKeyCode.
#pragma once

#include <QDialog>
#include <QString>

class QAbstractButton;
class QLabel;
class QPushButton;
class QWidget;

namespace vfe {

// The key a code stands for, as the picker's keyboard names it: "173: Up arrow", "113: Q", or
// "7: no key has this code". Where several keys carry one code (the shifts, ctrls and alts), the
// first names it.
QString KeyCodeName(int code);

// The picker. KeyCode is -1 until a key that carries a code is clicked.
class TKeyAssignForm : public QDialog {
    Q_OBJECT
  public:
    explicit TKeyAssignForm(QWidget* owner = nullptr);
    ~TKeyAssignForm() override;

    int KeyCode = -1;
    QLabel* Label1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

    // Shared by all 80 key buttons: takes the sender's code and shows it, its key's name as the
    // label's tooltip and accessible description; a key without a code changes nothing.
    void SpeedButton2Click(QAbstractButton* sender);
};

// Shows a fresh key picker owned by owner; the chosen code, or -1 (cancelled, no key with a code
// chosen, or any failure).
int SelectKeyCode(QWidget* owner);

} // namespace vfe
