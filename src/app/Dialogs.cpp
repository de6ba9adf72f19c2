// The real dialogs of the main window.
#include "app/Dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "editor/SettingsControls.h"

namespace vfe {

TInputQueryDialog::TInputQueryDialog(QWidget* owner, const QString& title, const QString& prompt,
                                     const QString& value)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
    setObjectName("InputQuery");
    setWindowTitle(title);
    setModal(true);

    prompt_ = new QLabel(prompt, this);
    prompt_->setObjectName("Prompt");
    prompt_->setTextFormat(Qt::PlainText);
    edit_ = new QLineEdit(this);
    edit_->setObjectName("Edit");
    edit_->setMaxLength(kMaxLength);
    edit_->setValidator(new TTextEditRule(edit_));
    edit_->setText(value);
    edit_->selectAll();
    prompt_->setBuddy(edit_);

    ok_ = new QPushButton(tr("OK"), this);
    ok_->setObjectName("OK");
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setObjectName("Cancel");
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    auto* column = new QVBoxLayout(this);
    column->addWidget(prompt_);
    column->addWidget(edit_);
    column->addSpacing(6);
    column->addLayout(buttons);
    setFixedWidth(260);
    setFixedHeight(sizeHint().height());
    edit_->setFocus();
}

QString TInputQueryDialog::Value() const {
    return edit_->text();
}

QString BoxLines(const QString& text) {
    QString lines = text;
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return lines;
}

void TQtDialogs::Message(QWidget* owner, Icon icon, const QString& caption, const QString& text) {
    QMessageBox box(icon == Icon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, caption,
                    BoxLines(text), QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool TQtDialogs::InputQuery(QWidget* owner, const QString& title, const QString& prompt,
                            QString& value) {
    TInputQueryDialog dialog(owner, title, prompt, value);
    if (dialog.exec() != QDialog::Accepted) return false;
    value = dialog.Value();
    return true;
}

bool TQtDialogs::Confirm(QWidget* owner, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, BoxLines(text),
                    QMessageBox::Yes | QMessageBox::No, owner);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

} // namespace vfe
