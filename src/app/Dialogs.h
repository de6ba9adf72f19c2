// The real dialogs of the main window: message boxes, the confirmation box and the input prompt
// with its one-line edit limited to 255 Latin-1 characters.
#pragma once

#include <QDialog>

#include "app/MainEnv.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vfe {

// The input prompt: prompt text above a one-line edit, OK (default) and Cancel (Esc).
class TInputQueryDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kMaxLength = 255;
    TInputQueryDialog(QWidget* owner, const QString& title, const QString& prompt,
                      const QString& value);
    QString Value() const;

  private:
    QLabel* prompt_;
    QLineEdit* edit_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

class TQtDialogs : public TDialogs {
  public:
    void Message(QWidget* owner, Icon icon, const QString& caption, const QString& text) override;
    bool InputQuery(QWidget* owner, const QString& title, const QString& prompt,
                    QString& value) override;
    bool Confirm(QWidget* owner, const QString& caption, const QString& text) override;
};

// Box texts separate their lines with a lone carriage return; Qt breaks lines at line feeds.
QString BoxLines(const QString& text);

} // namespace vfe
