// The real dialogs of the main window: message boxes, the confirmation box and the input prompt
// with its one-line edit limited to 255 Latin-1 characters.
#pragma once

#include <QDialog>
#include <QValidator>

#include "app/MainEnv.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vfe {

// Texts are 8-bit: an edit takes only characters that map to one byte, and no line breaks
// (a one-line edit never holds them; they would also split a store entry).
class TLatin1Validator : public QValidator {
    Q_OBJECT
  public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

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
