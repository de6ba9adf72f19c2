// The content floor's stand-ins for the settings controls the General page's form names: Qt's
// spin box and label, with the one setter the form calls.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace vfe {

class TSpinEdit : public QSpinBox {
  public:
    explicit TSpinEdit(QWidget* parent = nullptr) : QSpinBox(parent) {}
    // The form limits the digits typed; Qt's edit does that itself.
    void setMaxLength(int length) { lineEdit()->setMaxLength(length); }
};

class TCaptionLabel : public QLabel {
  public:
    explicit TCaptionLabel(QWidget* parent = nullptr) : QLabel(parent) {}
};

} // namespace vfe
