// The real dialogs of the main window.
#include "app/Dialogs.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "editor/SettingsControls.h"

namespace vfe {

namespace {

// The width a window needs for its whole caption in the title bar, as a Windows message box
// widens itself to its caption.
int CaptionWidth(const QString& caption) {
    // The theme's title bar font where the desktop names one. Else window managers mostly draw
    // titles in bold, in the desktop's own font, which is often wider than the one the forms
    // chose for the application: the wider of the two.
    std::vector<QFont> fonts = {QApplication::font("QMdiSubWindowTitleBar")};
    if (fonts[0] == QApplication::font()) {
        fonts.push_back(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
        for (QFont& font : fonts)
            font.setBold(true);
    }
    int width = 0;
    for (const QFont& font : fonts) {
        const QFontMetrics metrics(font);
        // The bar's icon and its three buttons are each about as wide as the bar is high, and
        // the frame pads the title and the buttons: room for five of them in all.
        const int bar = metrics.height() + 6;
        width = std::max(width, metrics.horizontalAdvance(caption) + 5 * bar);
    }
    return width;
}

// A message box sizes itself to its text and buttons; a spacer across its grid makes it as
// wide as its caption too.
void WidenToCaption(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    const QMargins margins = grid->contentsMargins();
    const int width = CaptionWidth(box.windowTitle()) - margins.left() - margins.right();
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace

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
    setFixedWidth(std::max(260, CaptionWidth(title)));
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
    WidenToCaption(box);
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
    WidenToCaption(box);
    return box.exec() == QMessageBox::Yes;
}

} // namespace vfe
