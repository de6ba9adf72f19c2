// The key picker: the modal dialog TKeyAssignForm with a picture of the keyboard, the table of
// its 80 keys (the system's key numbering) and SelectKeyCode.
#pragma once

#include <QDialog>

#include <span>

class QAbstractButton;
class QLabel;
class QPushButton;
class QWidget;

namespace vfe {

// One pictured key: its caption, the code it carries (0 for none) and its place in the dialog's
// client area.
struct KeyDef {
    const char* caption;
    int code;
    int left;
    int top;
    int width;
    int height;
};

// The 80 keys, and with them the key numbering every key setting uses. Entry i becomes the button
// "SpeedButton<i + 2>": the rows from the top (function keys, digits, Q row, A row, Z row, the
// space row), each left to right, then the editing block (ins, H, PU, del, end, PD) and the arrows
// (Up, Lf, Dn, Rg). So SpeedButton2 is "F1", SpeedButton30 "Q", SpeedButton81 "Rg".
std::span<const KeyDef> KeyTable();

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

    // Shared by all 80 key buttons: takes the sender's code; a key without a code changes nothing.
    void SpeedButton2Click(QAbstractButton* sender);
};

// Shows a fresh key picker owned by owner; the chosen code, or -1 (cancelled, no key with a code
// chosen, or any failure).
int SelectKeyCode(QWidget* owner);

} // namespace vfe
